// The commands of many units: --scan, and --save, --diff or --write with a list of units or
// several links, each pair of link and unit one job with the guards of a single unit.
#pragma once

#include "app/cli/command_line.hpp"
#include "app/console/exit_status.hpp"
#include "app/fleet/job_runner.hpp"
#include "app/unit/records.hpp"
#include "app/unit/unit_session.hpp"

namespace mixer {

// Runs what `command` asks of many units with `keeping` for the backups and unsent records: the
// jobs' lines on stdout (and stderr), the summary, the progress line on stderr when it is a
// terminal. Returns how the program is to end.
[[nodiscard]] Ending runManyUnits(const CommandLine& command, const RecordKeeping& keeping);

// The same with the streams and transports given.
[[nodiscard]] Ending runManyUnits(const CommandLine& command, const RecordKeeping& keeping,
                                  JobsOptions options, const MakeTransport& makeTransport);

}  // namespace mixer
