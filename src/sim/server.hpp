// Serving the simulated controller on a line through libmodbus: Modbus TCP on a listening
// socket, or RTU on a pseudo-terminal or a serial port, until a stop signal arrives.
#pragma once

#include <cstdio>

#include "base/error.hpp"
#include "sim/controller.hpp"
#include "sim/options.hpp"

namespace mixer::sim {

// Opens the line that `options` names, prints on `announce` the device a client connects to
// ("tcp:127.0.0.1:40123", "/dev/pts/7"), and answers requests until `stopFd` (a signalfd)
// becomes readable. A fault is a line that could not be opened or a port that went away.
Error serve(const SimOptions& options, Controller& controller, int stopFd, std::FILE* announce);

}  // namespace mixer::sim
