// The runs that show the form: on the unit, on a file loaded with --load, or on a file edited
// with --edit, each printing what it owes once the terminal is given back.
#pragma once

#include "app/cli/command_line.hpp"
#include "app/console/exit_status.hpp"
#include "app/unit/records.hpp"
#include "tui/term/terminal.hpp"

namespace mixer {

// Runs the form that `command` asks for (a device or --load or --edit given) with `keeping` for
// its backups and unsent records, prints its lines, and returns how the program is to end.
[[nodiscard]] Ending runFormCommand(const CommandLine& command, const RecordKeeping& keeping,
                                    tui::TerminalFactory factory = tui::openTty);

}  // namespace mixer
