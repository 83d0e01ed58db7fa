// The number grammar of the numeric fields: recognising a text as a number and reading its value
// as a double, without depending on the locale.
#pragma once

#include <cstdint>
#include <string_view>

namespace mixer {

// The value of a decimal (or, with `hex`, hexadecimal) digit, or -1 for a character that is none.
inline int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

inline char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class NumberKind : std::uint8_t { None, Decimal, Hexadecimal, Infinity, NotANumber };

// The shape of a text by the grammar, found in one pass over it without allocating.
struct NumberSyntax {
    NumberKind kind = NumberKind::None;
    bool negative = false;
    // For decimal and hexadecimal numbers: the digits, point and exponent after the sign and the
    // 0x prefix; what a conversion reads once the underscores are gone.
    std::string_view body;
    bool hasUnderscores = false;
};

NumberSyntax scanNumber(std::string_view text);

// What a text reads as. A number beyond the largest finite double is out of range and reads as
// infinity with its sign; one too small to represent reads as zero and is in range.
struct NumberReading {
    NumberKind kind = NumberKind::None;
    bool outOfRange = false;
    double value = 0.0;
};

NumberReading readNumber(std::string_view text);

}  // namespace mixer
