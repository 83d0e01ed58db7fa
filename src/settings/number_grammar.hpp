// The number grammar of the numeric fields, in one place: a left-to-right scan that decides what a
// text is and whether it is in range, and the reading of a text's value as a double.
#pragma once

#include <cstdint>
#include <string_view>

namespace mixer {

enum class NumberKind : std::uint8_t { None, Decimal, Hexadecimal, Infinity, NotANumber };

// The grammar read left to right in pieces of any size, keeping only a few counters: adding one
// character costs a few steps however long the text already is, so a field can carry the scan of
// its text along and extend it by each inserted character. A default scan has read the empty
// text; it is a plain value, copied to try a continuation.
class FloatTextScan {
public:
    void add(std::string_view piece);
    void add(char c);

    // What the text read so far is; None also for a beginning that may still become a number.
    NumberKind kind() const;
    bool negative() const { return negative_; }
    // A decimal or hexadecimal number whose value, rounded to the nearest double, lies beyond the
    // largest finite one. A number too small to represent is in range (it reads as zero).
    bool outOfRange() const;
    // The acceptance rule of the numeric fields: a number in range, or one of the beginnings
    // "-", "." and "-." that typing a number passes through.
    bool accepted() const;

    bool operator==(const FloatTextScan&) const = default;

private:
    // Where the text stands in the grammar: what may come next.
    enum class Phase : std::uint8_t {
        Start,         // nothing yet
        Sign,          // a sign alone
        Word,          // the letters of inf, infinity or nan
        Mantissa,      // decimal digits and at most one point
        HexPrefix,     // "0x", before the first digit or the underscore allowed there
        HexMantissa,   // hexadecimal digits and at most one point
        ExponentMark,  // the e or p, before its sign or first digit
        ExponentSign,  // the exponent's sign, before its first digit
        Exponent,      // exponent digits
        Dead,          // no continuation can make this a number
    };

    // The number's magnitude compared with the least one that rounds past the largest finite
    // double, digit by digit from the first significant one.
    enum class Versus : std::uint8_t { Equal, Below, Above };

    void step(char c);
    const char* settledDigits(const char* p, const char* end);
    void mantissaDigit(int value);
    void decimalSignificant(int value);
    void hexSignificant(int value);
    bool beyondLargest() const;

    Phase phase_ = Phase::Start;
    bool hasSign_ = false;
    bool negative_ = false;
    bool hex_ = false;
    bool loneZero_ = false;  // the mantissa is a single zero, which an x turns into a prefix
    bool seenPoint_ = false;
    bool anyDigit_ = false;        // in the current run of digits: the mantissa or the exponent
    bool afterDigit_ = false;      // the last character was a digit of the current run
    bool openUnderscore_ = false;  // an underscore that still needs a digit after it
    bool negativeExponent_ = false;
    bool significant_ = false;  // a non-zero mantissa digit has been seen

    // Lower-case letters of a word so far; past eight letters the text is no word.
    char word_[8] = {};
    std::uint8_t wordLength_ = 0;

    // Counts clamped far beyond any double's exponent, where their sums cannot overflow.
    std::int64_t integerPlaces_ = 0;  // mantissa digits before the point, from the first non-zero
    std::int64_t leadingZeros_ = 0;   // zero digits after the point before the first non-zero
    std::int64_t exponent_ = 0;       // magnitude of the exponent
    // Significant digits (decimal) or bits (hexadecimal) matched against that least number.
    std::int64_t matched_ = 0;
    Versus versus_ = Versus::Equal;
    int firstDigitBits_ = 0;  // bit width of the first non-zero hexadecimal digit
};

// What a text reads as: its kind and range from the scan, its value from a correctly rounded
// conversion that ignores the locale. A number out of range reads as infinity with its sign, one
// too small to represent as zero with its sign.
struct NumberReading {
    NumberKind kind = NumberKind::None;
    bool outOfRange = false;
    double value = 0.0;
};

NumberReading readNumber(std::string_view text);

}  // namespace mixer
