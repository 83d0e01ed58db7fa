// Which transport carries which endpoint.
#include "device/line_transport.hpp"

#include "device/modbus_transport.hpp"
#include "device/rtu_tcp_transport.hpp"

namespace mixer::device {

std::unique_ptr<Transport> makeLineTransport(const LinkOptions& options) {
    // An RTU-over-TCP gateway gets the transport that frames RTU itself; every other endpoint gets
    // makeModbusTransport's.
    if (std::holds_alternative<RtuTcpGateway>(options.endpoint))
        return makeRtuTcpTransport(options);
    return makeModbusTransport(options);
}

}  // namespace mixer::device
