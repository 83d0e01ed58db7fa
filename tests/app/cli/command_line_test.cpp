// The command line: a table of argument lists and what each one asks for, or the problem named.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/cli/command_line.hpp"

namespace mixer {
namespace {

using Action = CommandLine::Action;
using device::LinkOptions;
using device::SerialLine;
using device::TcpServer;

// Expected link for a serial --device. Its defaults are 19200 baud, even parity, one stop bit,
// unit 1 and 1000 ms, which is what a bare `--device PATH` must parse to. So each row states only
// the values its options change, e.g. serial("/dev/ttyUSB0", 9600, 'E', 1, 1, 1) for `--baud 9600
// --unit 1 --timeout 1`.
LinkOptions serial(std::string path, int baud = 19200, char parity = 'E', int stopBits = 1,
                   int unit = 1, int timeout = 1000) {
    // The outer braces fill endpoint, unit and timeout in that order. SerialLine's RS-485 and RTS
    // fields keep their own defaults, which is what every row without --rs485, --rts or
    // --rts-delay expects.
    return {SerialLine{std::move(path), baud, parity, stopBits}, unit, timeout};
}

LinkOptions tcp(std::string host, int port = 502, int unit = 1, int timeout = 1000) {
    return {TcpServer{std::move(host), port}, unit, timeout};
}

// Expected link for `rtu+tcp:HOST[:PORT]`. The timeout is fixed at 1000 because no gateway row
// passes --timeout, and the same default port 502 holds as for a plain TCP server.
LinkOptions gateway(std::string host, int port = 502, int unit = 1) {
    return {device::RtuTcpGateway{std::move(host), port}, unit, 1000};
}

// A serial link at the defaults whose direction is switched as `rs485`, `rts` and `delayUs` say.
LinkOptions switched(bool rs485, device::RtsMode rts, std::optional<int> delayUs = {}) {
    // Starting from serial() gives the default rate, parity and stop bits, so each direction row
    // differs from a bare --device only in the three fields set below.
    LinkOptions link = serial("/dev/ttyUSB0");
    // serial() always stores a SerialLine, so this std::get cannot throw; the reference edits the
    // alternative inside the variant in place.
    auto& line = std::get<SerialLine>(link.endpoint);
    line.rs485 = rs485;
    line.rts = rts;
    // Left empty unless a delay is passed, so `--rts up` without --rts-delay expects no delay at
    // all, which differs from the explicit 0 of the `--rts-delay 0` row.
    line.rtsDelayUs = delayUs;
    return link;
}

// One row of ValidLines: the arguments handed to parseCommandLine, the action they ask for, and
// the link they must yield, which is nullopt when no --device is given.
struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::optional<LinkOptions> link;
};

// Every row here must parse with an empty problem. The rows pin that `--opt=value` equals `--opt
// value`, that prefixes such as --dev and --un are accepted, and that `--parity none` alone
// switches to two stop bits while an explicit --stop-bits still wins.
TEST(CommandLine, ValidLines) {
    // The last rows fix the precedence among the action options whatever their order: --help beats
    // --version, which beats --list-ports. --list-ports beside --device still returns the parsed
    // link.
    const Case cases[] = {
        {{}, Action::Run, std::nullopt},
        {{"--device", "/dev/ttyUSB0"}, Action::Run, serial("/dev/ttyUSB0")},
        {{"--device=/dev/ttyS1"}, Action::Run, serial("/dev/ttyS1")},
        // two stop bits without parity, unless told otherwise
        {{"--device", "/dev/ttyUSB0", "--parity", "none"},
         Action::Run,
         serial("/dev/ttyUSB0", 19200, 'N', 2)},
        {{"--device", "/dev/ttyUSB0", "--parity", "none", "--stop-bits", "1"},
         Action::Run,
         serial("/dev/ttyUSB0", 19200, 'N', 1)},
        {{"--device", "/dev/ttyUSB0", "--parity", "odd", "--stop-bits", "2", "--baud", "115200",
          "--unit", "247", "--timeout", "60000"},
         Action::Run,
         serial("/dev/ttyUSB0", 115200, 'O', 2, 247, 60000)},
        {{"--baud", "9600", "--device", "/dev/ttyUSB0", "--unit", "1", "--timeout", "1"},
         Action::Run,
         serial("/dev/ttyUSB0", 9600, 'E', 1, 1, 1)},
        // the last of a repeated option counts
        {{"--device", "/dev/b", "--unit", "3", "--unit", "4"},
         Action::Run,
         serial("/dev/b", 19200, 'E', 1, 4)},
        {{"--device", "tcp:10.0.0.5"}, Action::Run, tcp("10.0.0.5")},
        {{"--device", "tcp:plc.example:1502", "--unit", "17"},
         Action::Run,
         tcp("plc.example", 1502, 17)},
        {{"--device", "tcp:[::1]:1502"}, Action::Run, tcp("::1", 1502)},
        {{"--device", "tcp:[fe80::1]", "--timeout", "250"},
         Action::Run,
         tcp("fe80::1", 502, 1, 250)},
        {{"--dev", "tcp:h:1", "--un", "2"}, Action::Run, tcp("h", 1, 2)},  // GNU abbreviations
        {{"--device", "rtu+tcp:10.0.0.7"}, Action::Run, gateway("10.0.0.7")},
        {{"--device", "rtu+tcp:gw.example:4001", "--unit", "9"},
         Action::Run,
         gateway("gw.example", 4001, 9)},
        {{"--device", "rtu+tcp:[::1]:1502"}, Action::Run, gateway("::1", 1502)},
        {{"--device", "/dev/ttyUSB0", "--rs485"},
         Action::Run,
         switched(true, device::RtsMode::None)},
        {{"--rts", "up", "--device", "/dev/ttyUSB0"},
         Action::Run,
         switched(false, device::RtsMode::Up)},
        {{"--device", "/dev/ttyUSB0", "--rts", "down", "--rts-delay", "0"},
         Action::Run,
         switched(false, device::RtsMode::Down, 0)},
        {{"--device", "/dev/ttyUSB0", "--rts-delay", "1000000", "--rts", "up"},
         Action::Run,
         switched(false, device::RtsMode::Up, 1000000)},
        {{"--help"}, Action::Help, std::nullopt},
        {{"--version"}, Action::Version, std::nullopt},
        {{"--list-ports"}, Action::ListPorts, std::nullopt},
        {{"--list-ports", "--version", "--help"}, Action::Help, std::nullopt},
        {{"--list-ports", "--version"}, Action::Version, std::nullopt},
        {{"--device", "/dev/ttyUSB0", "--list-ports"}, Action::ListPorts, serial("/dev/ttyUSB0")},
    };
    // Each row is parsed on its own, so no case depends on the ones before it.
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        std::string shown;
        // Joins the arguments with a trailing space each, so a failure reads, for example, "--dev
        // tcp:h:1 --un 2 -> " followed by the problem the parser named.
        for (const auto& a : c.arguments) shown += a + " ";
        // The problem is printed beside the action, so a row that fell into Action::Usage shows
        // why.
        EXPECT_EQ(line.action, c.action) << shown << "-> " << line.problem;
        EXPECT_EQ(line.link, c.link) << shown;
        // A valid line must leave problem empty; UsageErrorsNameTheProblem checks the other
        // pairing, Action::Usage with a non-empty text.
        EXPECT_EQ(line.problem, "") << shown;
    }
}

// Each settings-file command with and without a device, and where the backups go.
TEST(CommandLine, FileCommands) {
    using Kind = FileCommand::Kind;
    // Each row pairs its arguments with the settings-file command, the backup choice and the
    // presence of a link they must give. A default {} file or backup is what a line without such
    // options yields.
    const struct {
        std::vector<std::string> arguments;
        FileCommand file;
        // From the rows, the first field is true only for --no-backup, and the second holds the
        // --backup-dir folder, as {false, "/b"} for `--backup-dir /b`.
        BackupChoice backup;
        // Only the presence of a link is checked. --save, --diff, --load and --edit all parse
        // without --device, while --write without it is a usage error in the next test.
        bool device;
    } cases[] = {
        {{}, {}, {}, false},
        {{"--save", "unit3.settings"}, {Kind::Save, "unit3.settings"}, {}, false},
        {{"--device", "tcp:h", "--save", "-"}, {Kind::Save, "-"}, {}, true},
        {{"--diff=a b", "--device", "tcp:h"}, {Kind::Diff, "a b"}, {}, true},
        {{"--diff", "-"}, {Kind::Diff, "-"}, {}, false},
        {{"--load", "f"}, {Kind::Load, "f"}, {}, false},
        {{"--device", "tcp:h", "--load", "f", "--no-backup"},
         {Kind::Load, "f"},
         {true, std::nullopt},
         true},
        {{"--device", "tcp:h", "--write", "f", "--backup-dir", "/b"},
         {Kind::Write, "f"},
         {false, "/b"},
         true},
        {{"--device", "tcp:h", "--backup-dir", "b"}, {}, {false, "b"}, true},
        {{"--edit", "new.settings"}, {Kind::Edit, "new.settings"}, {}, false},
        {{"--edit", "f", "--help"}, {Kind::Edit, "f"}, {}, false},
    };
    // The "--diff=a b" row shows that the value after '=' is kept whole, space included. The
    // `--edit f --help` row shows that --help neither clears the file command nor raises a
    // problem.
    for (const auto& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        EXPECT_EQ(line.problem, "") << shown;
        EXPECT_EQ(line.file, c.file) << shown;
        // --backup-dir with no file command still records the folder, as the `--device tcp:h
        // --backup-dir b` row expects {false, "b"}.
        EXPECT_EQ(line.backup, c.backup) << shown;
        EXPECT_EQ(line.link.has_value(), c.device) << shown;
    }
}

// Each row must end in Action::Usage with exactly this text. Rows show that -h is not a short form
// of --help, and that a missing --device is reported even when --help follows. Of two clashing
// options, the one given first is named first, as in `--rs485 --rts up` against `--rts up
// --rs485`.
TEST(CommandLine, UsageErrorsNameTheProblem) {
    // Echoed arguments have control and non-ASCII bytes written as \xHH in capital hex and each
    // backslash doubled. So "two\nlines\x1b" is shown as 'two\x0Alines\x1B', and a newline or
    // escape byte in an argument cannot reach the terminal raw.
    const struct {
        // Numbers are read strictly: ' 5' and '+5' fail for --unit, and an empty --timeout fails.
        // A --baud too large for any integer gets the same not-a-rate message as 0 or 19201.
        std::vector<std::string> arguments;
        // The gateway rows show that a serial option beside rtu+tcp gets an extra reason, that the
        // gateway sets its line itself, which a plain tcp: device does not get.
        const char* problem;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-h"}, "unknown option '-h'"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--device", "/dev/ttyUSB0", "extra"}, "unexpected argument 'extra'"},
        {{"two\nlines\x1b"}, "unexpected argument 'two\\x0Alines\\x1B'"},
        {{"a\\b\xc3\xa9"}, "unexpected argument 'a\\\\b\\xC3\\xA9'"},
        {{"--device"}, "--device needs a value"},
        {{"--device="},
         "--device needs a serial port path, tcp:HOST[:PORT] or rtu+tcp:HOST[:PORT]"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--device", "/dev/ttyUSB0", "--baud", "0"},
         "--baud '0': not a serial rate (such as 9600, 19200, 38400, 57600, 115200)"},
        {{"--device", "/dev/ttyUSB0", "--baud", "19201"},
         "--baud '19201': not a serial rate (such as 9600, 19200, 38400, 57600, 115200)"},
        {{"--device", "/dev/ttyUSB0", "--baud", "-9600"},
         "--baud '-9600': not a serial rate (such as 9600, 19200, 38400, 57600, 115200)"},
        {{"--device", "/dev/ttyUSB0", "--baud", "99999999999999999999"},
         "--baud '99999999999999999999': not a serial rate (such as 9600, 19200, 38400, 57600, "
         "115200)"},
        {{"--device", "/dev/ttyUSB0", "--parity", "mark"},
         "--parity 'mark': expected even, odd or none"},
        {{"--device", "/dev/ttyUSB0", "--stop-bits", "3"}, "--stop-bits '3': expected 1 or 2"},
        {{"--device", "/dev/ttyUSB0", "--unit", "300"},
         "--unit '300': expected a number from 1 to 247"},
        {{"--device", "/dev/ttyUSB0", "--unit", "0"},
         "--unit '0': expected a number from 1 to 247"},
        {{"--device", "/dev/ttyUSB0", "--unit", " 5"},
         "--unit ' 5': expected a number from 1 to 247"},
        {{"--device", "/dev/ttyUSB0", "--unit", "+5"},
         "--unit '+5': expected a number from 1 to 247"},
        {{"--device", "/dev/ttyUSB0", "--timeout", "0"},
         "--timeout '0': expected a number from 1 to 60000"},
        {{"--device", "/dev/ttyUSB0", "--timeout", "60001"},
         "--timeout '60001': expected a number from 1 to 60000"},
        {{"--device", "/dev/ttyUSB0", "--timeout", ""},
         "--timeout '': expected a number from 1 to 60000"},
        {{"--baud", "9600"}, "--baud needs --device"},
        {{"--unit", "2", "--parity", "odd"}, "--unit needs --device"},
        {{"--timeout", "5", "--help"}, "--timeout needs --device"},
        {{"--device", "tcp:h", "--baud", "9600"}, "--baud is for a serial port, not 'tcp:h'"},
        {{"--device", "tcp:h", "--stop-bits", "2"},
         "--stop-bits is for a serial port, not 'tcp:h'"},
        {{"--device", "tcp:"}, "--device 'tcp:': no host name or address"},
        {{"--device", "tcp::502"}, "--device 'tcp::502': no host name or address"},
        {{"--device", "tcp:h:"}, "--device 'tcp:h:': no port after ':'"},
        {{"--device", "tcp:h:0"}, "--device 'tcp:h:0': the port is a number from 1 to 65535"},
        {{"--device", "tcp:h:65536"},
         "--device 'tcp:h:65536': the port is a number from 1 to 65535"},
        {{"--device", "tcp:h:http"}, "--device 'tcp:h:http': the port is a number from 1 to 65535"},
        {{"--device", "tcp:::1"},
         "--device 'tcp:::1': an IPv6 address goes in brackets, as tcp:[::1]:502"},
        {{"--device", "tcp:[::1"}, "--device 'tcp:[::1': missing ']' after the IPv6 address"},
        {{"--device", "tcp:[::1]502"}, "--device 'tcp:[::1]502': expected ':PORT' after ']'"},
        {{"--device", "tcp:[]:502"}, "--device 'tcp:[]:502': no host name or address"},
        {{"--device", "tcp:[[::1]"},
         "--device 'tcp:[[::1]': a host name or address holds no '[' or ']'"},
        {{"--device", "tcp:a]"}, "--device 'tcp:a]': a host name or address holds no '[' or ']'"},
        // a gateway: its address as a server's, and no serial option, since it sets its line
        {{"--device", "rtu+tcp:"}, "--device 'rtu+tcp:': no host name or address"},
        {{"--device", "rtu+tcp:h:65536"},
         "--device 'rtu+tcp:h:65536': the port is a number from 1 to 65535"},
        {{"--device", "rtu+tcp:fe80::1"},
         "--device 'rtu+tcp:fe80::1': an IPv6 address goes in brackets, as rtu+tcp:[::1]:502"},
        {{"--device", "rtu+tcp:h", "--baud", "9600"},
         "--baud is for a serial port, not 'rtu+tcp:h': the gateway sets its serial line itself"},
        {{"--parity", "odd", "--device", "rtu+tcp:h"},
         "--parity is for a serial port, not 'rtu+tcp:h': the gateway sets its serial line itself"},
        {{"--device", "rtu+tcp:h", "--rts", "up"},
         "--rts is for a serial port, not 'rtu+tcp:h': the gateway sets its serial line itself"},
        {{"--device", "tcp:h", "--rs485"}, "--rs485 is for a serial port, not 'tcp:h'"},
        {{"--device", "tcp:h", "--rts", "down", "--rts-delay", "5"},
         "--rts is for a serial port, not 'tcp:h'"},
        // the direction of an RS-485 line: one way of switching it, the delay only with RTS
        {{"--rs485"}, "--rs485 needs --device"},
        {{"--device", "/dev/ttyUSB0", "--rs485", "--rts", "up"},
         "--rs485 and --rts cannot be used together"},
        {{"--device", "/dev/ttyUSB0", "--rts", "up", "--rs485"},
         "--rts and --rs485 cannot be used together"},
        {{"--device", "/dev/ttyUSB0", "--rts-delay", "500"}, "--rts-delay needs --rts"},
        {{"--device", "/dev/ttyUSB0", "--rs485", "--rts-delay", "500"}, "--rts-delay needs --rts"},
        {{"--device", "/dev/ttyUSB0", "--rts", "high"}, "--rts 'high': expected up or down"},
        {{"--device", "/dev/ttyUSB0", "--rts"}, "--rts needs a value"},
        {{"--device", "/dev/ttyUSB0", "--rs485=yes"}, "--rs485 takes no value"},
        {{"--device", "/dev/ttyUSB0", "--rts", "up", "--rts-delay", "1000001"},
         "--rts-delay '1000001': expected a number from 0 to 1000000"},
        {{"--device", "/dev/ttyUSB0", "--rts", "up", "--rts-delay", "-1"},
         "--rts-delay '-1': expected a number from 0 to 1000000"},
        // settings files
        {{"--save"}, "--save needs a value"},
        {{"--save="}, "--save needs a file name"},
        {{"--save", "a", "--diff", "b"}, "--save and --diff cannot be used together"},
        {{"--load", "a", "--edit", "b"}, "--load and --edit cannot be used together"},
        {{"--device", "tcp:h", "--write", "a", "--write", "b"}, "--write is given twice"},
        {{"--write", "a"}, "--write needs --device"},
        {{"--edit", "a", "--device", "tcp:h"}, "--edit edits a file alone and takes no --device"},
        {{"--edit", "-"}, "--edit needs a file to write back to, not '-'"},
        {{"--no-backup"}, "--no-backup needs --device"},
        {{"--backup-dir", "b", "--edit", "f"}, "--backup-dir needs --device"},
        {{"--device", "tcp:h", "--backup-dir="}, "--backup-dir needs a folder"},
        {{"--device", "tcp:h", "--backup-dir", "b", "--no-backup"},
         "--backup-dir and --no-backup cannot be used together"},
        {{"--device", "tcp:h", "--no-backup", "--save", "f"},
         "--no-backup is for writes to a unit; --save writes nothing to it"},
        {{"--device", "tcp:h", "--diff", "f", "--backup-dir", "b"},
         "--backup-dir is for writes to a unit; --diff writes nothing to it"},
        {{"--baud", "9600", "--edit", "f"}, "--baud needs --device"},
    };
    // Every row gets a fresh parse, and only the action and the problem text are compared.
    for (const auto& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        std::string shown;
        // Each argument is quoted, so the empty value in `--timeout ''` and values holding spaces
        // or control bytes stay visible in a failure.
        for (const auto& a : c.arguments) shown += "'" + a + "' ";
        EXPECT_EQ(line.action, Action::Usage) << shown;
        EXPECT_EQ(line.problem, c.problem) << shown;
    }
}

// The help must mention each option. Entries with a value name, such as "--rts up|down" or "--jobs
// N", pin the exact way the option is written there, not just its name.
TEST(CommandLine, EveryOptionIsInTheHelp) {
    const std::string help = helpText();
    for (const char* option : {"--device PATH",
                               "--device tcp:HOST[:PORT]",
                               "--device rtu+tcp:HOST[:PORT]",
                               "--rs485",
                               "--rts up|down",
                               "--rts-delay US",
                               "--baud",
                               "--parity",
                               "--stop-bits",
                               "--unit",
                               "--timeout",
                               "--list-ports",
                               "--help",
                               "--version",
                               "--save FILE",
                               "--diff FILE",
                               "--load FILE",
                               "--write FILE",
                               "--edit FILE",
                               "--backup-dir DIR",
                               "--no-backup",
                               "--scan",
                               "--unit LIST",
                               "--jobs N"}) {
        // find is a plain substring search, so "--unit" is also met by "--unit LIST"; the separate
        // "--unit LIST" entry is what requires the list form to appear.
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // Where the records go when XDG_STATE_HOME names no folder.
    EXPECT_NE(help.find("~/.local/state/mixer-settings when\nXDG_STATE_HOME is unset"),
              std::string::npos)
        << help;
    // The state-folder phrase above is matched with its '\n', so the help must wrap right after
    // "when". Every help line must then fit 80 columns, and since size() counts bytes, a line with
    // multi-byte characters is held to 80 bytes.
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace mixer
