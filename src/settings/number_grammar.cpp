// The number grammar as a left-to-right automaton, with the range rule decided from the order of
// magnitude and the leading digits instead of from a conversion of the whole text. The value of a
// number comes from std::from_chars, which rounds correctly and ignores the locale.
#include "settings/number_grammar.hpp"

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

// The value of a decimal (or, with `hex`, hexadecimal) digit, or -1 for a character that is none.
int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Counts stop here: far beyond any double's exponent, and far from the int64 limits.
constexpr std::int64_t CountLimit = std::int64_t{1} << 48;

// 2^1024 - 2^970, the halfway point between the largest finite double and 2^1024: the least
// magnitude that rounds to infinity (a tie rounds to the even neighbour, which is 2^1024). It is
// 0.D × 10^309 for these 309 digits D, and in binary 54 ones times 2^970.
constexpr std::string_view LeastOverflowDigits =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";
constexpr std::int64_t LeastOverflowDecimalOrder = 309;
constexpr std::int64_t LeastOverflowOnes = 54;
constexpr std::int64_t LeastOverflowBinaryOrder = 1023;

static_assert(LeastOverflowDigits.size() == LeastOverflowDecimalOrder);

constexpr std::string_view Infinity = "infinity";
constexpr std::string_view NotANumber = "nan";

std::int64_t clampedIncrement(std::int64_t count) {
    return std::min(count + 1, CountLimit);
}

std::int64_t clampedAdd(std::int64_t count, std::ptrdiff_t more) {
    return std::min(count + std::min<std::int64_t>(more, CountLimit), CountLimit);
}

// Leading one bits of `value` written in `width` bits.
int leadingOnes(int value, int width) {
    return std::countl_one(static_cast<unsigned>(value) << (32 - width));
}

}  // namespace

void FloatTextScan::add(std::string_view piece) {
    // On a copy in locals, which the compiler can keep in registers between characters.
    FloatTextScan scan = *this;
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p != end && scan.phase_ != Phase::Dead) {
        p = scan.settledDigits(p, end);
        if (p != end) scan.step(*p++);
    }
    *this = scan;
}

// Long texts are mostly runs of mantissa digits that only move a count: zeros before the first
// significant digit, or any digits once the leading ones have been compared with the bound. Such
// a run is read here in a tight loop; every other character goes through add(char).
const char* FloatTextScan::settledDigits(const char* p, const char* end) {
    if ((phase_ != Phase::Mantissa && phase_ != Phase::HexMantissa) || loneZero_) return p;
    const char* q = p;
    if (!significant_) {
        while (q != end && *q == '0') ++q;
        if (seenPoint_) leadingZeros_ = clampedAdd(leadingZeros_, q - p);
    } else if (versus_ != Versus::Equal ||
               matched_ >= (hex_ ? LeastOverflowOnes : LeastOverflowDecimalOrder)) {
        if (hex_) {
            while (q != end && digitValue(*q, true) >= 0) ++q;
        } else {
            while (q != end && *q >= '0' && *q <= '9') ++q;
        }
        if (!seenPoint_) integerPlaces_ = clampedAdd(integerPlaces_, q - p);
    }
    if (q != p) {
        anyDigit_ = afterDigit_ = true;
        openUnderscore_ = false;
    }
    return q;
}

inline void FloatTextScan::step(char c) {
    switch (phase_) {
        case Phase::Start:
            if (c == '+' || c == '-') {
                hasSign_ = true;
                negative_ = c == '-';
                phase_ = Phase::Sign;
                return;
            }
            [[fallthrough]];
        case Phase::Sign:
            if (const char lower = lowerAscii(c); lower == 'i' || lower == 'n') {
                phase_ = Phase::Word;
                word_[wordLength_++] = lower;
                return;
            }
            phase_ = Phase::Mantissa;
            loneZero_ = c == '0';
            break;
        case Phase::Word: {
            if (wordLength_ == sizeof word_) {
                phase_ = Phase::Dead;
                return;
            }
            word_[wordLength_++] = lowerAscii(c);
            const std::string_view word(word_, wordLength_);
            if (!Infinity.starts_with(word) && !NotANumber.starts_with(word)) phase_ = Phase::Dead;
            return;
        }
        case Phase::Mantissa:
            if (loneZero_ && lowerAscii(c) == 'x') {
                // The zero was the prefix's, not a digit.
                phase_ = Phase::HexPrefix;
                hex_ = true;
                anyDigit_ = false;
                afterDigit_ = false;
                loneZero_ = false;
                return;
            }
            loneZero_ = false;
            break;
        case Phase::HexPrefix:
            phase_ = Phase::HexMantissa;
            // The prefix counts as a digit for the underscore rule: one underscore may follow it
            // where a digit follows the underscore.
            if (c == '_') {
                openUnderscore_ = true;
                return;
            }
            break;
        case Phase::HexMantissa:
            break;
        case Phase::ExponentMark:
            if (c == '+' || c == '-') {
                negativeExponent_ = c == '-';
                phase_ = Phase::ExponentSign;
                return;
            }
            [[fallthrough]];
        case Phase::ExponentSign:
            phase_ = Phase::Exponent;
            [[fallthrough]];
        case Phase::Exponent:
            if (const int decimal = digitValue(c, false); decimal >= 0) {
                anyDigit_ = afterDigit_ = true;
                openUnderscore_ = false;
                exponent_ = std::min(exponent_ * 10 + decimal, CountLimit);
            } else if (c == '_' && afterDigit_) {
                openUnderscore_ = true;
                afterDigit_ = false;
            } else {
                phase_ = Phase::Dead;
            }
            return;
        case Phase::Dead:
            return;
    }

    // A character of the mantissa, decimal or hexadecimal.
    if (const int value = digitValue(c, hex_); value >= 0) {
        anyDigit_ = afterDigit_ = true;
        openUnderscore_ = false;
        mantissaDigit(value);
    } else if (c == '_' && afterDigit_) {
        openUnderscore_ = true;
        afterDigit_ = false;
    } else if (openUnderscore_) {
        phase_ = Phase::Dead;
    } else if (c == '.' && !seenPoint_) {
        seenPoint_ = true;
        afterDigit_ = false;
    } else if (anyDigit_ && lowerAscii(c) == (hex_ ? 'p' : 'e')) {
        phase_ = Phase::ExponentMark;
        anyDigit_ = afterDigit_ = false;
    } else {
        phase_ = Phase::Dead;
    }
}

void FloatTextScan::add(char c) {
    step(c);
}

void FloatTextScan::mantissaDigit(int value) {
    if (!significant_) {
        if (value == 0) {
            if (seenPoint_) leadingZeros_ = clampedIncrement(leadingZeros_);
            return;
        }
        significant_ = true;
        if (hex_) firstDigitBits_ = std::bit_width(static_cast<unsigned>(value));
    }
    if (!seenPoint_) integerPlaces_ = clampedIncrement(integerPlaces_);
    if (versus_ != Versus::Equal) return;
    if (hex_) {
        hexSignificant(value);
    } else {
        decimalSignificant(value);
    }
}

void FloatTextScan::decimalSignificant(int value) {
    if (matched_ >= LeastOverflowDecimalOrder) return;
    const int bound = LeastOverflowDigits[static_cast<std::size_t>(matched_)] - '0';
    if (value < bound) {
        versus_ = Versus::Below;
    } else if (value > bound) {
        versus_ = Versus::Above;
    } else {
        ++matched_;
    }
}

void FloatTextScan::hexSignificant(int value) {
    // Only ones can match; the first digit counts from its leading one.
    if (matched_ >= LeastOverflowOnes) return;
    const int width = matched_ == 0 ? firstDigitBits_ : 4;
    const int ones = leadingOnes(value, width);
    if (matched_ + ones >= LeastOverflowOnes) {
        matched_ = LeastOverflowOnes;
    } else if (ones < width) {
        versus_ = Versus::Below;
    } else {
        matched_ += width;
    }
}

bool FloatTextScan::beyondLargest() const {
    if (!significant_) return false;
    const std::int64_t exponent = negativeExponent_ ? -exponent_ : exponent_;
    if (hex_) {
        // The magnitude lies in [2^order, 2^(order+1)).
        const std::int64_t place = integerPlaces_ > 0 ? integerPlaces_ - 1 : -leadingZeros_ - 1;
        const std::int64_t order = 4 * place + (firstDigitBits_ - 1) + exponent;
        if (order != LeastOverflowBinaryOrder) return order > LeastOverflowBinaryOrder;
        return versus_ == Versus::Equal && matched_ >= LeastOverflowOnes;
    }
    // The magnitude is 0.d1d2d3... × 10^order with d1 its first significant digit. Digits short
    // of all 309 while equal so far leave it below, since the bound's last digit is not zero.
    const std::int64_t order = (integerPlaces_ > 0 ? integerPlaces_ : -leadingZeros_) + exponent;
    if (order != LeastOverflowDecimalOrder) return order > LeastOverflowDecimalOrder;
    return versus_ == Versus::Above ||
           (versus_ == Versus::Equal && matched_ >= LeastOverflowDecimalOrder);
}

NumberKind FloatTextScan::kind() const {
    switch (phase_) {
        case Phase::Word: {
            const std::string_view word(word_, wordLength_);
            if (word == "inf" || word == Infinity) return NumberKind::Infinity;
            return !hasSign_ && word == NotANumber ? NumberKind::NotANumber : NumberKind::None;
        }
        case Phase::Mantissa:
            return anyDigit_ && !openUnderscore_ ? NumberKind::Decimal : NumberKind::None;
        case Phase::Exponent:
            if (!anyDigit_ || openUnderscore_) return NumberKind::None;
            return hex_ ? NumberKind::Hexadecimal : NumberKind::Decimal;
        case Phase::Start:
        case Phase::Sign:
        case Phase::HexPrefix:
        case Phase::HexMantissa:
        case Phase::ExponentMark:
        case Phase::ExponentSign:
        case Phase::Dead:
            return NumberKind::None;
    }
    return NumberKind::None;
}

bool FloatTextScan::outOfRange() const {
    const NumberKind k = kind();
    return (k == NumberKind::Decimal || k == NumberKind::Hexadecimal) && beyondLargest();
}

bool FloatTextScan::accepted() const {
    // Answered from the phase directly, as kind() and outOfRange() would answer: this runs at
    // every keystroke.
    switch (phase_) {
        case Phase::Sign:
            return negative_;  // "-", a beginning let through; "+" is not
        case Phase::Word:
            return kind() != NumberKind::None;
        case Phase::Mantissa:
            if (openUnderscore_) return false;
            // Without a digit the text is a point after an optional sign: "." and "-." are
            // beginnings let through, "+." is not.
            if (!anyDigit_) return !hasSign_ || negative_;
            return !beyondLargest();
        case Phase::Exponent:
            return anyDigit_ && !openUnderscore_ && !beyondLargest();
        case Phase::Start:
        case Phase::HexPrefix:
        case Phase::HexMantissa:
        case Phase::ExponentMark:
        case Phase::ExponentSign:
        case Phase::Dead:
            return false;
    }
    return false;
}

namespace {

// The longest body whose underscores are removed into a buffer on the stack instead of the heap.
constexpr std::size_t StackBodyLimit = 128;

// Converts the whole of `digits`; anything left unread is a disagreement with the grammar.
std::errc convert(std::string_view digits, std::chars_format format, double& value) {
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, format);
    if (ec == std::errc() && ptr != end) return std::errc::invalid_argument;
    return ec;
}

std::errc convertWithoutUnderscores(std::string_view body, std::chars_format format,
                                    double& value) {
    if (body.find('_') == std::string_view::npos) return convert(body, format, value);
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

NumberReading readNumber(std::string_view text) {
    FloatTextScan scan;
    scan.add(text);
    const NumberKind kind = scan.kind();
    const double sign = scan.negative() ? -1.0 : 1.0;
    switch (kind) {
        case NumberKind::None:
            return {};
        case NumberKind::Infinity:
            return {kind, false, sign * std::numeric_limits<double>::infinity()};
        case NumberKind::NotANumber:
            return {kind, false, std::numeric_limits<double>::quiet_NaN()};
        case NumberKind::Decimal:
        case NumberKind::Hexadecimal:
            break;
    }
    if (scan.outOfRange()) return {kind, true, sign * std::numeric_limits<double>::infinity()};

    // from_chars reads neither a sign nor the 0x prefix, nor underscores.
    const bool hex = kind == NumberKind::Hexadecimal;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
    if (hex) body.remove_prefix(2);
    double magnitude = 0.0;
    const std::errc ec = convertWithoutUnderscores(
        body, hex ? std::chars_format::hex : std::chars_format::general, magnitude);
    if (ec == std::errc()) return {kind, false, sign * magnitude};
    // In range by the scan, so a result out of range is one too small to represent.
    if (ec == std::errc::result_out_of_range) return {kind, false, sign * 0.0};
    return {};
}

}  // namespace mixer
