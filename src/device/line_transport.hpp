// The transport for a link's endpoint: libmodbus for a serial line and Modbus TCP, RTU frames of
// our own for a gateway that passes them over TCP.
#pragma once

#include <memory>

#include "device/link_options.hpp"
#include "device/transport.hpp"

namespace mixer::device {

std::unique_ptr<Transport> makeLineTransport(const LinkOptions& options);

}  // namespace mixer::device
