// The commands on one unit that show no form: --save, --diff and --write, on the unit or, with
// no device, on the factory defaults; and the list of serial ports.
#pragma once

#include <string>
#include <string_view>

#include "app/cli/command_line.hpp"
#include "app/console/exit_status.hpp"
#include "app/unit/records.hpp"
#include "settings/settings_file.hpp"

namespace mixer {

// Runs the --save, --diff or --write that `command` asks for with `keeping` for its backups and
// unsent records, prints its lines, and returns how the program is to end.
[[nodiscard]] Ending runUnitCommand(const CommandLine& command, const RecordKeeping& keeping);

// The file named `path` as typed ("-": stdin), or every problem with it as "FILE:N: ..." lines.
Result<SettingsFile> loadSettingsFile(const std::string& path);
// The same for the file's bytes, read already.
Result<SettingsFile> readSettingsText(std::string_view bytes, const std::string& path);

// A bad file is part of what was asked: its problems on stderr, and nothing else happens.
[[nodiscard]] Ending refuseFile(const Error& problems);

// Prints the serial ports on stdout, one a line; returns the exit status.
int listPorts();

}  // namespace mixer
