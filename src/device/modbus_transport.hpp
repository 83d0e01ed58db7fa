// The line under the Modbus session in the program: libmodbus over a locked serial port (RTU)
// or a TCP connection.
#pragma once

#include <memory>

#include "device/link_options.hpp"
#include "device/transport.hpp"

namespace mixer::device {

// The transport for `options`: its endpoint and response timeout. A serial port is opened and
// locked by the first connect and held until the transport is destroyed, across closes.
std::unique_ptr<Transport> makeModbusTransport(const LinkOptions& options);

}  // namespace mixer::device
