// Tests of the number grammar: which texts are numbers, the values they read as, where the range
// ends, and the scan read in pieces as a field carries it along its text.
#include "settings/number_grammar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"

namespace mixer {
namespace {

using namespace std::string_literals;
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
          "1e-5", "1E-5", ".5e1", "1.e1", "-2.5E-3", "-.5e-3"},
         {"",
          "+",
          "+.",
          "--1",
          "+-1",
          "1-",
          "1.2.3",
          "..5",
          "e5",
          ".e5",
          "1e",
          "1e+",
          "1e-",
          "1e5.0",
          "1e1e1",
          "1ee1",
          " 1",
          "1 ",
          "1 0",
          "1,5",
          "1f",
          "1d",
          "0b1",
          "1\0"sv,
          "\xd9\xa1",
          "\xff"
          "1"}},
        {"beginnings of a number, let through while typing",
         {"-", ".", "-."},
         {"+", "+.", "--", "-.-", "..", ".-"}},
        {"underscores between two digits",
         {"1_000", "1_2_3", "1.2_5", "1_0.0_1", "1e1_0", "-1_0e-1_0", "1_000.2_5e+1_0"},
         {"_", "_1", "1_", "1__0", "1_.5", "1._5", "_.5", "-_1", "+_1", "1_e5", "1e_5", "1e+_5",
          "1e5_", "1e1__0"}},
        {"words",
         {"inf", "INF", "iNf", "+inf", "-inf", "infinity", "-Infinity", "+INFINITY", "+Infinity",
          "INFINITY", "nan", "NaN", "NAN"},
         {"+nan", "-nan", "i", "in", "infin", "infinityy", "-infinityy", "inf1", "1inf", "n", "na",
          "nan(1)", "NaN(1)", "nanx", "-in", "inf_", "iNf_", " inf"}},
        {"hexadecimal",
         {"0x1p0", "0X1P0", "-0x1p0", "+0x1.8p1", "0x.8p0", "0x1.p0", "0xABCp-3", "0xabcdefp+3",
          "0x1e5p0", "0x1_0p0", "0x1p1_0"},
         {"0x",       "0x1",     "0x1.8",     "0x1e5",  "0xp0",   "0x.p0",  "0x1p",   "0x1p+",
          "0x1pA",    "0x1p1.5", "0x1.8.1p0", "0xg1p0", "00x1p0", "x1p0",   "0x1_p0", "0x1p_1",
          "0x1__2p0", "_0x1p0",  "0_x1p0",    "0x1p0_", "0x-1p0", "0x+1p0", "--0x1p0"}},
        // The prefix counts as a digit for the underscore rule, so one underscore may follow it
        // where a digit follows the underscore.
        {"underscore after the hexadecimal prefix",
         {"0x_1p0", "0X_8P-4", "0x_1_2p-1_0", "-0x_1_2.8_fp-1_0"},
         {"0x_", "0x_p0", "0x_.8p0", "0X_.8P0", "-0x_.8p0", "0x__1p0", "0x_.p0", "0x_1"}},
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

// 2^1024 - 2^970, the least magnitude that rounds past the largest finite double, and the same
// less one in the last place.
const std::string LeastOverflow =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";
const std::string JustBelow = LeastOverflow.substr(0, LeastOverflow.size() - 1) + "1";
const std::string Zeros(400, '0');

struct ValueCase {
    std::string text;
    std::optional<double> value;  // none: a number out of range, refused
};

// Values compare exactly, the sign of a zero included.
bool sameDouble(double a, double b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

void expectValues(const std::vector<ValueCase>& cases) {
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
        {"-0x_8p-4", -0.5},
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
        {"1.7976931348623159e308", std::nullopt},
        {"1.797693134862315808e308", std::nullopt},  // just above the midpoint
        {"1e308", 1e308},
        {"0.1e309", 1e308},
        {Zeros + "1e308", 1e308},
        {"1e309", std::nullopt},
        {"10e308", std::nullopt},
        {"-1e309", std::nullopt},
        // The least overflowing magnitude, written in many ways, and its neighbour below.
        {LeastOverflow, std::nullopt},
        {JustBelow, Largest},
        {LeastOverflow + "0", std::nullopt},
        {JustBelow + ".9999999999", Largest},
        {LeastOverflow + ".0", std::nullopt},
        {"0." + LeastOverflow + "e309", std::nullopt},
        {"0." + JustBelow + "e309", Largest},
        {"1." + LeastOverflow.substr(1) + "e308", std::nullopt},
        {"1." + JustBelow.substr(1) + "e308", Largest},
        {"1." + LeastOverflow.substr(1) + "0000001e308", std::nullopt},
        {"-" + LeastOverflow.substr(0, 10) + "." + LeastOverflow.substr(10) + "e299", std::nullopt},
        {Zeros + LeastOverflow, std::nullopt},
        {"0." + Zeros + LeastOverflow + "e709", std::nullopt},
        {"0." + Zeros + JustBelow + "e709", Largest},
        {LeastOverflow.substr(0, 155) + "_" + LeastOverflow.substr(155), std::nullopt},
        // Exponents far beyond any double, which a narrow counter would wrap around.
        {"1e99999999999999999999", std::nullopt},
        {"1e4294967605", std::nullopt},
        {"1e18446744073709551925", std::nullopt},
        // Hexadecimal: the largest double, the halfway point above it, and their neighbours.
        {"0x1.fffffffffffffp1023", Largest},
        {"0x1.fffffffffffff7ffp1023", Largest},
        {"0x1.fffffffffffff7ffffffffp1023", Largest},
        {"0x1.fffffffffffff8p1023", std::nullopt},  // the midpoint itself rounds to even: up
        {"0x1.fffffffffffff800000001p1023", std::nullopt},
        {"0x1.fffffffffffffcp1023", std::nullopt},
        {"0x0.fffffffffffffcp1024", std::nullopt},
        {"0x0.fffffffffffffbp1024", Largest},
        {"0x3.ffffffffffffep1022", Largest},
        {"0x3.ffffffffffffdfp1022", Largest},
        {"0x7.ffffffffffffcp1021", Largest},
        {"0xf.ffffffffffff8p1020", Largest},
        {"0x1fffffffffffffp971", Largest},
        {"0x3fffffffffffffp970", std::nullopt},
        {"0x0000.00fffffffffffffcp1032", std::nullopt},
        {"0x1p1023", 0x1p1023},
        {"0x1p1024", std::nullopt},
        {"0x.8p1025", std::nullopt},
        {"0x0.0001p1039", 0x1p1023},
        {"0x0.0001p1040", std::nullopt},
        {"0x1p99999999999999999999", std::nullopt},
        {"0x1p4294968319", std::nullopt},
        {"0x1p18446744073709552639", std::nullopt},
    });
}

TEST(NumberGrammar, NumbersTooSmallReadAsZeroAndAreInRange) {
    expectValues({
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"1e-99999999999999999999", 0.0},
        {"0." + Zeros + "1e-99999999999999", 0.0},
        {"2e-324", 0.0},
        {"4.9e-324", SmallestDenormal},
        {"1e-310", 1e-310},
        {"0x1p-1074", SmallestDenormal},
        {"0x1p-1075", 0.0},  // halfway to the smallest denormal, rounds to even: zero
        {"0x1.0000000000001p-1075", SmallestDenormal},
        {"0x1p-1100", 0.0},
        {"0x1p-99999999999999999999", 0.0},
        {"0e99999", 0.0},
        {"0e99999999999999999999", 0.0},
        {"0.000e99999999999999999999", 0.0},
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

// An independent reading of a decimal or hexadecimal number: strtod, in the C locale since
// nothing here calls setlocale, which knows nothing of underscores. It gives +-HUGE_VAL beyond
// the largest double and rounds what is too small to zero or a denormal, as the grammar does.
std::optional<double> strtodReading(std::string_view text) {
    std::string cleaned;
    std::remove_copy(text.begin(), text.end(), std::back_inserter(cleaned), '_');
    char* end = nullptr;
    const double value = std::strtod(cleaned.c_str(), &end);
    if (end != cleaned.c_str() + cleaned.size()) return std::nullopt;
    return value;
}

// Every beginning of `text` that is a decimal or hexadecimal number reads as strtod reads it, and
// is accepted exactly when in range; and the scan read in two pieces, split anywhere, is the scan
// read a character at a time, which is what lets a field carry it along its text.
::testing::AssertionResult readsAsStrtod(const std::string& text) {
    FloatTextScan byChar;
    for (std::size_t i = 0; i < text.size(); ++i) {
        byChar.add(text[i]);
        const std::string_view begun(text.data(), i + 1);
        const NumberReading reading = readNumber(begun);
        if (reading.kind != NumberKind::Decimal && reading.kind != NumberKind::Hexadecimal) {
            continue;
        }
        const std::optional<double> reference = strtodReading(begun);
        if (!reference || !sameDouble(reading.value, *reference) ||
            byChar.accepted() == reading.outOfRange) {
            return ::testing::AssertionFailure()
                   << "\"" << begun << "\" reads as " << reading.value << " (accepted "
                   << byChar.accepted() << "), strtod gives "
                   << (reference ? std::to_string(*reference) : "no number");
        }
    }
    for (std::size_t split = 0; split <= text.size(); ++split) {
        FloatTextScan pieces;
        pieces.add(std::string_view(text).substr(0, split));
        pieces.add(std::string_view(text).substr(split));
        if (!(pieces == byChar)) {
            return ::testing::AssertionFailure() << "\"" << text << "\" split at " << split;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(NumberGrammar, RandomNumbersReadAsStrtodReadsThem) {
    std::mt19937 random(20240611);  // fixed, so a failure repeats
    auto pick = [&](std::string_view from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    auto length = [&](int most) { return std::uniform_int_distribution<int>(1, most)(random); };

    // Texts of the grammar's characters, weighted towards digits.
    const std::string_view alphabet = "0123456789000111._._eEpPxX+-+-infatyINFabcdf_ ";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = length(20); n > 0; --n) text += pick(alphabet);
        ASSERT_TRUE(readsAsStrtod(text));
    }

    // Numbers near the edge of the range: the bound's digits changed in one place, cut, moved
    // around the point and scaled by an exponent.
    for (int round = 0; round < 300; ++round) {
        std::string digits = LeastOverflow;
        const auto at = std::uniform_int_distribution<std::size_t>(0, digits.size() - 1)(random);
        digits[at] = pick("0123456789");
        digits.resize(std::uniform_int_distribution<std::size_t>(at, digits.size() + 3)(random),
                      pick("09"));
        const auto point = std::uniform_int_distribution<std::size_t>(0, digits.size())(random);
        digits.insert(point, ".");
        const int shift = std::uniform_int_distribution<int>(-2, 2)(random);
        const long exponent =
            static_cast<long>(LeastOverflow.size()) - static_cast<long>(point) + shift;
        ASSERT_TRUE(readsAsStrtod(digits + "e" + std::to_string(exponent)));
    }

    // The same in hexadecimal, around 0x1.fffffffffffff8p1023 with a leading digit of any width.
    for (int round = 0; round < 300; ++round) {
        std::string digits = std::string(1, pick("137f")) + "fffffffffffff8";
        const auto at = std::uniform_int_distribution<std::size_t>(1, digits.size() - 1)(random);
        digits[at] = pick("0123456789abcdef");
        digits.resize(std::uniform_int_distribution<std::size_t>(at, digits.size() + 3)(random),
                      pick("0f"));
        const int point = std::uniform_int_distribution<int>(0, 2)(random);
        digits.insert(static_cast<std::size_t>(point), ".");
        const int exponent =
            1023 + 4 * (1 - point) + std::uniform_int_distribution<int>(-4, 1)(random);
        ASSERT_TRUE(readsAsStrtod("0x" + digits + "p" + std::to_string(exponent)));
    }
}

}  // namespace
}  // namespace mixer
