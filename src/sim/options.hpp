// The simulator's command line: which line to serve, the units on it, the registers they start
// on and the misbehaviours to show.
#pragma once

#include <string>
#include <vector>

#include "sim/controller.hpp"

namespace mixer::sim {

enum class LinkKind { Tcp, RtuTcp, Pty, Serial };

struct SimOptions {
    LinkKind link = LinkKind::Tcp;
    std::string host;  // --tcp or --rtu-tcp, without the brackets of an IPv6 address
    std::string port;
    std::string serialPath;
    int baud = 19200;
    char parity = 'E';  // 'E', 'O' or 'N', as libmodbus names them
    int stopBits = 1;
    // The units served, in address order, each with the block it starts on.
    std::vector<Unit> units;
    bool unitList = false;  // --units: over TCP, answer for the others as a gateway does
    int lineRate = 0;       // --line-rate: the baud rate a --pty is paced at; 0 for no pacing
    std::string dumpPath;
    bool silent = false;
    int delayMs = 0;
    int exception = 0;  // 0: answer normally
    bool badCrc = false;
    bool echo = false;  // --echo: each request written back before its answer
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

// The --help text: the synopsis, then a line or two for each option of the table.
std::string usageText();

}  // namespace mixer::sim
