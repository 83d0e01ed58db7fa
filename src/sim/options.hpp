// The simulator's command line: which line to serve, the unit, the registers to start on and the
// misbehaviours to show.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "device/register_map.hpp"

namespace mixer::sim {

enum class LinkKind { Tcp, Pty, Serial };

struct SimOptions {
    LinkKind link = LinkKind::Tcp;
    std::string host;  // --tcp, without the brackets of an IPv6 address
    std::string port;
    std::string serialPath;
    int baud = 19200;
    char parity = 'E';  // 'E', 'O' or 'N', as libmodbus names them
    int stopBits = 1;
    int unit = 1;
    device::Registers registers{};  // the block to start on
    std::string dumpPath;
    bool silent = false;
    int delayMs = 0;
    int exception = 0;  // 0: answer normally
    bool badCrc = false;
    bool ignoreWrites = false;
    long failFirst = 0;
    bool loseWriteAnswer = false;
};

// What the command line asks for: serve, print the help or the version, or a usage error.
struct CommandLine {
    enum class Action { Serve, Help, Version, Usage } action = Action::Serve;
    SimOptions options;
    std::string problem;  // for Usage: one line naming what is wrong
};

CommandLine parseCommandLine(int argc, char* const argv[]);

// Applies one --set assignment ("measure-time=3.5", "hopper-disabled.6=yes", "reg.3=0x0140")
// to `registers`; the fault names what is wrong with it.
Error applySetting(device::Registers& registers, const std::string& assignment);

extern const char* const UsageText;

}  // namespace mixer::sim
