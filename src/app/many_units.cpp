// Which command of many units the command line asks for, with the program's own streams.
#include "app/many_units.hpp"

#include "app/scan_command.hpp"

namespace mixer {

Ending runManyUnits(const CommandLine& line) {
    JobsOptions options;
    options.parallel = line.jobs;
    options.progress = progressTerminal();
    return runScan(line.links, line.units, options);
}

}  // namespace mixer
