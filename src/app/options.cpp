// The command line, read with getopt_long: GNU-style long options and the rules that tie them
// together.
#include "app/options.hpp"

#include "app/jobs_options.hpp"
#include "device/scan.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace mixer {
namespace {

// Each long option returns its enumerator from getopt_long. optionName maps the value back to its
// spelling, and parseCommandLine treats optopt >= OptDevice as one of these options.
enum Option : int {
    OptDevice = 256,  // above every character, so no option has a one-letter form
    OptBaud,
    OptParity,
    OptStopBits,
    OptUnit,
    OptTimeout,
    OptListPorts,
    OptHelp,
    OptVersion,
    OptSave,
    OptDiff,
    OptLoad,
    OptWrite,
    OptEdit,
    OptBackupDir,
    OptNoBackup,
    OptScan,
    OptJobs,
};

// This is the table getopt_long reads, ending with the all-null entry it requires. optionName
// searches it too, so every message naming an option takes its spelling from here.
constexpr option Options[] = {
    {"device", required_argument, nullptr, OptDevice},
    {"baud", required_argument, nullptr, OptBaud},
    {"parity", required_argument, nullptr, OptParity},
    {"stop-bits", required_argument, nullptr, OptStopBits},
    {"unit", required_argument, nullptr, OptUnit},
    {"timeout", required_argument, nullptr, OptTimeout},
    {"list-ports", no_argument, nullptr, OptListPorts},
    {"help", no_argument, nullptr, OptHelp},
    {"version", no_argument, nullptr, OptVersion},
    {"save", required_argument, nullptr, OptSave},
    {"diff", required_argument, nullptr, OptDiff},
    {"load", required_argument, nullptr, OptLoad},
    {"write", required_argument, nullptr, OptWrite},
    {"edit", required_argument, nullptr, OptEdit},
    {"backup-dir", required_argument, nullptr, OptBackupDir},
    {"no-backup", no_argument, nullptr, OptNoBackup},
    {"scan", no_argument, nullptr, OptScan},
    {"jobs", required_argument, nullptr, OptJobs},
    {nullptr, 0, nullptr, 0},
};

using FileKind = FileCommand::Kind;

// How each option goes with the others; an option without a row goes with anything.
struct OptionRule {
    int option;
    bool needsDevice = false;           // meaningless without a unit: "--baud needs --device"
    bool noDevice = false;              // works on a file alone
    FileKind command = FileKind::None;  // at most one file command a run
    bool forWrites = false;             // about the writes to a unit: not with --save or --diff
};

// The fields go by position: option, needsDevice, noDevice, command, forWrites. For example,
// {OptWrite, true, false, FileKind::Write} means --write needs --device and is a file command,
// while --edit is the only row with noDevice. --device, --help, --version and --list-ports have no
// row.
constexpr OptionRule Rules[] = {
    {OptBaud, true},
    {OptParity, true},
    {OptStopBits, true},
    {OptUnit, true},
    {OptTimeout, true},
    {OptSave, false, false, FileKind::Save},
    {OptDiff, false, false, FileKind::Diff},
    {OptLoad, false, false, FileKind::Load},
    {OptWrite, true, false, FileKind::Write},
    {OptEdit, false, true, FileKind::Edit},
    {OptBackupDir, true, false, FileKind::None, true},
    {OptNoBackup, true, false, FileKind::None, true},
    {OptScan, true},
    {OptJobs, true},
};

// This is a linear search that gives null for an option without a row. conflict dereferences the
// result unchecked, which holds only because parseCommandLine records just the options this finds.
const OptionRule* ruleOf(int option) {
    for (const OptionRule& rule : Rules) {
        if (rule.option == option) return &rule;
    }
    return nullptr;
}

// This is the reverse lookup through Options. A value with no entry gives an empty string.
std::string optionName(int value) {
    for (const option& entry : Options) {
        if (entry.name && entry.val == value) return std::string("--") + entry.name;
    }
    return "";
}

// A whole number written in plain decimal digits; no sign, no blanks.
std::optional<long> number(std::string_view text) {
    // Checking the digits first keeps a sign or a blank away from from_chars. from_chars still
    // reports a value beyond long, which gives nullopt. "0" is returned as 0, so each caller sets
    // its own bounds.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct Usage {
    std::string problem;
};

// "tcp:HOST", "tcp:HOST:PORT", "tcp:[V6]" or "tcp:[V6]:PORT"; the text after "tcp:".
std::optional<device::TcpServer> tcpServer(std::string_view rest, std::string& problem) {
    // A bracketed host is taken between '[' and ']', and what follows must be empty or ":PORT".
    // Otherwise the host is everything before the single colon. For example, "[::1]:1502" gives
    // host "::1" and port 1502, and "plc:502" gives host "plc" and port 502. With no port given,
    // server.port keeps whatever TcpServer starts with.
    device::TcpServer server;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            problem = "missing ']' after the IPv6 address";
            return std::nullopt;
        }
        // The length is close - 1, so "[]" leaves an empty host, which the check below refuses.
        server.host = std::string(rest.substr(1, close - 1));
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                problem = "expected ':PORT' after ']'";
                return std::nullopt;
            }
            port = after.substr(1);
            if (port.empty()) {
                problem = "no port after ':'";
                return std::nullopt;
            }
        }
    } else {
        // "plc:502" holds one colon. An unbracketed IPv6 address such as "::1" holds two, so it is
        // refused here.
        const auto colon = rest.find(':');
        if (colon != std::string_view::npos &&
            rest.find(':', colon + 1) != std::string_view::npos) {
            problem = "an IPv6 address goes in brackets, as tcp:[::1]:502";
            return std::nullopt;
        }
        server.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                problem = "no port after ':'";
                return std::nullopt;
            }
        }
    }
    // This catches "tcp:", "tcp::502" and "tcp:[]".
    if (server.host.empty()) {
        problem = "no host name or address";
        return std::nullopt;
    }
    // An unbracketed host such as "a]b" reaches this check, and so does a bracketed one such as
    // "[a[b]".
    if (server.host.find_first_of("[]") != std::string::npos) {
        problem = "a host name or address holds no '[' or ']'";
        return std::nullopt;
    }
    if (!port.empty()) {
        const auto value = number(port);
        // number rejects a sign, and the bounds drop 0 and anything above 65535.
        if (!value || *value < 1 || *value > 65535) {
            problem = "the port is a number from 1 to 65535";
            return std::nullopt;
        }
        server.port = static_cast<int>(*value);
    }
    return server;
}

// The text as typed, in quotes; control characters as \xNN, so the message stays one line.
std::string quoted(std::string_view text) {
    // Bytes below 0x20 and 0x7f become \x followed by two lowercase hex digits, the high nibble
    // first; a tab shows as \x09. Every other byte, including non-ASCII, is copied as it is.
    std::string shown = "'";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static constexpr char Hex[] = "0123456789abcdef";
            shown += {'\\', 'x', Hex[byte >> 4], Hex[byte & 15]};
        } else {
            shown += c;
        }
    }
    return shown + "'";
}

// The value of --unit or --timeout within [low, high], else the problem with it.
std::optional<int> ranged(int option, std::string_view text, long low, long high,
                          std::string& problem) {
    // Both bounds are inclusive. A failure reads, for example, "--timeout '0': expected a number
    // from 1 to 60000".
    const auto value = number(text);
    if (!value || *value < low || *value > high) {
        problem = optionName(option) + " " + quoted(text) + ": expected a number from " +
                  std::to_string(low) + " to " + std::to_string(high);
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// take fills this in command-line order. A later --baud, --parity, --stop-bits, --unit or
// --timeout replaces the earlier one, while every --device is kept.
struct Parsed {
    std::optional<std::string> device;
    std::vector<std::string> moreDevices;  // every --device after the first
    bool serialAmongThem = false;          // the serial options hold for the serial ones
    std::optional<long> baud;
    std::optional<char> parity;
    std::optional<int> stopBits;
    std::optional<int> unit;
    std::vector<int> units;  // --unit's list
    std::optional<int> timeout;
    std::optional<int> jobs;
    bool scan = false;
    bool help = false;
    bool version = false;
    bool listPorts = false;
    FileCommand file;
    BackupChoice backup;
    std::vector<int> deviceOptions;  // in the order given, for the message that names one
    std::vector<int> ruled;          // every option with a rule, in the order given
};

// One option and its value into `parsed`; false with `problem` set when the value is wrong.
bool take(int option, std::string_view value, Parsed& parsed, std::string& problem) {
    switch (option) {
        case OptDevice:
            if (value.empty()) {
                problem = "--device needs a serial port path or tcp:HOST[:PORT]";
                return false;
            }
            // The first --device becomes the link. Later ones wait in moreDevices until manyUnits
            // turns them into further links.
            if (parsed.device)
                parsed.moreDevices.emplace_back(value);
            else
                parsed.device = std::string(value);
            return true;
        case OptBaud: {
            const auto rate = number(value);
            if (!rate || !device::isSerialRate(*rate)) {
                problem = "--baud " + quoted(value) +
                          ": not a serial rate (such as 9600, 19200, 38400, 57600, 115200)";
                return false;
            }
            parsed.baud = *rate;
            break;
        }
        case OptParity:
            // Parity is kept as 'E', 'O' or 'N'. link relies on 'N' to pick the stop bits when
            // none are given.
            if (value == "even")
                parsed.parity = 'E';
            else if (value == "odd")
                parsed.parity = 'O';
            else if (value == "none")
                parsed.parity = 'N';
            else {
                problem = "--parity " + quoted(value) + ": expected even, odd or none";
                return false;
            }
            break;
        case OptStopBits:
            if (value == "1" || value == "2") {
                parsed.stopBits = value == "1" ? 1 : 2;
            } else {
                problem = "--stop-bits " + quoted(value) + ": expected 1 or 2";
                return false;
            }
            break;
        // parsed.units is the whole sorted list and parsed.unit its lowest unit, so "7,3" makes
        // unit 3. front() always has an element, because a successful parse is never empty.
        case OptUnit: {
            std::string why;
            const auto units = parseUnitList(value, why);
            if (!units) {
                problem = "--unit " + quoted(value) + ": " + why;
                return false;
            }
            parsed.units = *units;
            parsed.unit = units->front();
            break;
        }
        case OptJobs:
            // --jobs and --scan return at once, so they never enter deviceOptions.
            if (!(parsed.jobs = ranged(option, value, 1, MostJobs, problem))) return false;
            return true;
        case OptScan:
            parsed.scan = true;
            return true;
        case OptTimeout:
            if (!(parsed.timeout = ranged(option, value, 1, 60000, problem))) return false;
            break;
        case OptBackupDir:
            if (value.empty()) {
                problem = "--backup-dir needs a folder";
                return false;
            }
            parsed.backup.folder = std::string(value);
            return true;
        case OptNoBackup:
            parsed.backup.none = true;
            return true;
        default:
            // Here the file commands take their kind from their rule, and options without a rule
            // (--help, --version, --list-ports) pass through. A second file command overwrites
            // parsed.file, and conflict names the pair afterwards from ruled. An empty value is
            // refused here, as in "--save=".
            if (const OptionRule* rule = ruleOf(option); rule && rule->command != FileKind::None) {
                if (value.empty()) {
                    problem = optionName(option) + " needs a file name";
                    return false;
                }
                parsed.file = {rule->command, std::string(value)};
            }
            return true;
    }
    parsed.deviceOptions.push_back(option);
    return true;
}

// The problem with how the options with a rule combine, or empty when they go together.
std::string conflict(const Parsed& parsed) {
    // command and backup hold the first file command and the first backup option seen, with 0
    // meaning none. Because options are checked in the order given, the message names the first
    // one that fails. Two backup options of the same kind pass, so "--no-backup --no-backup" is
    // accepted.
    int command = 0;
    int backup = 0;
    for (const int option : parsed.ruled) {
        const OptionRule& rule = *ruleOf(option);
        // This check comes first for each option, so "--baud 9600" alone fails here before any
        // other rule is checked.
        if (rule.needsDevice && !parsed.device) return optionName(option) + " needs --device";
        if (rule.noDevice && parsed.device)
            return optionName(option) + " edits a file alone and takes no --device";
        if (rule.command != FileKind::None) {
            if (command == option) return optionName(option) + " is given twice";
            if (command != 0)
                return optionName(command) + " and " + optionName(option) +
                       " cannot be used together";
            command = option;
        }
        if (rule.forWrites) {
            if (backup != 0 && backup != option)
                return optionName(backup) + " and " + optionName(option) +
                       " cannot be used together";
            backup = option;
        }
    }
    const FileKind kind = parsed.file.kind;
    // When kind is Save or Diff, a file command was seen in ruled, so command is nonzero and names
    // it.
    if (backup != 0 && (kind == FileKind::Save || kind == FileKind::Diff))
        return optionName(backup) + " is for writes to a unit; " + optionName(command) +
               " writes nothing to it";
    if (kind == FileKind::Edit && parsed.file.path == "-")
        return "--edit needs a file to write back to, not '-'";
    // The device count is the first --device plus the extras. The unit count is the explicit
    // list's size, or else 247 for --scan and 1 otherwise.
    return manyUnitsConflict(
        {parsed.scan, parsed.jobs.has_value(), parsed.file,
         parsed.moreDevices.size() + (parsed.device ? 1 : 0),
         parsed.units.empty() ? (parsed.scan ? 247u : 1u) : parsed.units.size()});
}

// The link the options describe, or the problem with how they combine.
std::optional<device::LinkOptions> link(const Parsed& parsed, std::string& problem) {
    // No --device gives nullopt with problem left empty, which parseCommandLine takes as a run
    // without a link. Otherwise the unit is the lowest of --unit, and --scan without --timeout
    // gets its own shorter default.
    if (!parsed.device) return std::nullopt;
    device::LinkOptions options;
    options.unit = parsed.unit.value_or(device::DefaultUnit);
    options.timeoutMs =
        parsed.timeout.value_or(parsed.scan ? device::ScanTimeoutMs : device::DefaultTimeoutMs);
    const std::string& where = *parsed.device;
    if (where.rfind("tcp:", 0) == 0) {
        // When a serial device is also among the devices, the serial options hold for those
        // devices and are not refused for the tcp: one. Otherwise the first serial option given is
        // named.
        for (int option : parsed.serialAmongThem ? std::vector<int>{} : parsed.deviceOptions) {
            if (option == OptBaud || option == OptParity || option == OptStopBits) {
                problem = optionName(option) + " is for a serial port, not " + quoted(where);
                return std::nullopt;
            }
        }
        std::string why;
        // substr(4) drops the "tcp:" prefix.
        auto server = tcpServer(std::string_view(where).substr(4), why);
        if (!server) {
            problem = "--device " + quoted(where) + ": " + why;
            return std::nullopt;
        }
        options.endpoint = *server;
        return options;
    }
    device::SerialLine line;
    line.path = where;
    line.baud = static_cast<int>(parsed.baud.value_or(device::DefaultBaud));
    // Parity defaults to even. The stop bits default to 2 only when parity is 'N', so "--parity
    // none" gives 2, and an explicit --stop-bits always wins.
    line.parity = parsed.parity.value_or('E');
    // The serial-line rule: two stop bits make up for a missing parity bit.
    line.stopBits = parsed.stopBits.value_or(line.parity == 'N' ? 2 : 1);
    options.endpoint = line;
    return options;
}

// The links and units of --scan and the file commands that take several: every --device with
// the same serial options, each line once. Empty, or the problem.
std::string manyUnits(const Parsed& parsed, CommandLine& line) {
    // This runs after conflict has passed. Without a link, it sets only scan and jobs and leaves
    // units and links empty.
    line.scan = parsed.scan;
    line.jobs = parsed.jobs.value_or(DefaultJobs);
    if (!line.link) return "";
    line.units = parsed.units;
    // When --unit is not given, the only unit is the link's own, which is the default unit.
    if (line.units.empty()) line.units.push_back(line.link->unit);
    if (parsed.scan && parsed.units.empty()) {
        line.units.clear();
        for (int unit = 1; unit <= 247; ++unit) line.units.push_back(unit);
    }
    line.links = {*line.link};
    for (const std::string& where : parsed.moreDevices) {
        // Each extra device is built from a copy of parsed with only the device changed, so every
        // link shares the same serial options, unit and timeout. The new link is compared against
        // every link before it, including the first. For example, a port and a symlink to it are
        // refused as one line.
        Parsed other = parsed;
        other.device = where;
        std::string problem;
        const auto options = link(other, problem);
        if (!options) return problem;
        for (const device::LinkOptions& before : line.links) {
            if (sameEndpoint(before, *options))
                return "--device " + quoted(where) + " names a line given before";
        }
        line.links.push_back(*options);
    }
    return "";
}

CommandLine usage(std::string problem) {
    CommandLine line;
    line.action = CommandLine::Action::Usage;
    line.problem = std::move(problem);
    return line;
}

}  // namespace

// The program name goes in front because getopt starts reading at index 1. copies owns the
// strings, so the char pointers stay valid through the loop, and argv ends with the null getopt
// expects. The steps then run in order: options, operands, serialAmongThem, the link, conflict,
// manyUnits, and the action. Because the action comes last, "--help --baud 9600" still fails with
// "--baud needs --device".
CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies;
    copies.reserve(arguments.size() + 1);
    copies.push_back("mixer-settings");
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    // getopt keeps its place in globals: 0 starts it afresh. "+" stops at the first operand
    // whatever the environment says; ":" reports a missing value apart from an unknown option.
    optind = 0;
    // With opterr set to 0, getopt prints nothing itself, so a usage problem reaches the user only
    // through the message built here.
    opterr = 0;
    Parsed parsed;
    std::string problem;
    for (;;) {
        const int option = getopt_long(argc, argv.data(), "+:", Options, nullptr);
        if (option == -1) break;
        if (option == ':') return usage(optionName(optopt) + " needs a value");
        if (option == '?') {
            // The three cases are told apart by optopt. A value at or above OptDevice is a known
            // long option given a value it does not take. A nonzero lower value is shown as a
            // short option. Zero is shown as the argument just read.
            if (optopt >= OptDevice) return usage(optionName(optopt) + " takes no value");
            if (optopt != 0)
                return usage("unknown option " + quoted(std::string("-") + char(optopt)));
            return usage("unknown option " + quoted(argv[optind - 1]));
        }
        if (option == OptHelp) parsed.help = true;
        if (option == OptVersion) parsed.version = true;
        if (option == OptListPorts) parsed.listPorts = true;
        // Only options that have a row are recorded, in the order given, which is the order
        // conflict checks them.
        if (ruleOf(option)) parsed.ruled.push_back(option);
        // optarg is null for an option with no_argument, so take receives an empty string instead.
        if (!take(option, optarg ? optarg : "", parsed, problem)) return usage(problem);
    }
    // Because the option string starts with "+", getopt stops at the first operand. Anything left,
    // such as "mixer-settings foo", is refused here.
    if (optind < argc) return usage("unexpected argument " + quoted(argv[optind]));

    // This is set only when several devices are given and at least one is not tcp:. For example,
    // "--device tcp:plc --device /dev/ttyS0 --baud 9600" is accepted.
    for (const std::string& where : parsed.moreDevices)
        parsed.serialAmongThem = parsed.serialAmongThem || where.rfind("tcp:", 0) != 0;
    if (parsed.device && parsed.device->rfind("tcp:", 0) != 0 && !parsed.moreDevices.empty())
        parsed.serialAmongThem = true;
    CommandLine line;
    // The link is built before conflict runs, so a bad --device or a serial option given with a
    // tcp: device is reported ahead of any clash between options. link sets problem only when it
    // fails.
    line.link = link(parsed, problem);
    if (!problem.empty()) return usage(problem);
    if (const std::string clash = conflict(parsed); !clash.empty()) return usage(clash);
    line.file = parsed.file;
    line.backup = parsed.backup;
    if (const std::string clash = manyUnits(parsed, line); !clash.empty()) return usage(clash);
    // When several of these are given, --help wins over --version, and --version over
    // --list-ports.
    if (parsed.help)
        line.action = CommandLine::Action::Help;
    else if (parsed.version)
        line.action = CommandLine::Action::Version;
    else if (parsed.listPorts)
        line.action = CommandLine::Action::ListPorts;
    return line;
}

std::string helpText() {
    return "Usage: mixer-settings [--device PATH [--baud N] [--parity P] [--stop-bits N]\n"
           "                       | --device tcp:HOST[:PORT]] [--unit N] [--timeout MS]\n"
           "                      [--save FILE | --diff FILE | --load FILE | --write FILE]\n"
           "                      [--backup-dir DIR | --no-backup]\n"
           "       mixer-settings --edit FILE\n"
           "       mixer-settings --device D [--device D]... --scan [--unit LIST] [--jobs N]\n"
           "       mixer-settings --list-ports | --help | --version\n"
           "Shows the settings of a six-hopper mixer in a form to edit. With --device they\n"
           "are read from the mixer's controller over Modbus and written back on Apply and\n"
           "on a confirmed factory reset; without it the form opens on the factory\n"
           "defaults and nothing is written.\n"
           "\n"
           "  --device PATH             the controller on a serial port (Modbus RTU)\n"
           "  --device tcp:HOST[:PORT]  the controller on Modbus TCP; port 502 by default,\n"
           "                            an IPv6 address in brackets: tcp:[::1]:1502\n"
           "  --baud N                  serial rate, 19200 by default\n"
           "  --parity even|odd|none    serial parity, even by default\n"
           "  --stop-bits 1|2           1 by default with parity, 2 without\n"
           "  --unit N                  the controller's unit number, 1 to 247; 1 by default\n"
           "  --timeout MS              how long to wait for an answer, 1 to 60000 ms;\n"
           "                            1000 by default (100 for --scan)\n"
           "  --scan                    ask each unit of --unit (1-247 by default) which\n"
           "                            answers; one line a unit that does; no form\n"
           "  --unit LIST               with --scan, --save, --diff or --write: units and\n"
           "                            ranges, as 1-4,7; --device may then be given more\n"
           "                            than once, and --save names a folder\n"
           "  --jobs N                  links worked on at once, 1 to 64; 8 by default\n"
           "  --list-ports              list the serial ports of this system, then exit\n"
           "  --help                    show this help, then exit\n"
           "  --version                 show the version, then exit\n"
           "\n"
           "Settings files (FILE '-' is stdin or stdout; without --device the factory\n"
           "defaults stand in for the unit):\n"
           "  --save FILE               save the settings read in FILE; no form\n"
           "  --diff FILE               print each difference from FILE; no form\n"
           "  --load FILE               open the form on FILE's values; Apply writes them\n"
           "  --write FILE              write FILE's values to the unit; no form\n"
           "  --edit FILE               edit FILE with no device; Apply writes it back\n"
           "  --backup-dir DIR          keep the values a unit held before a write in DIR\n"
           "  --no-backup               keep no backup before a write\n"
           "Before each write the unit's values are backed up, and settings that did not\n"
           "reach it are kept, under $XDG_STATE_HOME/mixer-settings (backups/, unsent/).\n"
           "\n"
           "Exit status: 0 done, 1 after a fault was shown or a save failed, 2 when the\n"
           "terminal cannot be used, the command line is wrong or a settings file is bad.\n"
           "With --diff: 0 the same, 1 they differ, 2 any trouble. With --scan: 0 the scan\n"
           "ran to its end, 1 a link failed.\n";
}

std::string versionText() {
    return "mixer-settings " + programVersion() + "\n";
}

// MIXER_VERSION has to be defined when this file is compiled, as text that converts to
// std::string.
std::string programVersion() {
    return MIXER_VERSION;
}

}  // namespace mixer
