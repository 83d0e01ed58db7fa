// The register table of the map document: where each setting lives, how a value in tenths takes
// two registers (signed 32 bits, high word first), and the factory block, word for word.
#include "sim/register_table.hpp"

#include <limits>
#include <optional>

namespace mixer::sim {

namespace {

// Eight a line, as the map document prints them.
constexpr Block FactoryBlock{
    0x4D58, 0x0001, 0x0001, 0x0020, 0x0000, 0x0023, 0x0000, 0x002D,  //
    0x0000, 0x0032, 0x0000, 0x0032, 0x0000, 0x0032, 0x0000, 0x0032,  //
    0x0000, 0x0032, 0x0000, 0x0032, 0x0000, 0x0014, 0x0000, 0x0014,  //
    0x0000, 0x0014, 0x0000, 0x0014, 0x0000, 0x0014, 0x0000, 0x0014,  //
    0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A,  //
    0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A,  //
    0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A,  //
};

// Registers 2 and 3 each take a whole word. In register 3, hopper h is bit h - 1, so
// "hopper-disabled.6=yes" sets 0x0020 and leaves the other bits as they are.
constexpr int AutoClosingAddress = 2;
constexpr int DisabledHoppersAddress = 3;

// The values held in tenths, two registers each; a per-hopper row gives hopper h the two
// registers from its first address + 2 (h - 1).
struct TenthsRow {
    std::string_view name;
    int address;
    bool perHopper;
};

// Each row's address follows from two registers per value. The global values sit at 4 and 6. Each
// per-hopper row then spans twelve registers, so stage2-threshold for hopper 3 is at 8 + 2·2 = 12
// and 13, and stage3-impulse for hopper 6 ends at 44 + 11 = 55, the last register of the block.
constexpr std::array<TenthsRow, 6> TenthsRows{{
    {"measure-time", 4, false},
    {"load-timeout", 6, false},
    {"stage2-threshold", 8, true},
    {"stage2-impulse", 20, true},
    {"stage3-threshold", 32, true},
    {"stage3-impulse", 44, true},
}};

// A value in tenths written as the form shows it: an optional minus, digits, and at most one
// digit after a point ("3.5", "-0.4", "12"); the 32-bit range of the registers.
std::optional<std::int32_t> readTenths(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // The digits build up a whole number of tenths. fractionDigits goes from -1 to 0 at the point
    // and to 1 after the single allowed digit, so a second point or a second decimal falls to the
    // else branch and fails. "3.5" gives 35 and "-0.4" gives -4.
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
            // This only stops long inputs before the 64-bit sum can overflow. The exact 32-bit
            // range is checked below, after the scaling by ten and the sign.
            if (tenths > 0x80000000LL * 10) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // A lone "-", a lone "." and empty text all end up here with no digit.
    if (!anyDigit) return std::nullopt;
    // "12" reached this point as 12 and becomes 120. "4." left fractionDigits at 0 and also
    // becomes 40.
    if (fractionDigits <= 0) tenths *= 10;
    if (negative) tenths = -tenths;
    // "-214748364.8" gives -2147483648, which fits. "214748364.8" gives 2147483648, which is one
    // too many.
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

// The signed value goes out as its two's-complement bits, high word at `address`. 35 becomes
// 0x0000, 0x0023, and -1 becomes 0xFFFF, 0xFFFF.
void putTenths(Block& block, int address, std::int32_t tenths) {
    const auto bits = static_cast<std::uint32_t>(tenths);
    block[static_cast<std::size_t>(address)] = static_cast<std::uint16_t>(bits >> 16);
    block[static_cast<std::size_t>(address) + 1] = static_cast<std::uint16_t>(bits & 0xFFFF);
}

// This turns readInteger's out-parameter form into an optional for applySetting's checks.
std::optional<long> integer(std::string_view text, long least, long most) {
    long value = 0;
    if (!readInteger(text, least, most, value)) return std::nullopt;
    return value;
}

}  // namespace

Block factoryBlock() {
    return FactoryBlock;
}

bool readInteger(std::string_view text, long least, long most, long& result) {
    bool negative = false;
    // The minus comes before any 0x, so "-0x10" reads as -16.
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    // Only text longer than "0x" switches base. "0x" alone stays decimal and then fails on the
    // 'x', since non-digits map to 99, which exceeds every base.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    long value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : 99;
        if (digit >= base) return false;
        value = value * base + digit;
        // The bound is checked after each digit, so the value never exceeds 0xFFFFFFFF times the
        // base before the test stops it.
        if (value > 0xFFFFFFFFL) return false;  // far beyond every range asked for
    }
    if (negative) value = -value;
    if (value < least || value > most) return false;
    result = value;
    return true;
}

Error applySetting(Block& block, std::string_view assignment) {
    const auto bad = [](std::string_view what) { return Error::fault(std::string(what)); };
    // The field is everything before the first '='. The value keeps any later '=' and is rejected
    // by the parsers below.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) return bad("expected FIELD=VALUE");
    std::string_view field = assignment.substr(0, equals);
    const std::string_view value = assignment.substr(equals + 1);

    // An index after a dot: the hopper of a per-hopper field, the address of a register.
    std::optional<long> index;
    // An index accepts 0 to 9999 here. Each field then narrows it: registers 0–55, hoppers 1–6.
    const std::size_t dot = field.find('.');
    if (dot != std::string_view::npos) {
        index = integer(field.substr(dot + 1), 0, 9999);
        if (!index) return bad("the part after the dot is not a number");
        field = field.substr(0, dot);
    }

    if (field == "reg") {
        if (!index || *index > BlockSize - 1) return bad("expected reg.N, N 0-55");
        const std::optional<long> word = integer(value, 0, 0xFFFF);
        if (!word) return bad("a register holds 0 to 65535 (0xFFFF)");
        block[static_cast<std::size_t>(*index)] = static_cast<std::uint16_t>(*word);
        return {};
    }
    if (field == "auto-closing" || field == "disabled-hoppers") {
        if (index) return bad("this field has no hoppers");
        std::optional<long> word = integer(value, 0, 0xFFFF);
        // Only auto-closing also takes yes or no, and only when the value is not a number. "1" and
        // "0" already parsed as numbers above and give the same words.
        if (!word && field == "auto-closing") {
            if (const std::optional<bool> on = readYesNo(value)) word = *on ? 1 : 0;
        }
        if (!word) return bad("expected a register value, 0 to 65535");
        block[field == "auto-closing" ? AutoClosingAddress : DisabledHoppersAddress] =
            static_cast<std::uint16_t>(*word);
        return {};
    }
    if (field == "hopper-disabled") {
        if (!index || *index < 1 || *index > Hoppers) return bad("expected a hopper 1-6");
        const std::optional<bool> disabled = readYesNo(value);
        if (!disabled) return bad("expected yes or no");
        const auto bit = static_cast<std::uint16_t>(1u << (*index - 1));
        std::uint16_t& mask = block[DisabledHoppersAddress];
        mask = static_cast<std::uint16_t>(*disabled ? mask | bit : mask & ~bit);
        return {};
    }
    // A field is matched against each tenths row by name. Anything matching none of them, or the
    // fields above, reaches "unknown field".
    for (const TenthsRow& row : TenthsRows) {
        if (field != row.name) continue;
        const std::optional<std::int32_t> tenths = readTenths(value);
        if (!tenths) {
            return bad("expected a number with at most one decimal, -214748364.8 to 214748364.7");
        }
        if (!row.perHopper) {
            if (index) return bad("this field has no hoppers");
            putTenths(block, row.address, *tenths);
            return {};
        }
        // Without an index, the value goes to all six hoppers. "stage2-impulse=2" writes 20 at
        // registers 20, 22, 24, 26, 28 and 30, with each high word at 0.
        if (index && (*index < 1 || *index > Hoppers)) return bad("expected a hopper 1-6");
        for (int hopper = 1; hopper <= Hoppers; ++hopper) {
            if (!index || *index == hopper)
                putTenths(block, row.address + 2 * (hopper - 1), *tenths);
        }
        return {};
    }
    return bad("unknown field");
}

}  // namespace mixer::sim
