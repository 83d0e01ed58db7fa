// The mixer settings record and the conversions between its values (whole tenths) and the text of a
// numeric form field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/number_grammar.hpp"

namespace mixer {

// Hoppers on the mixer: entries used in each per-hopper list, and bits used in `disabledHoppers`.
inline constexpr int HopperCount = 6;

// Every number is a whole count of tenths (of a second or of a kilogram); entry i of each list and
// bit i of `disabledHoppers` belong to hopper i + 1.
struct Settings {
    std::int64_t disabledHoppers = 0;  // bit mask: bit i set means hopper i + 1 is disabled
    std::int64_t autoClosing = 0;      // flag: non-zero enables mixer auto closing
    std::int64_t measureTime = 0;      // tenths of a second
    std::int64_t loadTimeout = 0;      // tenths of a second
    std::vector<std::int64_t> stage2Threshold;  // tenths of a kilogram, per hopper
    std::vector<std::int64_t> stage2Impulse;    // tenths of a second, per hopper
    std::vector<std::int64_t> stage3Threshold;  // tenths of a kilogram, per hopper
    std::vector<std::int64_t> stage3Impulse;    // tenths of a second, per hopper

    bool operator==(const Settings&) const = default;
};

// The settings a mixer leaves the factory with.
Settings factoryDefaults();

// The acceptance rule of every numeric field, given the whole text an insertion would leave: a
// number in the double range, or one of the beginnings "-", "." and "-.".
bool acceptFloatText(std::string_view newText);

// What a character typed or pasted into a numeric field stands for: a comma, the decimal point
// of many locales and of values copied from their spreadsheets, is the point; every other
// character is itself. The text it makes is then judged by acceptFloatText as typed.
constexpr char32_t numericFieldCharacter(char32_t typed) {
    return typed == U',' ? U'.' : typed;
}

// acceptFloatText as a rule object for input fields: the scan of the empty text, which a field
// copies and carries along its text, so that one inserted character costs the same however long
// the text is and a long paste stays linear.
using FloatTextRule = FloatTextScan;

// The text read as a number, times ten, truncated toward zero. A text that is no number or NaN
// gives 0; infinity and any tenfold beyond the int64 range saturate with the number's sign.
std::int64_t parseTenths(std::string_view text);

// The exact decimal text of a count of tenths, with one digit after the point: 7 gives "0.7",
// -5 gives "-0.5".
std::string formatTenths(std::int64_t tenths);

}  // namespace mixer
