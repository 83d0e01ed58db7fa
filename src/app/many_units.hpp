// The commands of many units: --scan, and --save, --diff or --write with a list of units or
// several links.
#pragma once

#include "app/exit_status.hpp"
#include "app/options.hpp"

namespace mixer {

// Runs the command `line` asks of many units, the output on stdout and the progress line on
// stderr when it is a terminal.
Ending runManyUnits(const CommandLine& line);

}  // namespace mixer
