// Recogniser of the number grammar and the conversion of a recognised text to a double. The value
// comes from std::from_chars, which rounds correctly and ignores the locale.
#include "settings/number_syntax.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

namespace mixer {

namespace {

// The recogniser runs at every keystroke over the whole field, which may hold a pasted text of a
// hundred thousand characters: it walks the text once, by pointer, and never allocates. Plain
// locals and inline digit tests keep it quick in unoptimised, sanitised builds too.

// Digit counts and exponents are clamped here: far beyond any double's exponent, and far enough
// from the int64 limits that the order-of-magnitude arithmetic cannot overflow.
constexpr std::int64_t MagnitudeLimit = std::int64_t{1} << 48;

// The longest body whose underscores are removed into a buffer on the stack instead of the heap.
constexpr std::size_t StackBodyLimit = 128;

bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
    if (text.size() != lowerWord.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lowerAscii(text[i]) != lowerWord[i]) return false;
    }
    return true;
}

// Digits, with one point among them where allowed, from `begin` up to the first character that
// cannot continue them.
struct DigitRun {
    bool valid = false;  // at least one digit, and every underscore between two digits
    bool hasUnderscores = false;
    const char* end = nullptr;
};

DigitRun scanDigitRun(const char* begin, const char* end, bool hex, bool pointAllowed) {
    DigitRun run;
    bool anyDigit = false;
    bool seenPoint = !pointAllowed;
    const char* p = begin;
    for (; p != end; ++p) {
        const char c = *p;
        if ((c >= '0' && c <= '9') || (hex && digitValue(c, true) >= 0)) {
            anyDigit = true;
        } else if (c == '_') {
            const bool afterDigit = p != begin && digitValue(p[-1], hex) >= 0;
            const bool beforeDigit = p + 1 != end && digitValue(p[1], hex) >= 0;
            if (!afterDigit || !beforeDigit) return run;
            run.hasUnderscores = true;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    run.valid = anyDigit;
    run.end = p;
    return run;
}

NumberSyntax scanBody(const char* begin, const char* end, bool negative, bool hex) {
    const char* p = begin;
    bool hasUnderscores = false;
    // Only a hexadecimal mantissa may open with an underscore, right after its prefix.
    if (hex && p != end && *p == '_') {
        hasUnderscores = true;
        ++p;
    }
    const DigitRun mantissa = scanDigitRun(p, end, hex, true);
    if (!mantissa.valid) return {};
    p = mantissa.end;
    const bool hasExponent = p != end && lowerAscii(*p) == (hex ? 'p' : 'e');
    if (hex && !hasExponent) return {};
    DigitRun exponent;
    if (hasExponent) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        exponent = scanDigitRun(p, end, false, false);
        if (!exponent.valid) return {};
        p = exponent.end;
    }
    if (p != end) return {};

    NumberSyntax syntax;
    syntax.kind = hex ? NumberKind::Hexadecimal : NumberKind::Decimal;
    syntax.negative = negative;
    syntax.body = std::string_view(begin, static_cast<std::size_t>(end - begin));
    syntax.hasUnderscores = hasUnderscores || mantissa.hasUnderscores || exponent.hasUnderscores;
    return syntax;
}

NumberSyntax scanWord(std::string_view word, bool hasSign, bool negative) {
    NumberSyntax syntax;
    if (equalsIgnoringCase(word, "inf") || equalsIgnoringCase(word, "infinity")) {
        syntax.kind = NumberKind::Infinity;
        syntax.negative = negative;
    } else if (!hasSign && equalsIgnoringCase(word, "nan")) {
        syntax.kind = NumberKind::NotANumber;
    }
    return syntax;
}

std::int64_t boundedCount(std::size_t count) {
    return static_cast<std::int64_t>(std::min<std::size_t>(count, MagnitudeLimit));
}

// Whether a body that the grammar accepts has a magnitude of at least 1. Needed only when a
// conversion leaves the double range, to tell an overflow from an underflow, so it takes a second
// pass rather than slowing the recogniser.
bool atLeastOne(std::string_view body, bool hex) {
    std::size_t digits = 0;
    std::size_t integerDigits = 0;
    std::size_t firstNonZero = 0;
    int firstNonZeroValue = 0;  // stays 0 when every digit is zero
    bool seenPoint = false;
    std::size_t i = 0;
    for (; i < body.size() && lowerAscii(body[i]) != (hex ? 'p' : 'e'); ++i) {
        const int value = digitValue(body[i], hex);
        if (value < 0) {
            seenPoint = seenPoint || body[i] == '.';
            continue;
        }
        if (value != 0 && firstNonZeroValue == 0) {
            firstNonZero = digits;
            firstNonZeroValue = value;
        }
        ++digits;
        if (!seenPoint) ++integerDigits;
    }
    if (firstNonZeroValue == 0) return false;

    std::int64_t exponent = 0;
    const bool negativeExponent = i + 1 < body.size() && body[i + 1] == '-';
    for (++i; i < body.size(); ++i) {
        if (const int value = digitValue(body[i], false); value >= 0) {
            exponent = std::min(exponent * 10 + value, MagnitudeLimit);
        }
    }
    if (negativeExponent) exponent = -exponent;

    // The place of the leading digit: the magnitude lies in [base^order, base^(order+1)), with the
    // order counted in bits for a hexadecimal body. Each term is within 4*MagnitudeLimit.
    const std::int64_t place = boundedCount(integerDigits) - 1 - boundedCount(firstNonZero);
    const std::int64_t order =
        hex ? 4 * place + (std::bit_width(static_cast<unsigned>(firstNonZeroValue)) - 1) + exponent
            : place + exponent;
    return order >= 0;
}

// Converts the whole of `digits`; anything left unread is a disagreement with the grammar.
std::errc convert(std::string_view digits, std::chars_format format, double& value) {
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, format);
    if (ec == std::errc() && ptr != end) return std::errc::invalid_argument;
    return ec;
}

std::errc convertWithoutUnderscores(std::string_view body, std::chars_format format,
                                    double& value) {
    if (body.size() <= StackBodyLimit) {
        std::array<char, StackBodyLimit> buffer;
        const auto end = std::remove_copy(body.begin(), body.end(), buffer.begin(), '_');
        return convert({buffer.data(), static_cast<std::size_t>(end - buffer.begin())}, format,
                       value);
    }
    std::string cleaned;
    cleaned.reserve(body.size());
    std::remove_copy(body.begin(), body.end(), std::back_inserter(cleaned), '_');
    return convert(cleaned, format, value);
}

}  // namespace

NumberSyntax scanNumber(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool hasSign = p != end && (*p == '+' || *p == '-');
    const bool negative = hasSign && *p == '-';
    if (hasSign) ++p;
    if (p == end) return {};

    const char first = lowerAscii(*p);
    if (first == 'i' || first == 'n') {
        return scanWord(std::string_view(p, static_cast<std::size_t>(end - p)), hasSign, negative);
    }
    if (end - p >= 2 && p[0] == '0' && lowerAscii(p[1]) == 'x') {
        return scanBody(p + 2, end, negative, true);
    }
    return scanBody(p, end, negative, false);
}

NumberReading readNumber(std::string_view text) {
    const NumberSyntax syntax = scanNumber(text);
    const double sign = syntax.negative ? -1.0 : 1.0;
    switch (syntax.kind) {
        case NumberKind::None:
            return {};
        case NumberKind::Infinity:
            return {syntax.kind, false, sign * std::numeric_limits<double>::infinity()};
        case NumberKind::NotANumber:
            return {syntax.kind, false, std::numeric_limits<double>::quiet_NaN()};
        case NumberKind::Decimal:
        case NumberKind::Hexadecimal:
            break;
    }

    const bool hex = syntax.kind == NumberKind::Hexadecimal;
    const auto format = hex ? std::chars_format::hex : std::chars_format::general;
    double magnitude = 0.0;
    const std::errc ec = syntax.hasUnderscores
                             ? convertWithoutUnderscores(syntax.body, format, magnitude)
                             : convert(syntax.body, format, magnitude);
    if (ec == std::errc()) return {syntax.kind, false, sign * magnitude};
    // from_chars reports overflow and underflow alike and leaves the value untouched.
    if (ec == std::errc::result_out_of_range) {
        if (atLeastOne(syntax.body, hex)) {
            return {syntax.kind, true, sign * std::numeric_limits<double>::infinity()};
        }
        return {syntax.kind, false, sign * 0.0};
    }
    return {};
}

}  // namespace mixer
