// The command line, read with getopt_long from the option table: the link it names, the links
// and units of many, and the rules that tie the options together.
#include "app/cli/command_line.hpp"

#include <getopt.h>

#include <algorithm>
#include <string_view>

#include "app/cli/link_text.hpp"
#include "app/cli/option_table.hpp"
#include "device/scan.hpp"

namespace mixer {
namespace {

using cli::OptionEntry;
using cli::Reading;
using FileKind = FileCommand::Kind;

// getopt's value for an option: above every character, so that no option has a one-letter form.
constexpr int FirstValue = 256;

const OptionEntry* entryOf(int value) {
    const auto table = cli::optionTable();
    const auto index = static_cast<std::size_t>(value - FirstValue);
    return value >= FirstValue && index < table.size() ? &table[index] : nullptr;
}

std::vector<option> getoptTable() {
    std::vector<option> options;
    int value = FirstValue;
    for (const OptionEntry& entry : cli::optionTable())
        options.push_back(
            {entry.name, entry.takesValue() ? required_argument : no_argument, nullptr, value++});
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

constexpr std::string_view TcpPrefix = "tcp:";
constexpr std::string_view GatewayPrefix = "rtu+tcp:";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A serial port's path, not a TCP server or a gateway.
bool isSerial(std::string_view where) {
    return !startsWith(where, TcpPrefix) && !startsWith(where, GatewayPrefix);
}

// The options read from `arguments`, or the usage problem met first.
Result<Reading> readOptions(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies;
    copies.reserve(arguments.size() + 1);
    copies.push_back("mixer-settings");
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());
    const std::vector<option> options = getoptTable();

    // getopt keeps its place in globals: 0 starts it afresh. "+" stops at the first operand
    // whatever the environment says; ":" reports a missing value apart from an unknown option.
    optind = 0;
    opterr = 0;
    Reading reading;
    for (;;) {
        const int value = getopt_long(argc, argv.data(), "+:", options.data(), nullptr);
        if (value == -1) break;
        if (value == ':') return Error::fault(cli::optionName(*entryOf(optopt)) + " needs a value");
        if (value == '?') {
            if (const OptionEntry* entry = entryOf(optopt))
                return Error::fault(cli::optionName(*entry) + " takes no value");
            if (optopt != 0)
                return Error::fault("unknown option " + quoted(std::string("-") + char(optopt)));
            return Error::fault("unknown option " + quoted(argv[optind - 1]));
        }
        const OptionEntry& entry = *entryOf(value);
        reading.given.push_back(&entry);
        if (entry.ruled()) reading.ruled.push_back(&entry);
        if (entry.serial) reading.serialGiven.push_back(&entry);
        if (Error wrong = entry.take(reading, entry, optarg ? optarg : ""); !wrong.empty())
            return wrong;
    }
    if (optind < argc) return Error::fault("unexpected argument " + quoted(argv[optind]));
    return reading;
}

// The server or gateway after its prefix, or what is wrong with it.
Result<device::TcpServer> serverAt(std::string_view where, std::string_view prefix) {
    Result<device::TcpServer> server = parseTcpServer(where.substr(prefix.size()), prefix);
    if (!server.ok())
        return Error::fault("--device " + quoted(where) + ": " + server.error().message());
    return server;
}

// The link at `where` with the options' settings; the serial options are a problem with a TCP
// server or a gateway unless another link of the run is a serial one.
Result<device::LinkOptions> linkAt(const Reading& reading, const std::string& where,
                                   bool serialAmongThem) {
    device::LinkOptions link;
    link.unit = reading.units.empty() ? device::DefaultUnit : reading.units.front();
    link.timeoutMs =
        reading.timeout.value_or(reading.scan ? device::ScanTimeoutMs : device::DefaultTimeoutMs);
    if (!isSerial(where)) {
        const bool gateway = startsWith(where, GatewayPrefix);
        if (!serialAmongThem && !reading.serialGiven.empty())
            return Error::fault(cli::optionName(*reading.serialGiven.front()) +
                                " is for a serial port, not " + quoted(where) +
                                (gateway ? ": the gateway sets its serial line itself" : ""));
        Result<device::TcpServer> server = serverAt(where, gateway ? GatewayPrefix : TcpPrefix);
        if (!server.ok()) return server.error();
        if (gateway)
            link.endpoint = device::RtuTcpGateway{server.value().host, server.value().port};
        else
            link.endpoint = server.value();
        return link;
    }
    device::SerialLine line;
    line.path = where;
    line.baud = static_cast<int>(reading.baud.value_or(device::DefaultBaud));
    line.parity = reading.parity.value_or('E');
    // The serial-line rule: two stop bits make up for a missing parity bit.
    line.stopBits = reading.stopBits.value_or(line.parity == 'N' ? 2 : 1);
    line.rs485 = reading.rs485;
    line.rts = reading.rts.value_or(device::RtsMode::None);
    line.rtsDelayUs = reading.rtsDelayUs;
    link.endpoint = line;
    return link;
}

// The option named `name` as given, or none.
const OptionEntry* givenOption(const Reading& reading, std::string_view name) {
    for (const OptionEntry* option : reading.given) {
        if (option->name == name) return option;
    }
    return nullptr;
}

// The problem with how the commands of many units go with the rest, or none.
Error manyUnitsConflict(const Reading& reading) {
    const FileKind kind = reading.file.kind;
    const std::size_t devices = reading.moreDevices.size() + (reading.device ? 1 : 0);
    const std::size_t units = reading.units.empty()
                                  ? (reading.scan ? static_cast<std::size_t>(device::MostUnit) : 1u)
                                  : reading.units.size();
    const bool takesMany =
        reading.scan || kind == FileKind::Save || kind == FileKind::Diff || kind == FileKind::Write;
    const std::string those = "--scan, --save, --diff and --write";
    if (reading.scan && kind != FileKind::None)
        return Error::fault("--scan and " + cli::commandOption(kind) + " cannot be used together");
    if (!takesMany) {
        if (units > 1) return Error::fault("--unit names one unit here; a list is for " + those);
        if (devices > 1)
            return Error::fault("--device is given more than once; several are for " + those);
        if (reading.jobs) return Error::fault("--jobs is for " + those);
    }
    if (kind == FileKind::Save && reading.file.path == "-" && units * devices > 1)
        return Error::fault("--save - takes one unit; for several, --save names a folder");
    return {};
}

// The problem with how the options with a rule combine, or none.
Error conflict(const Reading& reading) {
    const OptionEntry* command = nullptr;
    const OptionEntry* backup = nullptr;
    const auto together = [](const OptionEntry& a, const OptionEntry& b) {
        return Error::fault(cli::optionName(a) + " and " + cli::optionName(b) +
                            " cannot be used together");
    };
    for (const OptionEntry* option : reading.ruled) {
        if (option->needsDevice && !reading.device)
            return Error::fault(cli::optionName(*option) + " needs --device");
        if (option->needs && !givenOption(reading, option->needs))
            return Error::fault(cli::optionName(*option) + " needs --" + option->needs);
        if (option->notWith) {
            if (const OptionEntry* other = givenOption(reading, option->notWith)) {
                const bool first = std::find(reading.given.begin(), reading.given.end(), option) <
                                   std::find(reading.given.begin(), reading.given.end(), other);
                return first ? together(*option, *other) : together(*other, *option);
            }
        }
        if (option->noDevice && reading.device)
            return Error::fault(cli::optionName(*option) +
                                " edits a file alone and takes no --device");
        if (option->command != FileKind::None) {
            if (command == option)
                return Error::fault(cli::optionName(*option) + " is given twice");
            if (command) return together(*command, *option);
            command = option;
        }
        if (option->forWrites) {
            if (backup && backup != option) return together(*backup, *option);
            backup = option;
        }
    }
    const FileKind kind = reading.file.kind;
    if (backup && (kind == FileKind::Save || kind == FileKind::Diff))
        return Error::fault(cli::optionName(*backup) + " is for writes to a unit; " +
                            cli::optionName(*command) + " writes nothing to it");
    if (kind == FileKind::Edit && reading.file.path == "-")
        return Error::fault("--edit needs a file to write back to, not '-'");
    return manyUnitsConflict(reading);
}

// The links and units of --scan and the file commands that take several: every --device with
// the same serial options, each line once.
Error addManyUnits(const Reading& reading, bool serialAmongThem, CommandLine& command) {
    command.scan = reading.scan;
    command.jobs = reading.jobs.value_or(DefaultJobs);
    if (!command.link) return {};
    command.units = reading.units;
    if (command.units.empty()) command.units.push_back(command.link->unit);
    if (reading.scan && reading.units.empty()) {
        command.units.clear();
        for (int unit = device::LeastUnit; unit <= device::MostUnit; ++unit)
            command.units.push_back(unit);
    }
    command.links = {*command.link};
    for (const std::string& where : reading.moreDevices) {
        Result<device::LinkOptions> link = linkAt(reading, where, serialAmongThem);
        if (!link.ok()) return link.error();
        for (const device::LinkOptions& before : command.links) {
            if (sameEndpoint(before, link.value()))
                return Error::fault("--device " + quoted(where) + " names a line given before");
        }
        command.links.push_back(link.value());
    }
    return {};
}

CommandLine usage(const Error& problem) {
    CommandLine command;
    command.action = CommandLine::Action::Usage;
    command.problem = problem.message();
    return command;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    const Result<Reading> read = readOptions(arguments);
    if (!read.ok()) return usage(read.error());
    const Reading& reading = read.value();

    // The serial options hold for every serial link of the run, and are no mistake with a TCP
    // server among them.
    bool serialAmongThem =
        reading.device && !reading.moreDevices.empty() && isSerial(*reading.device);
    for (const std::string& where : reading.moreDevices)
        serialAmongThem = serialAmongThem || isSerial(where);

    CommandLine command;
    if (reading.device) {
        Result<device::LinkOptions> link = linkAt(reading, *reading.device, serialAmongThem);
        if (!link.ok()) return usage(link.error());
        command.link = link.value();
    }
    if (Error clash = conflict(reading); !clash.empty()) return usage(clash);
    command.file = reading.file;
    command.backup = reading.backup;
    command.timeoutGiven = reading.timeout.has_value();
    if (Error clash = addManyUnits(reading, serialAmongThem, command); !clash.empty())
        return usage(clash);
    if (reading.help)
        command.action = CommandLine::Action::Help;
    else if (reading.version)
        command.action = CommandLine::Action::Version;
    else if (reading.listPorts)
        command.action = CommandLine::Action::ListPorts;
    return command;
}

std::string versionText() {
    return "mixer-settings " + programVersion() + "\n";
}

std::string programVersion() {
    return MIXER_VERSION;
}

}  // namespace mixer
