// Tests of the number grammar: which texts are numbers, and the values they read as.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/number_syntax.hpp"
#include "settings/settings.hpp"

namespace mixer {
namespace {

using namespace std::string_view_literals;

// Texts the acceptance rule lets through and texts it refuses, rule by rule.
struct RuleCases {
    std::string_view rule;
    std::vector<std::string_view> accepted;
    std::vector<std::string_view> refused;
};

TEST(NumberGrammar, AcceptsAndRefusesByRule) {
    const RuleCases table[] = {
        {"decimal",
         {"0", "12", "007", "+7", "-7", "1.", ".5", "-.5", "+.5", "3.25", "1e5", "1E5", "1e+5",
          "1e-5", ".5e1", "1.e1", "-2.5E-3"},
         {"",    "+",   "+.",  "--1", "+-1",   "1-",    "1.2.3",   "..5", "e5",
          ".e5", "1e",  "1e+", "1e-", "1e5.0", "1e1e1", "1ee1",    " 1",  "1 ",
          "1 0", "1,5", "1f",  "1d",  "0b1",   "1\0"sv, "\xd9\xa1"}},
        {"beginnings of a number, let through while typing",
         {"-", ".", "-."},
         {"+", "+.", "--", "-.-", "..", ".-"}},
        {"underscores between two digits",
         {"1_000", "1_2_3", "1.2_5", "1_0.0_1", "1e1_0", "-1_0e-1_0"},
         {"_", "_1", "1_", "1__0", "1_.5", "1._5", "_.5", "-_1", "+_1", "1_e5", "1e_5", "1e+_5",
          "1e5_", "1e1__0"}},
        {"words",
         {"inf", "INF", "iNf", "+inf", "-inf", "infinity", "-Infinity", "+INFINITY", "nan", "NaN",
          "NAN"},
         {"+nan", "-nan", "i", "in", "infin", "infinityy", "inf1", "1inf", "n", "na", "nan(1)",
          "nanx", "-in", "inf_", " inf"}},
        {"hexadecimal",
         {"0x1p0", "0X1P0", "-0x1p0", "+0x1.8p1", "0x.8p0", "0x1.p0", "0xABCp-3", "0xabcdefp+3",
          "0x1e5p0", "0x_1p0", "0x1_0p0", "0x1p1_0", "0x_1_2p-1_0",
          // The underscore right after the prefix is allowed whatever follows it.
          "0x_.8p0"},
         {"0x",     "0x1",     "0x1.8",  "0x1e5",   "0xp0",      "0x.p0",  "0x_p0",
          "0x1p",   "0x1p+",   "0x1pA",  "0x1p1.5", "0x1.8.1p0", "0xg1p0", "00x1p0",
          "x1p0",   "0x__1p0", "0x1_p0", "0x1p_1",  "0x1__2p0",  "_0x1p0", "0_x1p0",
          "0x1p0_", "0x-1p0",  "0x+1p0", "--0x1p0"}},
    };
    for (const RuleCases& cases : table) {
        for (std::string_view text : cases.accepted) {
            EXPECT_TRUE(acceptFloatText(text)) << cases.rule << ": \"" << text << "\"";
        }
        for (std::string_view text : cases.refused) {
            EXPECT_FALSE(acceptFloatText(text)) << cases.rule << ": \"" << text << "\"";
        }
    }
    for (std::string_view text : {"-", ".", "-."}) {
        EXPECT_EQ(readNumber(text).kind, NumberKind::None) << text;
    }
}

constexpr double Largest = std::numeric_limits<double>::max();
constexpr double SmallestDenormal = std::numeric_limits<double>::denorm_min();
constexpr double Infinity = std::numeric_limits<double>::infinity();

struct ValueCase {
    std::string_view text;
    std::optional<double> value;  // none: a number out of range, refused
};

// Values compare exactly, the sign of a zero included.
bool sameDouble(double a, double b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

void expectValues(std::initializer_list<ValueCase> cases) {
    for (const ValueCase& c : cases) {
        const NumberReading reading = readNumber(c.text);
        EXPECT_NE(reading.kind, NumberKind::None) << c.text;
        EXPECT_EQ(acceptFloatText(c.text), c.value.has_value()) << c.text;
        EXPECT_EQ(reading.outOfRange, !c.value.has_value()) << c.text;
        const double expected = c.value.value_or(c.text[0] == '-' ? -Infinity : Infinity);
        EXPECT_TRUE(sameDouble(reading.value, expected))
            << c.text << " reads as " << reading.value << ", not " << expected;
    }
}

TEST(NumberGrammar, ReadsTheCorrectlyRoundedValue) {
    expectValues({
        {"1_000", 1000.0},
        {"-0.4", -0.4},
        {"1.", 1.0},
        {".5", 0.5},
        {"-0", -0.0},
        {"2.5e-3", 2.5e-3},
        {"1e1_0", 1e10},
        {"0.1", 0.1},
        {"0x1.8p1", 3.0},
        {"0xABCp-3", 343.5},
        {"-0x_.8p0", -0.5},
        {"0x1e5p0", 485.0},
        {"0x1.00000000000008p0", 1.0},
        {"0x1.000000000000081p0", 1.0000000000000002},
        {"inf", Infinity},
        {"-Infinity", -Infinity},
    });
    EXPECT_TRUE(std::isnan(readNumber("NaN").value));
}

TEST(NumberGrammar, RangeEndsAtTheLargestFiniteDouble) {
    expectValues({
        {"1.7976931348623158e308", Largest},
        {"1.7976931348623158079e308", Largest},  // just below the midpoint to 2^1024
        {"-1.7976931348623158e308", -Largest},
        {"0x1.fffffffffffffp1023", Largest},
        {"0x1.fffffffffffff7ffp1023", Largest},
        {"1.7976931348623159e308", std::nullopt},
        {"1.797693134862315808e308", std::nullopt},  // just above the midpoint
        {"0x1.fffffffffffff8p1023", std::nullopt},   // the midpoint itself rounds to even: up
        {"0x1p1024", std::nullopt},
        {"1e309", std::nullopt},
        {"-1e309", std::nullopt},
        {"1e99999999999999999999", std::nullopt},
        {"0x1p99999999999999999999", std::nullopt},
        {"0x0.0001p1039", 0x1p1023},
        {"0x0.0001p1040", std::nullopt},
    });
}

TEST(NumberGrammar, NumbersTooSmallReadAsZeroAndAreInRange) {
    expectValues({
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"1e-99999999999999999999", 0.0},
        {"2e-324", 0.0},
        {"4.9e-324", SmallestDenormal},
        {"1e-310", 1e-310},
        {"0x1p-1074", SmallestDenormal},
        {"0x1p-1075", 0.0},  // halfway to the smallest denormal, rounds to even: zero
        {"0x1.0000000000001p-1075", SmallestDenormal},
        {"0x1p-99999999999999999999", 0.0},
        {"0e99999", 0.0},
        {"0e99999999999999999999", 0.0},
        {"0x0p99999999999999999999", 0.0},
        {"000.000e400", 0.0},
    });
}

TEST(NumberGrammar, LongTextsReadByTheirLeadingDigits) {
    const std::string zeros(100'000, '0');
    std::string ninths = "0.1";
    while (ninths.size() < 100'000) ninths += "_1";

    expectValues({
        {"0." + zeros + "1e100000", 0.1},  // 10^-100001 scaled back up
        {"1" + zeros + "e-100000", 1.0},
        {"1" + zeros, std::nullopt},
        {"-" + zeros + "1", -1.0},
        {"0." + zeros, 0.0},
        {"0." + zeros + "1", 0.0},
        {ninths, 1.0 / 9.0},
        {"0x" + zeros + "1p0", 1.0},
        {"0x1" + zeros + "p-400000", 1.0},
        {"0x1" + zeros + "p0", std::nullopt},
    });
}

}  // namespace
}  // namespace mixer
