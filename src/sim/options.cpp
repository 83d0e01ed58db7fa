// Reading the simulator's command line with getopt_long, and the --set assignments that choose
// the registers it starts on.
#include "sim/options.hpp"

#include <getopt.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace mixer::sim {

const char* const UsageText =
    "Usage: mixer-controller-sim (--tcp HOST:PORT | --pty | --serial PATH) [--unit N]\n"
    "                            [--set FIELD=VALUE]... [--dump FILE]\n"
    "                            [--silent] [--delay MS] [--exception N] [--bad-crc]\n"
    "                            [--ignore-writes] [--fail-first N] [--lose-write-answer]\n"
    "                            [--map-id N] [--map-version N]\n"
    "                            [--baud N] [--parity even|odd|none] [--stop-bits 1|2]\n"
    "A mixer controller on Modbus: serves the settings registers 0-55, one request at a\n"
    "time, until SIGTERM or SIGINT, and prints the device to connect to on stdout.\n"
    "\n"
    "  --tcp HOST:PORT    Modbus TCP on HOST (IPv6 in brackets); port 0 takes a free one\n"
    "  --pty              Modbus RTU on a new pseudo-terminal; clients use --parity none\n"
    "  --serial PATH      Modbus RTU on a serial port (19200 8E1 unless told otherwise)\n"
    "  --unit N           unit address, 1-247 (default 1)\n"
    "  --set FIELD=VALUE  start value: measure-time, load-timeout, auto-closing,\n"
    "                     stage2-threshold[.H], stage2-impulse[.H], stage3-threshold[.H],\n"
    "                     stage3-impulse[.H], hopper-disabled.H=yes|no, disabled-hoppers,\n"
    "                     reg.N (H a hopper 1-6, N an address 0-55)\n"
    "  --dump FILE        rewrite FILE after every request: registers, write requests and\n"
    "                     the count of all requests\n"
    "  --silent           never answer\n"
    "  --delay MS         wait MS milliseconds before each answer\n"
    "  --exception N      answer every request with exception N (1-255)\n"
    "  --bad-crc          send every answer with a damaged CRC (RTU only)\n"
    "  --ignore-writes    acknowledge writes but keep the registers as they are\n"
    "  --fail-first N     leave the first N requests (over all connections) unanswered\n"
    "                     and not carried out, then answer as usual\n"
    "  --lose-write-answer  carry out every write but never answer it\n"
    "  --map-id N         register 0 (default 0x4D58)\n"
    "  --map-version N    register 1 (default 1)\n"
    "  --help, --version  print this text or the version and exit\n";

namespace {

// A whole number in decimal or, after 0x, hexadecimal, within [least, most].
std::optional<long> readInteger(std::string_view text, long least, long most) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    long value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : 99;
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFL) return std::nullopt;  // far beyond every range asked for
    }
    if (negative) value = -value;
    if (value < least || value > most) return std::nullopt;
    return value;
}

// A value in tenths written as the form shows it: an optional minus, digits, and at most one
// digit after a point ("3.5", "-0.4", "12"); the 32-bit range of the registers.
std::optional<std::int32_t> readTenths(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    std::int64_t tenths = 0;
    int fractionDigits = -1;  // -1 before the point
    bool anyDigit = false;
    for (const char c : text) {
        if (c == '.' && fractionDigits < 0) {
            fractionDigits = 0;
        } else if (c >= '0' && c <= '9' && fractionDigits < 1) {
            tenths = tenths * 10 + (c - '0');
            if (fractionDigits == 0) fractionDigits = 1;
            anyDigit = true;
            if (tenths > 0x80000000LL * 10) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!anyDigit) return std::nullopt;
    if (fractionDigits <= 0) tenths *= 10;
    if (negative) tenths = -tenths;
    if (tenths < std::numeric_limits<std::int32_t>::min() ||
        tenths > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(tenths);
}

std::optional<bool> readYesNo(std::string_view text) {
    if (text == "yes" || text == "1") return true;
    if (text == "no" || text == "0") return false;
    return std::nullopt;
}

void putValue(device::Registers& registers, int address, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    registers[static_cast<std::size_t>(address)] = static_cast<std::uint16_t>(bits >> 16);
    registers[static_cast<std::size_t>(address) + 1] = static_cast<std::uint16_t>(bits & 0xFFFF);
}

struct ValueName {
    std::string_view name;
    int address;  // of the value, or of hopper 1's value in a per-hopper row
    bool perHopper;
};

constexpr std::array<ValueName, 6> ValueNames{{
    {"measure-time", 4, false},
    {"load-timeout", 6, false},
    {"stage2-threshold", 8, true},
    {"stage2-impulse", 20, true},
    {"stage3-threshold", 32, true},
    {"stage3-impulse", 44, true},
}};

}  // namespace

Error applySetting(device::Registers& registers, const std::string& assignment) {
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        return Error::fault("--set " + assignment + ": expected FIELD=VALUE");
    }
    const std::string_view whole(assignment);
    std::string_view field = whole.substr(0, equals);
    const std::string_view value = whole.substr(equals + 1);
    const auto bad = [&](const std::string& what) {
        return Error::fault("--set " + assignment + ": " + what);
    };

    // An index after a dot: the hopper of a per-hopper field, the address of a register.
    std::optional<long> index;
    const std::size_t dot = field.find('.');
    if (dot != std::string_view::npos) {
        index = readInteger(field.substr(dot + 1), 0, 9999);
        if (!index) return bad("the part after the dot is not a number");
        field = field.substr(0, dot);
    }

    if (field == "reg") {
        if (!index || *index > device::RegisterCount - 1) return bad("expected reg.N, N 0-55");
        const std::optional<long> word = readInteger(value, 0, 0xFFFF);
        if (!word) return bad("a register holds 0 to 65535 (0xFFFF)");
        registers[static_cast<std::size_t>(*index)] = static_cast<std::uint16_t>(*word);
        return {};
    }
    if (field == "auto-closing" || field == "disabled-hoppers") {
        if (index) return bad("this field has no hoppers");
        std::optional<long> word = readInteger(value, 0, 0xFFFF);
        if (!word && field == "auto-closing") {
            if (const std::optional<bool> on = readYesNo(value)) word = *on ? 1 : 0;
        }
        if (!word) return bad("expected a register value, 0 to 65535");
        registers[field == "auto-closing" ? 2 : 3] = static_cast<std::uint16_t>(*word);
        return {};
    }
    if (field == "hopper-disabled") {
        if (!index || *index < 1 || *index > HopperCount) return bad("expected a hopper 1-6");
        const std::optional<bool> disabled = readYesNo(value);
        if (!disabled) return bad("expected yes or no");
        const auto bit = static_cast<std::uint16_t>(1u << (*index - 1));
        registers[3] =
            static_cast<std::uint16_t>(*disabled ? registers[3] | bit : registers[3] & ~bit);
        return {};
    }
    for (const ValueName& name : ValueNames) {
        if (field != name.name) continue;
        const std::optional<std::int32_t> tenths = readTenths(value);
        if (!tenths) {
            return bad("expected a number with at most one decimal, -214748364.8 to 214748364.7");
        }
        if (!name.perHopper) {
            if (index) return bad("this field has no hoppers");
            putValue(registers, name.address, *tenths);
            return {};
        }
        if (index && (*index < 1 || *index > HopperCount)) return bad("expected a hopper 1-6");
        for (int hopper = 1; hopper <= HopperCount; ++hopper) {
            if (!index || *index == hopper) {
                putValue(registers, name.address + 2 * (hopper - 1), *tenths);
            }
        }
        return {};
    }
    return bad("unknown field");
}

namespace {

enum OptionCode {
    OptTcp = 256,
    OptPty,
    OptSerial,
    OptUnit,
    OptSet,
    OptDump,
    OptSilent,
    OptDelay,
    OptException,
    OptBadCrc,
    OptIgnoreWrites,
    OptFailFirst,
    OptLoseWriteAnswer,
    OptMapId,
    OptMapVersion,
    OptBaud,
    OptParity,
    OptStopBits,
    OptHelp,
    OptVersion,
};

constexpr option LongOptions[] = {
    {"tcp", required_argument, nullptr, OptTcp},
    {"pty", no_argument, nullptr, OptPty},
    {"serial", required_argument, nullptr, OptSerial},
    {"unit", required_argument, nullptr, OptUnit},
    {"set", required_argument, nullptr, OptSet},
    {"dump", required_argument, nullptr, OptDump},
    {"silent", no_argument, nullptr, OptSilent},
    {"delay", required_argument, nullptr, OptDelay},
    {"exception", required_argument, nullptr, OptException},
    {"bad-crc", no_argument, nullptr, OptBadCrc},
    {"ignore-writes", no_argument, nullptr, OptIgnoreWrites},
    {"fail-first", required_argument, nullptr, OptFailFirst},
    {"lose-write-answer", no_argument, nullptr, OptLoseWriteAnswer},
    {"map-id", required_argument, nullptr, OptMapId},
    {"map-version", required_argument, nullptr, OptMapVersion},
    {"baud", required_argument, nullptr, OptBaud},
    {"parity", required_argument, nullptr, OptParity},
    {"stop-bits", required_argument, nullptr, OptStopBits},
    {"help", no_argument, nullptr, OptHelp},
    {"version", no_argument, nullptr, OptVersion},
    {nullptr, 0, nullptr, 0},
};

// The rates termios has a constant for; anything else would silently become another rate.
constexpr long BaudRates[] = {50,      75,      110,     134,     150,     200,    300,     600,
                              1200,    1800,    2400,    4800,    9600,    19200,  38400,   57600,
                              115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                              1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// HOST:PORT with the host an IPv4 address, a name, or an IPv6 address in brackets.
bool splitHostPort(std::string_view text, std::string& host, std::string& port) {
    std::size_t colon;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        host = std::string(text.substr(1, close - 1));
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = std::string(text.substr(0, colon));
        if (host.find(':') != std::string::npos) return false;  // IPv6 without brackets
    }
    const std::string_view digits = text.substr(colon + 1);
    if (host.empty() || digits.empty() || digits.size() > 5) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    if (std::stol(std::string(digits)) > 65535) return false;
    port = std::string(digits);
    return true;
}

}  // namespace

CommandLine parseCommandLine(int argc, char* const argv[]) {
    CommandLine result;
    SimOptions& options = result.options;
    options.registers = device::encodeRegisters(factoryDefaults()).value();
    const auto usage = [&](std::string problem) {
        result.action = CommandLine::Action::Usage;
        result.problem = std::move(problem);
        return result;
    };

    int links = 0;
    bool serialOption = false;
    bool stopBitsGiven = false;
    opterr = 0;  // the problem is reported below, in one line of our own
    optind = 1;
    int code;
    while ((code = getopt_long(argc, argv, ":", LongOptions, nullptr)) != -1) {
        const std::string argument = optarg != nullptr ? optarg : "";
        const std::string name = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        const auto number = [&](long least, long most) -> std::optional<long> {
            return readInteger(argument, least, most);
        };
        switch (code) {
            case OptTcp:
                ++links;
                options.link = LinkKind::Tcp;
                if (!splitHostPort(argument, options.host, options.port)) {
                    return usage("--tcp " + argument + ": expected HOST:PORT, e.g. 127.0.0.1:0");
                }
                break;
            case OptPty:
                ++links;
                options.link = LinkKind::Pty;
                break;
            case OptSerial:
                ++links;
                options.link = LinkKind::Serial;
                options.serialPath = argument;
                if (argument.empty()) return usage("--serial needs a path");
                break;
            case OptUnit:
                if (const auto unit = number(1, 247)) {
                    options.unit = static_cast<int>(*unit);
                } else {
                    return usage("--unit " + argument + ": expected 1 to 247");
                }
                break;
            case OptSet:
                if (const Error error = applySetting(options.registers, argument); !error.empty()) {
                    return usage(error.message());
                }
                break;
            case OptDump:
                if (argument.empty()) return usage("--dump needs a file name");
                options.dumpPath = argument;
                break;
            case OptSilent:
                options.silent = true;
                break;
            case OptDelay:
                if (const auto delay = number(0, 3600000)) {
                    options.delayMs = static_cast<int>(*delay);
                } else {
                    return usage("--delay " + argument + ": expected 0 to 3600000 milliseconds");
                }
                break;
            case OptException:
                if (const auto exception = number(1, 255)) {
                    options.exception = static_cast<int>(*exception);
                } else {
                    return usage("--exception " + argument +
                                 ": expected an exception code, 1 to 255");
                }
                break;
            case OptBadCrc:
                options.badCrc = true;
                break;
            case OptIgnoreWrites:
                options.ignoreWrites = true;
                break;
            case OptFailFirst:
                if (const auto count = number(0, 1000000000)) {
                    options.failFirst = *count;
                } else {
                    return usage("--fail-first " + argument +
                                 ": expected 0 to 1000000000 requests");
                }
                break;
            case OptLoseWriteAnswer:
                options.loseWriteAnswer = true;
                break;
            case OptMapId:
            case OptMapVersion:
                if (const auto word = number(0, 0xFFFF)) {
                    options.registers[code == OptMapId ? 0 : 1] = static_cast<std::uint16_t>(*word);
                } else {
                    return usage(std::string(code == OptMapId ? "--map-id " : "--map-version ") +
                                 argument + ": expected 0 to 65535");
                }
                break;
            case OptBaud: {
                serialOption = true;
                const auto baud = number(1, 4000000);
                bool known = false;
                for (const long rate : BaudRates) known = known || (baud && *baud == rate);
                if (!known) return usage("--baud " + argument + ": not a rate the serial line has");
                options.baud = static_cast<int>(*baud);
                break;
            }
            case OptParity:
                serialOption = true;
                if (argument == "even") {
                    options.parity = 'E';
                } else if (argument == "odd") {
                    options.parity = 'O';
                } else if (argument == "none") {
                    options.parity = 'N';
                } else {
                    return usage("--parity " + argument + ": expected even, odd or none");
                }
                break;
            case OptStopBits:
                serialOption = true;
                stopBitsGiven = true;
                if (argument == "1" || argument == "2") {
                    options.stopBits = argument[0] - '0';
                } else {
                    return usage("--stop-bits " + argument + ": expected 1 or 2");
                }
                break;
            case OptHelp:
                result.action = CommandLine::Action::Help;
                return result;
            case OptVersion:
                result.action = CommandLine::Action::Version;
                return result;
            case ':':
                return usage(name + " needs a value");
            default:
                return usage("unknown option " + name);
        }
    }
    if (optind < argc) return usage(std::string("unexpected argument ") + argv[optind]);
    if (links != 1) return usage("give exactly one of --tcp, --pty and --serial");
    if (serialOption && options.link != LinkKind::Serial) {
        return usage("--baud, --parity and --stop-bits belong to --serial");
    }
    if (options.badCrc && options.link == LinkKind::Tcp) {
        return usage("--bad-crc needs an RTU line (--pty or --serial): TCP has no CRC");
    }
    // The serial-line rule: a character without parity carries a second stop bit instead.
    if (!stopBitsGiven) options.stopBits = options.parity == 'N' ? 2 : 1;
    return result;
}

}  // namespace mixer::sim
