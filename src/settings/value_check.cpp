// The exact reading of a numeric field's text: its digits taken as an integer and the place of
// the point in tenths, so that no rounding to a double can make a value look like whole tenths.
#include "settings/value_check.hpp"

#include <span>
#include <vector>

#include "settings/fields.hpp"
#include "settings/number_grammar.hpp"

namespace mixer {

namespace {

// Far beyond the controller's range in tenths, and far from overflowing a step of the reading.
constexpr std::uint64_t TenthsCeiling = std::uint64_t{1} << 44;
// Exponents beyond any double's, where their sums with a count of digits cannot overflow.
constexpr std::int64_t ExponentCeiling = std::int64_t{1} << 40;

// A magnitude in tenths: the whole count (at most TenthsCeiling) and whether a part of a tenth is
// left over.
struct Tenths {
    std::uint64_t whole = 0;
    bool fraction = false;
};

// The integer of `digits` (most significant first) in `base`, times base^shift.
Tenths scaled(std::span<const std::uint8_t> digits, unsigned base, std::int64_t shift) {
    while (!digits.empty() && digits.front() == 0) digits = digits.subspan(1);
    if (digits.empty()) return {};
    const std::int64_t count = static_cast<std::int64_t>(digits.size());
    const std::int64_t wholeDigits = count + shift;
    if (wholeDigits <= 0) return {0, true};
    Tenths result;
    // The first digit is not zero, so the ceiling is reached within a few dozen steps.
    for (std::int64_t i = 0; i < wholeDigits && result.whole < TenthsCeiling; ++i) {
        const std::uint64_t digit = i < count ? digits[static_cast<std::size_t>(i)] : 0;
        result.whole = result.whole * base + digit;
    }
    if (result.whole >= TenthsCeiling) return {TenthsCeiling, false};
    for (std::int64_t i = wholeDigits; i < count && !result.fraction; ++i)
        result.fraction = digits[static_cast<std::size_t>(i)] != 0;
    return result;
}

int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(c | 0x20);
    if (hex && lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// The parts of a text the grammar reads as a decimal or hexadecimal number.
struct NumberParts {
    bool negative = false;
    std::vector<std::uint8_t> digits;  // of the mantissa, the point and underscores left out
    std::int64_t fractionDigits = 0;   // of those, after the point
    std::int64_t exponent = 0;         // clamped to ±ExponentCeiling
};

NumberParts partsOf(std::string_view text, bool hex) {
    NumberParts parts;
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') parts.negative = text[i++] == '-';
    if (hex) i += 2;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') continue;
        if (c == '.') {
            point = true;
            continue;
        }
        const int value = digitValue(c, hex);
        if (value < 0) break;
        parts.digits.push_back(static_cast<std::uint8_t>(value));
        if (point) ++parts.fractionDigits;
    }
    if (i == text.size()) return parts;
    bool negativeExponent = false;
    if (++i < text.size() && (text[i] == '+' || text[i] == '-'))
        negativeExponent = text[i++] == '-';
    for (; i < text.size(); ++i) {
        if (text[i] == '_') continue;
        if (parts.exponent < ExponentCeiling)
            parts.exponent = parts.exponent * 10 + (text[i] - '0');
    }
    if (parts.exponent > ExponentCeiling) parts.exponent = ExponentCeiling;
    if (negativeExponent) parts.exponent = -parts.exponent;
    return parts;
}

// Ten times a decimal number: its digits with the point moved one place further right.
Tenths decimalTenths(const NumberParts& parts) {
    return scaled(parts.digits, 10, parts.exponent - parts.fractionDigits + 1);
}

// Ten times a hexadecimal number, 5 × mantissa × 2^(exponent + 1 - 4 × fraction digits): the
// mantissa times five in hexadecimal digits, then spelled out in bits.
Tenths hexadecimalTenths(const NumberParts& parts) {
    std::vector<std::uint8_t> fivefold(parts.digits.size() + 1);
    unsigned carry = 0;
    for (std::size_t i = parts.digits.size(); i-- > 0;) {
        const unsigned product = parts.digits[i] * 5u + carry;
        fivefold[i + 1] = static_cast<std::uint8_t>(product % 16);
        carry = product / 16;
    }
    fivefold[0] = static_cast<std::uint8_t>(carry);
    std::vector<std::uint8_t> bits;
    bits.reserve(4 * fivefold.size());
    for (const std::uint8_t digit : fivefold) {
        for (int bit = 3; bit >= 0; --bit)
            bits.push_back(static_cast<std::uint8_t>(digit >> bit & 1));
    }
    return scaled(bits, 2, parts.exponent + 1 - 4 * parts.fractionDigits);
}

bool beyondRange(Tenths magnitude, bool negative) {
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-LeastTenths)
                                         : static_cast<std::uint64_t>(GreatestTenths);
    return magnitude.whole > limit || (magnitude.whole == limit && magnitude.fraction);
}

}  // namespace

ValueTextReading readValueText(std::string_view text) {
    if (text.empty()) return {ValueTextProblem::Empty};
    const NumberReading reading = readNumber(text);
    const bool hex = reading.kind == NumberKind::Hexadecimal;
    if (reading.kind != NumberKind::Decimal && !hex) return {ValueTextProblem::NotANumber};
    if (reading.outOfRange) return {ValueTextProblem::BeyondRange};

    const NumberParts parts = partsOf(text, hex);
    const Tenths magnitude = hex ? hexadecimalTenths(parts) : decimalTenths(parts);
    if (beyondRange(magnitude, parts.negative)) return {ValueTextProblem::BeyondRange};
    if (magnitude.fraction) return {ValueTextProblem::MoreThanOneDecimal};
    const auto tenths = static_cast<std::int64_t>(magnitude.whole);
    return {ValueTextProblem::None, parts.negative ? -tenths : tenths};
}

std::string valueTextProblem(std::string_view name, std::string_view text) {
    const std::string named = std::string(name) + ": " + quotedText(text);
    switch (readValueText(text).problem) {
        case ValueTextProblem::None:
            return {};
        case ValueTextProblem::Empty:
            return std::string(name) + " is empty";
        case ValueTextProblem::NotANumber:
            return named + " is not a number";
        case ValueTextProblem::MoreThanOneDecimal:
            return named + " has more than one decimal; the unit keeps tenths";
        case ValueTextProblem::BeyondRange:
            return named + " is beyond the controller's range, " + controllerRangeText();
    }
    return {};
}

}  // namespace mixer
