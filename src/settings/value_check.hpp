// Whether the text of a numeric field can go to a unit or a file as it stands: read exactly, a
// finite number that is a whole count of tenths within the controller's range; and the words of
// a refusal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mixer {

enum class ValueTextProblem : std::uint8_t {
    None,
    Empty,
    NotANumber,          // a lone sign or point, "1e", "inf", "nan": no finite number
    MoreThanOneDecimal,  // a number that is no whole count of tenths: "4.36", "-0.09", "1e-2"
    BeyondRange,         // beyond the controller's range, or beyond any number: "1e999"
};

struct ValueTextReading {
    ValueTextProblem problem = ValueTextProblem::None;
    // With no problem, the exact count; it is what parseTenths gives for the same text.
    std::int64_t tenths = 0;
    bool operator==(const ValueTextReading&) const = default;
};

// The text read as the number grammar reads it, but exactly, digit by digit: "4.30" and "43e-1"
// are 43 tenths, "4.3000000000000000001" is not a whole count of tenths though its nearest
// double is that of 4.3.
ValueTextReading readValueText(std::string_view text);

// Why the field `name` cannot go as it holds `text`, in the form's words, or empty when it can:
// "Measure time, s is empty", "Measure time, s: \"1e\" is not a number",
// "Measure time, s: \"4.36\" has more than one decimal; the unit keeps tenths",
// "Measure time, s: \"3e8\" is beyond the controller's range, -214748364.8 to 214748364.7".
std::string valueTextProblem(std::string_view name, std::string_view text);

}  // namespace mixer
