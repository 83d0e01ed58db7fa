// The table of the program's options, what each one does with its value, and the --help text
// made from it.
#include "app/cli/option_table.hpp"

#include <algorithm>
#include <utility>

#include "app/cli/link_text.hpp"

namespace mixer::cli {
namespace {

using FileKind = FileCommand::Kind;

// The longest RTS delay taken, microseconds: a second, some hundred characters at 1200 baud.
constexpr long MostRtsDelayUs = 1000000;

// The value of `option` within [least, most], else the problem with it.
Result<int> ranged(const OptionEntry& option, std::string_view text, long least, long most) {
    // The bounds are checked on the long before the cast, so a value such as "70000" for --timeout
    // gives "--timeout '70000': expected a number from 1 to 60000" and never wraps.
    const Result<long> value = plainNumber(text);
    if (!value.ok() || value.value() < least || value.value() > most)
        return Error::fault(optionName(option) + " " + quoted(text) + ": expected a number from " +
                            std::to_string(least) + " to " + std::to_string(most));
    return static_cast<int>(value.value());
}

// The value is stored as typed; this function does not tell a port path from tcp: or rtu+tcp:. The
// three forms appear only in the message for an empty value.
Error takeDevice(Reading& reading, const OptionEntry& option, std::string_view value) {
    if (value.empty())
        return Error::fault(optionName(option) +
                            " needs a serial port path, tcp:HOST[:PORT] or rtu+tcp:HOST[:PORT]");
    // The first --device fills device, and each later one is appended to moreDevices: "--device a
    // --device b --device c" leaves "a" and then {"b", "c"}.
    if (reading.device)
        reading.moreDevices.emplace_back(value);
    else
        reading.device = std::string(value);
    return {};
}

Error takeBaud(Reading& reading, const OptionEntry& option, std::string_view value) {
    // Text that is not a number and a number that device::isSerialRate refuses get the same
    // message. Each call overwrites baud, so only the last --baud stays in the Reading.
    const Result<long> rate = plainNumber(value);
    if (!rate.ok() || !device::isSerialRate(rate.value()))
        return Error::fault(optionName(option) + " " + quoted(value) +
                            ": not a serial rate (such as 9600, 19200, 38400, 57600, 115200)");
    reading.baud = rate.value();
    return {};
}

Error takeParity(Reading& reading, const OptionEntry& option, std::string_view value) {
    // Matching is exact and case-sensitive: "EVEN" is refused. Each word is stored as its
    // one-letter code 'E', 'O' or 'N'.
    if (value == "even")
        reading.parity = 'E';
    else if (value == "odd")
        reading.parity = 'O';
    else if (value == "none")
        reading.parity = 'N';
    else
        return Error::fault(optionName(option) + " " + quoted(value) +
                            ": expected even, odd or none");
    return {};
}

Error takeStopBits(Reading& reading, const OptionEntry& option, std::string_view value) {
    // Only the exact texts "1" and "2" pass, so "01" is refused here, although plainNumber-based
    // options take leading zeros.
    if (value != "1" && value != "2")
        return Error::fault(optionName(option) + " " + quoted(value) + ": expected 1 or 2");
    reading.stopBits = value == "1" ? 1 : 2;
    return {};
}

// The value is ignored, and the row's empty value name makes takesValue false. The clash with
// --rts comes from the row's notWith, not from this function.
Error takeRs485(Reading& reading, const OptionEntry&, std::string_view) {
    reading.rs485 = true;
    return {};
}

Error takeRts(Reading& reading, const OptionEntry& option, std::string_view value) {
    if (value == "up")
        reading.rts = device::RtsMode::Up;
    else if (value == "down")
        reading.rts = device::RtsMode::Down;
    else
        return Error::fault(optionName(option) + " " + quoted(value) + ": expected up or down");
    return {};
}

Error takeRtsDelay(Reading& reading, const OptionEntry& option, std::string_view value) {
    // The range runs from 0 up to MostRtsDelayUs, which fits in an int, so the cast in ranged
    // keeps the value.
    const Result<int> delay = ranged(option, value, 0, MostRtsDelayUs);
    if (!delay.ok()) return delay.error();
    reading.rtsDelayUs = delay.value();
    return {};
}

Error takeUnit(Reading& reading, const OptionEntry& option, std::string_view value) {
    // The list's own message follows the option and its quoted value, for example "--unit '5-2':
    // the range 5-2 ends below its start". A later --unit replaces the whole list rather than
    // adding to it.
    Result<std::vector<int>> units = parseUnitList(value);
    if (!units.ok())
        return Error::fault(optionName(option) + " " + quoted(value) + ": " +
                            units.error().message());
    reading.units = units.value();
    return {};
}

Error takeTimeout(Reading& reading, const OptionEntry& option, std::string_view value) {
    // The timeout is in milliseconds, from 1 to 60000; 0 is refused.
    const Result<int> timeout = ranged(option, value, 1, 60000);
    if (!timeout.ok()) return timeout.error();
    reading.timeout = timeout.value();
    return {};
}

Error takeJobs(Reading& reading, const OptionEntry& option, std::string_view value) {
    // The upper bound is MostJobs, so the message names whatever that constant holds.
    const Result<int> jobs = ranged(option, value, 1, MostJobs);
    if (!jobs.ok()) return jobs.error();
    reading.jobs = jobs.value();
    return {};
}

// The value is ignored. This and the other flag options set a bool, so a flag given twice is
// harmless.
Error takeScan(Reading& reading, const OptionEntry&, std::string_view) {
    reading.scan = true;
    return {};
}

Error takeListPorts(Reading& reading, const OptionEntry&, std::string_view) {
    reading.listPorts = true;
    return {};
}

Error takeHelp(Reading& reading, const OptionEntry&, std::string_view) {
    reading.help = true;
    return {};
}

Error takeVersion(Reading& reading, const OptionEntry&, std::string_view) {
    reading.version = true;
    return {};
}

// One function serves --save, --diff, --load, --write and --edit. The kind comes from the table
// row, not from the value, and a later file option replaces the earlier one in the Reading.
Error takeFileCommand(Reading& reading, const OptionEntry& option, std::string_view value) {
    if (value.empty()) return Error::fault(optionName(option) + " needs a file name");
    reading.file = {option.command, std::string(value)};
    return {};
}

// --backup-dir and --no-backup set separate fields of the same BackupChoice, and neither clears
// the other.
Error takeBackupDir(Reading& reading, const OptionEntry& option, std::string_view value) {
    if (value.empty()) return Error::fault(optionName(option) + " needs a folder");
    reading.backup.folder = std::string(value);
    return {};
}

Error takeNoBackup(Reading& reading, const OptionEntry&, std::string_view) {
    reading.backup.none = true;
    return {};
}

// This is a short name for the .group fields of the table below. Fields a row does not name keep
// their defaults in OptionEntry, so a row with no rule columns goes with anything.
constexpr HelpGroup Files = HelpGroup::Files;

// In the order --help lists them.
const OptionEntry Table[] = {
    {.name = "device",
     .take = takeDevice,
     .help = {{{"PATH", "the controller on a serial port (Modbus RTU)"},
               {"tcp:HOST[:PORT]",
                "the controller on Modbus TCP; port 502 by default,\n"
                "an IPv6 address in brackets: tcp:[::1]:1502"},
               {"rtu+tcp:HOST[:PORT]",
                "the controller behind a serial-to-Ethernet\n"
                "gateway that passes RTU frames over TCP as they\n"
                "are (transparent mode); port 502 by default"}}}},
    {.name = "baud",
     .take = takeBaud,
     .help = {{{"N", "serial rate, 19200 by default"}}},
     .needsDevice = true,
     .serial = true},
    {.name = "parity",
     .take = takeParity,
     .help = {{{"even|odd|none", "serial parity, even by default"}}},
     .needsDevice = true,
     .serial = true},
    {.name = "stop-bits",
     .take = takeStopBits,
     .help = {{{"1|2", "1 by default with parity, 2 without"}}},
     .needsDevice = true,
     .serial = true},
    {.name = "rs485",
     .take = takeRs485,
     .help = {{{"",
                "switch the port to the kernel's RS-485 mode, for an\n"
                "adapter whose driver switches the direction"}}},
     .needsDevice = true,
     .serial = true,
     .notWith = "rts"},
    {.name = "rts",
     .take = takeRts,
     .help = {{{"up|down",
                "raise (up) or drop (down) RTS while each request\n"
                "is sent, for an adapter switched by RTS"}}},
     .needsDevice = true,
     .serial = true},
    {.name = "rts-delay",
     .take = takeRtsDelay,
     .help = {{{"US",
                "how long RTS is switched before and after a\n"
                "request, microseconds; one character time by default"}}},
     .needsDevice = true,
     .serial = true,
     .needs = "rts"},
    {.name = "unit",
     .take = takeUnit,
     .help = {{{"N", "the controller's unit number, {least} to {most}; 1 by default"},
               {"LIST",
                "with --scan, --save, --diff or --write: units and\n"
                "ranges, as 1-4,7; --device may then be given more\n"
                "than once, and --save names a folder"}}},
     .needsDevice = true},
    {.name = "timeout",
     .take = takeTimeout,
     .help = {{{"MS",
                "how long to wait for an answer, 1 to 60000 ms;\n"
                "1000 by default; for --scan 100, or 20 with a USB\n"
                "adapter's latency timer at 1-2 ms"}}},
     .needsDevice = true},
    {.name = "scan",
     .take = takeScan,
     .help = {{{"",
                "ask each unit of --unit ({least}-{most} by default) which\n"
                "answers; one line a unit that does; no form"}}},
     .needsDevice = true},
    {.name = "jobs",
     .take = takeJobs,
     .help = {{{"N", "links worked on at once, 1 to 64; 8 by default"}}},
     .needsDevice = true},
    {.name = "list-ports",
     .take = takeListPorts,
     .help = {{{"", "list the serial ports of this system, then exit"}}}},
    {.name = "help", .take = takeHelp, .help = {{{"", "show this help, then exit"}}}},
    {.name = "version", .take = takeVersion, .help = {{{"", "show the version, then exit"}}}},
    {.name = "save",
     .take = takeFileCommand,
     .help = {{{"FILE", "save the settings read in FILE; no form"}}},
     .group = Files,
     .command = FileKind::Save},
    {.name = "diff",
     .take = takeFileCommand,
     .help = {{{"FILE", "print each difference from FILE; no form"}}},
     .group = Files,
     .command = FileKind::Diff},
    {.name = "load",
     .take = takeFileCommand,
     .help = {{{"FILE", "open the form on FILE's values; Apply writes them"}}},
     .group = Files,
     .command = FileKind::Load},
    {.name = "write",
     .take = takeFileCommand,
     .help = {{{"FILE", "write FILE's values to the unit; no form"}}},
     .group = Files,
     .needsDevice = true,
     .command = FileKind::Write},
    {.name = "edit",
     .take = takeFileCommand,
     .help = {{{"FILE", "edit FILE with no device; Apply writes it back"}}},
     .group = Files,
     .noDevice = true,
     .command = FileKind::Edit},
    {.name = "backup-dir",
     .take = takeBackupDir,
     .help = {{{"DIR", "keep the values a unit held before a write in DIR"}}},
     .group = Files,
     .needsDevice = true,
     .forWrites = true},
    {.name = "no-backup",
     .take = takeNoBackup,
     .help = {{{"", "keep no backup before a write"}}},
     .group = Files,
     .needsDevice = true,
     .forWrites = true},
};

// Where the words of an option's help start.
constexpr std::size_t HelpColumn = 28;

// The words with "{least}" and "{most}" as the unit numbers a master may address.
std::string withUnitRange(std::string_view words) {
    // Only the first occurrence of each mark is replaced, which is enough for the rows that use
    // them: "{least} to {most}" under --unit and "{least}-{most}" under --scan. A second mark in
    // one row would stay as written.
    std::string text(words);
    for (const auto& [mark, number] :
         {std::pair<std::string_view, int>{"{least}", device::LeastUnit},
          {"{most}", device::MostUnit}}) {
        if (const std::size_t at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), std::to_string(number));
    }
    return text;
}

// Unused slots of an option's three-row help array have empty words and are skipped. An option
// shown in several forms prints one line per filled row, each with its own value name.
void addHelpRows(std::string& text, const OptionEntry& option) {
    for (const HelpRow& row : option.help) {
        if (row.words.empty()) continue;
        std::string head = "  " + optionName(option);
        if (!row.value.empty()) head += " " + std::string(row.value);
        // The head is padded to HelpColumn, or two blanks past its end when it is longer. "
        // --device tcp:HOST[:PORT]" has 26 characters and pads to 28, while "  --device
        // rtu+tcp:HOST[:PORT]" has 30 and pads to 32.
        head.resize(std::max(head.size() + 2, HelpColumn), ' ');
        text += head;
        // After each '\n' in the words, HelpColumn blanks are appended, so continuation lines
        // start at column 28 even when the first line started further right.
        for (const char c : withUnitRange(row.words)) {
            text += c;
            if (c == '\n') text.append(HelpColumn, ' ');
        }
        text += '\n';
    }
}

// Rows are listed in table order, filtered by group. helpText calls this once for General and once
// for Files.
std::string helpRows(HelpGroup group) {
    std::string text;
    for (const OptionEntry& option : Table) {
        if (option.group == group) addHelpRows(text, option);
    }
    return text;
}

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const OptionEntry> optionTable() {
    return Table;
}

std::string optionName(const OptionEntry& option) {
    return std::string("--") + option.name;
}

// This returns the first row whose command is kind, or empty text when no row has it.
std::string commandOption(FileCommand::Kind kind) {
    for (const OptionEntry& option : Table) {
        if (option.command == kind) return optionName(option);
    }
    return "";
}

}  // namespace mixer::cli

namespace mixer {

// Only the option rows come from the table. The usage lines, the description and the paragraphs on
// backups and exit statuses are fixed text here, so an option added to the table does not appear
// in the usage lines until they are edited.
std::string helpText() {
    return "Usage: mixer-settings [--device PATH [--baud N] [--parity P] [--stop-bits N]\n"
           "                         [--rs485 | --rts up|down [--rts-delay US]]\n"
           "                       | --device tcp:HOST[:PORT]\n"
           "                       | --device rtu+tcp:HOST[:PORT]] [--unit N] [--timeout MS]\n"
           "                      [--save FILE | --diff FILE | --load FILE | --write FILE]\n"
           "                      [--backup-dir DIR | --no-backup]\n"
           "       mixer-settings --edit FILE\n"
           "       mixer-settings --device D [--device D]... --scan [--unit LIST] [--jobs N]\n"
           "       mixer-settings --list-ports | --help | --version\n"
           "Shows the settings of a six-hopper mixer in a form to edit. With --device they\n"
           "are read from the mixer's controller over Modbus and written back on Apply and\n"
           "on a confirmed factory reset; without it the form opens on the factory\n"
           "defaults and nothing is written.\n"
           "\n" +
           cli::helpRows(cli::HelpGroup::General) +
           "\n"
           "Settings files (FILE '-' is stdin or stdout; without --device the factory\n"
           "defaults stand in for the unit):\n" +
           cli::helpRows(cli::HelpGroup::Files) +
           "Before each write the unit's values are backed up, and settings that did not\n"
           "reach it (or a changed form left by Quit) are kept, under\n"
           "$XDG_STATE_HOME/mixer-settings, ~/.local/state/mixer-settings when\n"
           "XDG_STATE_HOME is unset (backups/, unsent/).\n"
           "\n"
           "Exit status: 0 done, 1 after a fault was shown or a save failed, 2 when the\n"
           "terminal cannot be used, the command line is wrong or a settings file is bad.\n"
           "With --diff: 0 the same, 1 they differ, 2 any trouble. With --scan: 0 the scan\n"
           "ran to its end, 1 a link failed.\n";
}

}  // namespace mixer
