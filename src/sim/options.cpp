// Reading the simulator's command line: one table of options (name, value, help, and what the
// option does), read with getopt_long and printed as the --help text, and the rules between them.
#include "sim/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace mixer::sim {

namespace {

// Modbus keeps address 0 for broadcast and the addresses from 248 up as reserved, so a served unit
// is one of 1 to 247.
constexpr int LeastUnit = 1;
constexpr int MostUnit = 247;

// The rates termios has a constant for; anything else would silently become another rate.
constexpr long BaudRates[] = {50,      75,      110,     134,     150,     200,    300,     600,
                              1200,    1800,    2400,    4800,    9600,    19200,  38400,   57600,
                              115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                              1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// A --set (or a --map-id or --map-version, as the register it names) for one unit, or for all
// when `unit` is 0; applied once the units are known, in the order given.
struct Assignment {
    int unit = 0;
    // FIELD=VALUE with any UNIT: prefix taken off, as applySetting reads it.
    std::string text;
};

// What the options read so far have said, beyond the options themselves.
struct Reading {
    explicit Reading(SimOptions& chosen) : options(chosen) {}

    // The SimOptions of the CommandLine being built, so each option writes straight into the
    // result.
    SimOptions& options;
    CommandLine::Action action = CommandLine::Action::Serve;
    // Counts every link option given; finish accepts exactly one, so even a repeated --tcp is
    // refused.
    int links = 0;
    bool serialOption = false;
    // Tells finish whether to derive the stop bits from the parity.
    bool stopBitsGiven = false;
    bool unitGiven = false;
    // Starts as unit 1, the default; it is kept sorted without repeats because finish looks units
    // up with binary_search.
    std::vector<int> units{1};
    std::vector<Assignment> assignments;
};

// What an option does with its value; a fault names the problem with it.
using Take = Error (*)(Reading& reading, std::string_view value);

// An entry's index in Options gives both its getopt code, FirstCode plus the index, and its place
// in --help.
struct OptionEntry {
    std::string_view name;
    std::string_view value;  // what --help calls the value; empty for an option without one
    std::string_view help;   // "\n" starts a continuation line
    Take take;
};

// Empty when readInteger refuses the text as a whole number within [least, most].
std::optional<long> integer(std::string_view text, long least, long most) {
    long value = 0;
    if (!readInteger(text, least, most, value)) return {};
    return value;
}

// Builds problem messages, e.g. "--delay " + "x" + ": expected 0 to 3600000 milliseconds".
std::string joined(std::string_view a, std::string_view b, std::string_view c = "") {
    return std::string(a).append(b).append(c);
}

// HOST:PORT with the host an IPv4 address, a name, or an IPv6 address in brackets.
bool splitHostPort(std::string_view text, std::string& host, std::string& port) {
    std::size_t colon;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The closing bracket must be followed at once by a colon; "[::1]" or "[::1]x80" is
        // refused.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        host = std::string(text.substr(1, close - 1));
        colon = close + 1;
    } else {
        // The last colon, so an unbracketed IPv6 address leaves a colon in the host and is refused
        // below.
        colon = text.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = std::string(text.substr(0, colon));
        if (host.find(':') != std::string::npos) return false;  // IPv6 without brackets
    }
    const std::string_view digits = text.substr(colon + 1);
    // At most five digits keeps std::stol in range; port 0 passes, and --help describes it as
    // taking a free port.
    if (host.empty() || digits.empty() || digits.size() > 5) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    // Five digits reach 99999, so the TCP port limit is checked separately.
    if (std::stol(std::string(digits)) > 65535) return false;
    port = std::string(digits);
    return true;
}

// "1-4,7": unit numbers and ranges, in address order without repeats; nothing when malformed.
std::optional<std::vector<int>> readUnitList(std::string_view text) {
    // "7,1-3,2" collects 7, 1, 2, 3, 2, which sorting and removing repeats turns into 1, 2, 3, 7;
    // a reversed range such as "4-2" is refused.
    std::vector<int> units;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t dash = item.find('-');
        const auto first = integer(item.substr(0, dash), LeastUnit, MostUnit);
        const auto last = dash == std::string_view::npos
                              ? first
                              : integer(item.substr(dash + 1), LeastUnit, MostUnit);
        if (!first || !last || *last < *first) return {};
        // Each range holds at most 247 units, so this loop is bounded.
        for (long unit = *first; unit <= *last; ++unit) units.push_back(static_cast<int>(unit));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    return units;
}

// The kind given last is recorded, but finish refuses a second link option anyway.
Error takeLink(Reading& reading, LinkKind kind) {
    ++reading.links;
    reading.options.link = kind;
    return {};
}

// "2:measure-time=4.5" becomes unit 2 with "measure-time=4.5"; without a prefix the assignment is
// for unit 0, every unit.
Error takeSet(Reading& reading, std::string_view value) {
    Assignment assignment{0, std::string(value)};
    const std::size_t colon = value.find(':');
    // Only a colon before the first '=' names a unit, so a colon inside the value stays part of
    // it; with no '=' at all, find gives npos and any colon counts as a prefix.
    if (colon != std::string_view::npos && colon < value.find('=')) {
        const auto unit = integer(value.substr(0, colon), LeastUnit, MostUnit);
        if (!unit)
            return Error::fault(
                joined("--set ", value, ": expected UNIT:FIELD=VALUE, UNIT 1 to 247"));
        assignment = {static_cast<int>(*unit), std::string(value.substr(colon + 1))};
    }
    // A trial on a fresh factory block reports a bad field or value with the option itself; the
    // real application waits for finish, when the units are known.
    Block scratch = factoryBlock();
    if (const Error error = applySetting(scratch, assignment.text); !error.empty()) {
        return Error::fault(joined("--set ", value, ": " + error.message()));
    }
    reading.assignments.push_back(std::move(assignment));
    return {};
}

// "--map-version 2" becomes "reg.1=2" for every unit, queued in command-line order with the --set
// options, so whichever comes later wins.
Error takeMapWord(Reading& reading, std::string_view value, int address) {
    const auto word = integer(value, 0, 0xFFFF);
    if (!word) {
        return Error::fault(
            joined(address == 0 ? "--map-id " : "--map-version ", value, ": expected 0 to 65535"));
    }
    reading.assignments.push_back(
        {0, "reg." + std::to_string(address) + "=" + std::to_string(*word)});
    return {};
}

Error takeRate(std::string_view option, std::string_view value, int& rate) {
    // The bound only keeps the number in range; the rate must also match an entry of BaudRates
    // exactly, 4000000 being the largest.
    const auto baud = integer(value, 1, 4000000);
    if (!baud ||
        std::find(std::begin(BaudRates), std::end(BaudRates), *baud) == std::end(BaudRates)) {
        return Error::fault(joined(option, value, ": not a rate the serial line has"));
    }
    rate = static_cast<int>(*baud);
    return {};
}

// A whole number within [least, most] into `target`, or the problem in the option's words.
template <class T>
Error takeNumber(std::string_view option, std::string_view value, long least, long most,
                 std::string_view expected, T& target) {
    // The range is checked on the long before the cast, so the bounds passed must fit T.
    const auto number = integer(value, least, most);
    if (!number) return Error::fault(joined(option, value, expected));
    target = static_cast<T>(*number);
    return {};
}

// One function per flag through a member pointer, so each matches the Take signature; the value is
// ignored because flag options take none.
template <bool SimOptions::*Flag>
Error setFlag(Reading& reading, std::string_view) {
    reading.options.*Flag = true;
    return {};
}

// parseCommandLine stops reading at the first option that sets an action other than Serve.
template <CommandLine::Action Action>
Error setAction(Reading& reading, std::string_view) {
    reading.action = Action;
    return {};
}

// Lambdas without captures convert to Take, so every row holds a plain function pointer;
// reordering rows changes both getopt codes and the order of --help.
constexpr OptionEntry Options[] = {
    {"tcp", "HOST:PORT", "Modbus TCP on HOST (IPv6 in brackets); port 0 takes a free one",
     [](Reading& r, std::string_view v) -> Error {
         takeLink(r, LinkKind::Tcp);
         if (splitHostPort(v, r.options.host, r.options.port)) return {};
         return Error::fault(joined("--tcp ", v, ": expected HOST:PORT, e.g. 127.0.0.1:0"));
     }},
    {"rtu-tcp", "HOST:PORT",
     "Modbus RTU frames over TCP on HOST, as a serial-to-Ethernet gateway\npasses them; port 0 "
     "takes a free one",
     [](Reading& r, std::string_view v) -> Error {
         takeLink(r, LinkKind::RtuTcp);
         if (splitHostPort(v, r.options.host, r.options.port)) return {};
         return Error::fault(joined("--rtu-tcp ", v, ": expected HOST:PORT, e.g. 127.0.0.1:0"));
     }},
    {"pty", "", "Modbus RTU on a new pseudo-terminal; clients use --parity none",
     [](Reading& r, std::string_view) { return takeLink(r, LinkKind::Pty); }},
    {"serial", "PATH", "Modbus RTU on a serial port (19200 8E1 unless told otherwise)",
     [](Reading& r, std::string_view v) -> Error {
         takeLink(r, LinkKind::Serial);
         r.options.serialPath = std::string(v);
         // The path is stored before the check; "--serial=" reaches here as an empty value and is
         // refused.
         if (v.empty()) return Error::fault("--serial needs a path");
         return {};
     }},
    {"unit", "N", "unit address, 1-247 (default 1)",
     [](Reading& r, std::string_view v) -> Error {
         int unit = 0;
         if (Error problem =
                 takeNumber("--unit ", v, LeastUnit, MostUnit, ": expected 1 to 247", unit);
             !problem.empty()) {
             return problem;
         }
         // Recorded so finish can refuse --unit together with --units.
         r.unitGiven = true;
         // --unit replaces the unit list, default or earlier, with its one unit.
         r.units = {unit};
         return {};
     }},
    {"units", "LIST",
     "serve each unit of LIST (\"1-4,7\"), each with registers of its own;\nover --tcp the "
     "others get exception 11, as from a gateway",
     [](Reading& r, std::string_view v) -> Error {
         const std::optional<std::vector<int>> units = readUnitList(v);
         if (!units)
             return Error::fault(
                 joined("--units ", v, ": expected units 1 to 247 and ranges, e.g. 1-4,7"));
         r.units = *units;
         // Marks --units for finish's rule against --unit as well.
         r.options.unitList = true;
         return {};
     }},
    {"set", "[UNIT:]FIELD=VALUE",
     "start value, for UNIT or every unit: measure-time, load-timeout,\nauto-closing, "
     "stage2-threshold[.H], stage2-impulse[.H],\nstage3-threshold[.H], stage3-impulse[.H], "
     "hopper-disabled.H=yes|no,\ndisabled-hoppers, reg.N (H a hopper 1-6, N an address 0-55)",
     takeSet},
    {"dump", "FILE",
     "rewrite FILE after every request: each unit's registers, write\nrequests and count of "
     "requests",
     [](Reading& r, std::string_view v) -> Error {
         if (v.empty()) return Error::fault("--dump needs a file name");
         r.options.dumpPath = std::string(v);
         return {};
     }},
    {"silent", "", "never answer", setFlag<&SimOptions::silent>},
    {"delay", "MS", "wait MS milliseconds before each answer",
     [](Reading& r, std::string_view v) {
         // takeNumber writes the value only when it is within range.
         return takeNumber("--delay ", v, 0, 3600000, ": expected 0 to 3600000 milliseconds",
                           r.options.delayMs);
     }},
    {"exception", "N", "answer every request with exception N (1-255)",
     [](Reading& r, std::string_view v) {
         return takeNumber("--exception ", v, 1, 255, ": expected an exception code, 1 to 255",
                           r.options.exception);
     }},
    {"bad-crc", "", "send every answer with a damaged CRC (RTU only)",
     setFlag<&SimOptions::badCrc>},
    {"echo", "",
     "write each request back before its answer (RTU only), as an adapter\nthat hears what it "
     "sends",
     setFlag<&SimOptions::echo>},
    {"ignore-writes", "", "acknowledge writes but keep the registers as they are",
     setFlag<&SimOptions::ignoreWrites>},
    {"fail-first", "N",
     "leave the first N requests (over all connections) unanswered\nand not carried out, then "
     "answer as usual",
     [](Reading& r, std::string_view v) {
         // Counted over all connections; Behaviour.failFirst gets this value.
         return takeNumber("--fail-first ", v, 0, 1000000000, ": expected 0 to 1000000000 requests",
                           r.options.failFirst);
     }},
    {"lose-write-answer", "", "carry out every write but never answer it",
     setFlag<&SimOptions::loseWriteAnswer>},
    {"map-id", "N", "register 0 (default 0x4D58)",
     [](Reading& r, std::string_view v) { return takeMapWord(r, v, 0); }},
    {"map-version", "N", "register 1 (default 1)",
     [](Reading& r, std::string_view v) { return takeMapWord(r, v, 1); }},
    {"line-rate", "BAUD",
     "--pty only: take and send frames as fast as a serial line at\nBAUD carries them (RTU, 11 "
     "bits a character)",
     [](Reading& r, std::string_view v) {
         return takeRate("--line-rate ", v, r.options.lineRate);
     }},
    {"baud", "N", "--serial: the rate (default 19200)",
     [](Reading& r, std::string_view v) {
         r.serialOption = true;
         return takeRate("--baud ", v, r.options.baud);
     }},
    {"parity", "even|odd|none", "--serial: the parity (default even)",
     [](Reading& r, std::string_view v) -> Error {
         r.serialOption = true;
         // Stored as a letter; finish tests 'N' to choose two stop bits.
         constexpr std::array<std::pair<std::string_view, char>, 3> Parities{
             {{"even", 'E'}, {"odd", 'O'}, {"none", 'N'}}};
         for (const auto& [word, letter] : Parities) {
             if (v == word) {
                 r.options.parity = letter;
                 return {};
             }
         }
         return Error::fault(joined("--parity ", v, ": expected even, odd or none"));
     }},
    {"stop-bits", "1|2", "--serial: stop bits (default 1, or 2 without parity)",
     [](Reading& r, std::string_view v) -> Error {
         r.serialOption = true;
         r.stopBitsGiven = true;
         if (v != "1" && v != "2")
             return Error::fault(joined("--stop-bits ", v, ": expected 1 or 2"));
         // v is "1" or "2" here, so this gives 1 or 2.
         r.options.stopBits = v[0] - '0';
         return {};
     }},
    {"help", "", "print this text and exit", setAction<CommandLine::Action::Help>},
    {"version", "", "print the version and exit", setAction<CommandLine::Action::Version>},
};

constexpr int FirstCode = 256;  // above every character, so no option has a one-letter form

// The names come from string literals, so data() points to NUL-terminated text as getopt_long
// needs.
std::vector<option> getoptTable() {
    std::vector<option> table;
    for (std::size_t i = 0; i < std::size(Options); ++i) {
        table.push_back({Options[i].name.data(),
                         Options[i].value.empty() ? no_argument : required_argument, nullptr,
                         FirstCode + static_cast<int>(i)});
    }
    // getopt_long finds the end of the table by this all-zero entry.
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// The rules between options, once all are read; the problem, or nothing.
Error finish(Reading& reading) {
    SimOptions& options = reading.options;
    if (reading.links != 1)
        return Error::fault("give exactly one of --tcp, --rtu-tcp, --pty and --serial");
    if (reading.unitGiven && options.unitList)
        return Error::fault("give --unit or --units, not both");
    if (reading.serialOption && options.link != LinkKind::Serial) {
        return Error::fault("--baud, --parity and --stop-bits belong to --serial");
    }
    if (options.badCrc && options.link == LinkKind::Tcp) {
        return Error::fault(
            "--bad-crc needs RTU frames (--rtu-tcp, --pty or --serial): TCP has no CRC");
    }
    if (options.echo && options.link == LinkKind::Tcp) {
        return Error::fault("--echo needs RTU frames (--rtu-tcp, --pty or --serial)");
    }
    // A lineRate of 0 means --line-rate was not given.
    if (options.lineRate != 0 && options.link != LinkKind::Pty) {
        return Error::fault("--line-rate belongs to --pty: a serial port is paced by its own UART");
    }
    // The serial-line rule: a character without parity carries a second stop bit instead.
    if (!reading.stopBitsGiven) options.stopBits = options.parity == 'N' ? 2 : 1;

    // Checked for every unit-specific assignment before any unit is built; the sorted unit list
    // makes binary_search valid.
    for (const Assignment& assignment : reading.assignments) {
        if (assignment.unit != 0 &&
            !std::binary_search(reading.units.begin(), reading.units.end(), assignment.unit)) {
            return Error::fault("--set " + std::to_string(assignment.unit) + ":" + assignment.text +
                                ": unit " + std::to_string(assignment.unit) + " is not served");
        }
    }
    // Each unit starts from the factory block and takes, in command-line order, every assignment
    // for all units or for it: "--set 2:measure-time=1 --set measure-time=3" leaves unit 2 with 3.
    for (const int address : reading.units) {
        Unit unit;
        unit.address = address;
        unit.registers = factoryBlock();
        for (const Assignment& assignment : reading.assignments) {
            if (assignment.unit == 0 || assignment.unit == address) {
                applySetting(unit.registers, assignment.text);  // checked as it was read
            }
        }
        options.units.push_back(std::move(unit));
    }
    return {};
}

}  // namespace

// The synopsis, then one entry for each row of Options, in table order.
std::string usageText() {
    // The column where help text starts: "  --tcp HOST:PORT" is 17 characters and gets 4 spaces,
    // while "  --lose-write-answer", 21 characters, puts its help on the next line.
    constexpr std::size_t HelpColumn = 21;
    std::string text =
        "Usage: mixer-controller-sim (--tcp HOST:PORT | --rtu-tcp HOST:PORT | --pty |\n"
        "                             --serial PATH)\n"
        "                            [--unit N | --units LIST] [--set [UNIT:]FIELD=VALUE]...\n"
        "                            [--dump FILE] [--silent] [--delay MS] [--exception N]\n"
        "                            [--bad-crc] [--echo] [--ignore-writes] [--fail-first N]\n"
        "                            [--lose-write-answer] [--map-id N] [--map-version N]\n"
        "                            [--line-rate BAUD] [--baud N] [--parity even|odd|none]\n"
        "                            [--stop-bits 1|2]\n"
        "A mixer controller on Modbus: serves the settings registers 0-55, one request at a\n"
        "time, until SIGTERM or SIGINT, and prints the device to connect to on stdout.\n"
        "\n";
    for (const OptionEntry& entry : Options) {
        std::string head = joined("  --", entry.name);
        if (!entry.value.empty()) head = joined(head, " ", entry.value);
        // A long head takes a line of its own.
        head += head.size() + 1 < HelpColumn ? std::string(HelpColumn - head.size(), ' ')
                                             : "\n" + std::string(HelpColumn, ' ');
        std::string help(entry.help);
        // Each '\n' in the help text gets HelpColumn spaces after it; stepping past them keeps
        // find from finding the same newline again.
        for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos;
             at += HelpColumn) {
            help.insert(at + 1, HelpColumn, ' ');
        }
        text += head + help + "\n";
    }
    return text;
}

CommandLine parseCommandLine(int argc, char* const argv[]) {
    CommandLine result;
    Reading reading(result.options);
    // Sets the Usage action and the problem, then returns a copy of the result for
    // parseCommandLine to return.
    const auto usage = [&](std::string problem) {
        result.action = CommandLine::Action::Usage;
        result.problem = std::move(problem);
        return result;
    };

    const std::vector<option> table = getoptTable();
    opterr = 0;  // the problem is reported below, in one line of our own
    // Starts the scan at argv[1], whatever an earlier scan left in optind.
    optind = 1;
    int code;
    // The leading ':' makes getopt_long return ':' for a missing value instead of '?'; no short
    // options are defined.
    while ((code = getopt_long(argc, argv, ":", table.data(), nullptr)) != -1) {
        // The command-line word just consumed, named in the messages below.
        const std::string name = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        if (code == ':') return usage(name + " needs a value");
        // Any code outside the table's range, including the '?' for an unknown option, is reported
        // as unknown.
        if (code < FirstCode || code >= FirstCode + static_cast<int>(std::size(Options))) {
            return usage("unknown option " + name);
        }
        const OptionEntry& entry = Options[code - FirstCode];
        // optarg is null for options without a value, which then get an empty value.
        if (Error problem = entry.take(reading, optarg != nullptr ? optarg : "");
            !problem.empty()) {
            return usage(problem.message());
        }
        // Help and version end reading at once, so later options are never checked and finish is
        // skipped: "--help --bogus" prints the help.
        if (reading.action != CommandLine::Action::Serve) {
            result.action = reading.action;
            return result;
        }
    }
    // The simulator takes no operands, so any word left after the options is refused.
    if (optind < argc) return usage(std::string("unexpected argument ") + argv[optind]);
    // The rules between options wait until all are read, so "--baud 9600 --serial /dev/ttyS0" is
    // accepted in either order.
    if (Error problem = finish(reading); !problem.empty()) return usage(problem.message());
    return result;
}

}  // namespace mixer::sim
