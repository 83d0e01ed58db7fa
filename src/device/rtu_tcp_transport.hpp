// The line to a serial-to-Ethernet gateway in transparent mode: RTU frames, CRC and all, over one
// TCP connection at a time, with every rule of a serial line.
#pragma once

#include <memory>

#include "device/link_options.hpp"
#include "device/transport.hpp"

namespace mixer::device {

// The transport for `options`, whose endpoint is an RtuTcpGateway. A gateway that closed the
// connection since the last answer (many close after each) is connected to again without a
// fault, and a request it took no answer to before closing goes again once on a new connection.
// The whole answer is due within the response timeout of its request, plus AnswerGraceMs once
// its first byte has come; a connection gets the response timeout, and DefaultTimeoutMs at least.
std::unique_ptr<Transport> makeRtuTcpTransport(const LinkOptions& options);

// How long an answer under way may run past the response timeout, milliseconds: a frame that
// began in time is not cut off by a gateway passing it on in pieces.
inline constexpr int AnswerGraceMs = 100;

}  // namespace mixer::device
