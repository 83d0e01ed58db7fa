// The line under the Modbus session in the program: libmodbus over a locked serial port (RTU)
// or a TCP connection.
#pragma once

#include <memory>

#include "device/link_options.hpp"
#include "device/port_control.hpp"
#include "device/transport.hpp"

namespace mixer::device {

// The transport for `options`: its endpoint (a serial line or a Modbus TCP server) and response
// timeout. A serial port is opened and locked by the first connect and held until the transport
// is destroyed, across closes; that connect also switches its direction as the line asks and
// lowers its adapter's latency timer where it may, through `control`, and the destruction puts
// both back.
std::unique_ptr<Transport> makeModbusTransport(const LinkOptions& options,
                                               PortControl& control = systemPortControl());

}  // namespace mixer::device
