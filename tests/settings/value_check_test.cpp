// The exact reading of a field's text for a unit: whole tenths only, the controller's range to
// the last tenth on both sides (in decimal and in hexadecimal), and the words of a refusal.
#include "settings/value_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settings/fields.hpp"
#include "settings/number_grammar.hpp"
#include "settings/settings.hpp"

namespace mixer {
namespace {

using enum ValueTextProblem;

TEST(ValueText, IsReadExactly) {
    struct Case {
        std::string text;
        ValueTextProblem problem;
        std::int64_t tenths = 0;
    };
    const Case cases[] = {
        {"", Empty},
        // No finite number, as the form's reading has always refused.
        {"-", NotANumber},
        {".", NotANumber},
        {"-.", NotANumber},
        {"+", NotANumber},
        {"1e", NotANumber},
        {"1e+", NotANumber},
        {"1_", NotANumber},
        {"0x1A", NotANumber},
        {"inf", NotANumber},
        {"-Infinity", NotANumber},
        {"nan", NotANumber},
        {"4,5", NotANumber},
        // Whole tenths, however written.
        {"4.3", None, 43},
        {"4.30", None, 43},
        {"0004.500000000000000000000000000000", None, 45},
        {"43e-1", None, 43},
        {"0.043e2", None, 43},
        {"+3.5", None, 35},
        {".5", None, 5},
        {"-.5", None, -5},
        {"7.", None, 70},
        {"1e5", None, 1000000},
        {"1_000.5_0", None, 10005},
        {"-0", None, 0},
        {"-0.00", None, 0},
        {"0e-99999", None, 0},
        {"0x1p-1", None, 5},
        {"0x1.8p1", None, 30},
        {"0x_1p3", None, 80},
        {"-0X.8P0", None, -5},
        // More than tenths, however little.
        {"4.36", MoreThanOneDecimal},
        {"-0.09", MoreThanOneDecimal},
        {"1e-2", MoreThanOneDecimal},
        {"0.15", MoreThanOneDecimal},
        {"4.3000000000000000001", MoreThanOneDecimal},  // its double is 4.3's
        {"1e-99999", MoreThanOneDecimal},               // read as zero by the grammar
        {"0x1p-2", MoreThanOneDecimal},
        {"0x0.4p0", MoreThanOneDecimal},
        // The controller's range, to the tenth at both ends.
        {"214748364.7", None, GreatestTenths},
        {"214748364.70", None, GreatestTenths},
        {"2.147483647e8", None, GreatestTenths},
        {"-214748364.8", None, LeastTenths},
        {"214748364.69", MoreThanOneDecimal},
        {"-214748364.79", MoreThanOneDecimal},
        {"214748364.71", BeyondRange},
        {"214748364.8", BeyondRange},
        {"-214748364.81", BeyondRange},
        {"-214748364.9", BeyondRange},
        {"3e8", BeyondRange},
        {"99999999999999999999999999", BeyondRange},
        {"0.0000000000000000000000000000001e40", BeyondRange},
        {"1e999", BeyondRange},  // beyond every double too
        {"-1e999", BeyondRange},
        // In hexadecimal, around 214748364.7 = 0xCCCCCCC.B333...
        {"0x1p27", None, 1342177280},
        {"0xCCCCCCC.Bp0", MoreThanOneDecimal},
        {"0xCCCCCCC.Cp0", BeyondRange},
        {"-0xCCCCCCC.Cp0", MoreThanOneDecimal},
        {"-0xCCCCCCC.Dp0", BeyondRange},
        {"0x1p28", BeyondRange},
        {"0x1p1024", BeyondRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ValueTextReading reading = readValueText(c.text);
        EXPECT_EQ(reading.problem, c.problem);
        if (c.problem != None) continue;
        EXPECT_EQ(reading.tenths, c.tenths);
        // What the form's record holds for the same text.
        EXPECT_EQ(parseTenths(c.text), c.tenths);
    }
}

// Every count of tenths in the range written as the form writes it, with a trailing zero and
// with an exponent reads back as that count, and as the record reads it; one more digit makes
// it no count of tenths.
TEST(ValueText, EveryCountOfTenthsReadsBackAndOneMoreDigitIsRefused) {
    std::vector<std::int64_t> counts;
    for (std::int64_t tenths = -2000; tenths <= 2000; ++tenths) counts.push_back(tenths);
    for (std::int64_t step = 0; step < 10; ++step) {
        counts.push_back(GreatestTenths - step);
        counts.push_back(LeastTenths + step);
    }
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        counts.push_back(static_cast<std::int64_t>(state >> 32) + LeastTenths);  // the range
    }
    for (const std::int64_t tenths : counts) {
        const std::string text = formatTenths(tenths);
        SCOPED_TRACE(text);
        for (const std::string& written : {text, text + "0", text + "e0", text + "00e-0"}) {
            ASSERT_EQ(readValueText(written), (ValueTextReading{None, tenths})) << written;
            ASSERT_EQ(parseTenths(written), tenths) << written;
        }
        const bool atAnEnd = tenths == GreatestTenths || tenths == LeastTenths;
        ASSERT_EQ(readValueText(text + "1").problem, atAnEnd ? BeyondRange : MoreThanOneDecimal);
    }
}

TEST(ValueText, ARefusalSaysWhatIsWrongInTheFormsWords) {
    struct Case {
        std::string text;
        std::string problem;
    };
    const std::string name = "Measure time, s";
    const Case cases[] = {
        {"3.5", ""},
        {"4.30", ""},
        {"", "Measure time, s is empty"},
        {"1e", "Measure time, s: \"1e\" is not a number"},
        {"4.36", "Measure time, s: \"4.36\" has more than one decimal; the unit keeps tenths"},
        {"1e-2", "Measure time, s: \"1e-2\" has more than one decimal; the unit keeps tenths"},
        {"3e8",
         "Measure time, s: \"3e8\" is beyond the controller's range, -214748364.8 to 214748364.7"},
        {"-214748364.9",
         "Measure time, s: \"-214748364.9\" is beyond the controller's range, "
         "-214748364.8 to 214748364.7"},
        // A long text is cut short in the message.
        {"1." + std::string(80, '1'), "Measure time, s: \"1." + std::string(58, '1') +
                                          "...\" has more than one decimal; the unit keeps tenths"},
    };
    for (const Case& c : cases) EXPECT_EQ(valueTextProblem(name, c.text), c.problem) << c.text;
}

}  // namespace
}  // namespace mixer
