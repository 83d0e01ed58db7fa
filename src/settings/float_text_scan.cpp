// The number grammar as a left-to-right automaton, with the range rule decided from the order of
// magnitude and the leading digits instead of from a conversion of the whole text.
#include "settings/float_text_scan.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

#include "settings/number_syntax.hpp"

namespace mixer {

namespace {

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

// Leading one bits of `value` written in `width` bits.
int leadingOnes(int value, int width) {
    return std::countl_one(static_cast<unsigned>(value) << (32 - width));
}

}  // namespace

void FloatTextScan::add(std::string_view piece) {
    for (char c : piece) {
        if (phase_ == Phase::Dead) return;
        add(c);
    }
}

void FloatTextScan::add(char c) {
    const int decimal = digitValue(c, false);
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
            // One underscore may follow the prefix, whatever comes after it.
            if (c == '_') return;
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
            if (decimal >= 0) {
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
        return;
    }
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

bool FloatTextScan::accepted() const {
    switch (phase_) {
        case Phase::Sign:
            return negative_;  // "-", a beginning let through
        case Phase::Word: {
            const std::string_view word(word_, wordLength_);
            return word == "inf" || word == Infinity || (!hasSign_ && word == NotANumber);
        }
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

}  // namespace mixer
