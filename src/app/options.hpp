// The command line: which controller to talk to and how, or one of the commands that need no
// terminal (help, version, the port list).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device/link_options.hpp"

namespace mixer {

inline constexpr int ExitUsage = 2;

struct CommandLine {
    enum class Action { Run, Help, Version, ListPorts, Usage };
    Action action = Action::Run;
    std::optional<device::LinkOptions> link;  // for Run: none means no device, as without options
    std::string problem;                      // for Usage: one line naming what is wrong
    bool operator==(const CommandLine&) const = default;
};

// The arguments after the program's name. A wrong command line gives Usage, whatever else it
// asks for; otherwise --help wins over --version, which wins over --list-ports.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string helpText();
std::string versionText();

}  // namespace mixer
