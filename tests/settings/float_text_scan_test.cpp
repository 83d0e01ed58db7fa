// The acceptance rule read in pieces must answer as the rule on the whole text, for every
// beginning of every text: the grammar's corners, the edge of the double range, random texts.
#include "settings/float_text_scan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"

namespace mixer {
namespace {

using namespace std::string_literals;

// 2^1024 - 2^970, the least magnitude that rounds past the largest finite double, and the same
// less one in the last place.
const std::string LeastOverflow =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";
const std::string JustBelow = LeastOverflow.substr(0, LeastOverflow.size() - 1) + "1";

// Adds `text` one character at a time and compares the answer after each with the rule's on
// that beginning; then checks that adding it in two pieces, split anywhere, leaves the same state.
::testing::AssertionResult answersAsTheRule(const std::string& text) {
    FloatTextScan scan;
    if (scan.accepted() != acceptFloatText("")) return ::testing::AssertionFailure() << "empty";
    for (std::size_t i = 0; i < text.size(); ++i) {
        scan.add(text[i]);
        const std::string_view begun(text.data(), i + 1);
        if (scan.accepted() != acceptFloatText(begun)) {
            return ::testing::AssertionFailure()
                   << "\"" << begun << "\": the scan says " << scan.accepted() << ", the rule "
                   << acceptFloatText(begun);
        }
    }
    for (std::size_t split = 0; split <= text.size(); ++split) {
        FloatTextScan pieces;
        pieces.add(std::string_view(text).substr(0, split));
        pieces.add(std::string_view(text).substr(split));
        if (!(pieces == scan)) {
            return ::testing::AssertionFailure() << "\"" << text << "\" split at " << split;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(FloatTextScan, AnswersAsTheRuleOnTheGrammarsCorners) {
    const std::vector<std::string> texts = {
        // Signs, points and the beginnings let through while typing.
        "-.5e-3",
        "+.5",
        "+-1",
        "--1",
        "-.-",
        "..5",
        ".e5",
        "1.2.3",
        "1.e1",
        "007",
        // Exponents.
        "1e+5",
        "1E-5",
        "1e5.0",
        "1e1e1",
        "1ee1",
        "1e+",
        "-2.5E-3",
        // Underscores between two digits, and everywhere else.
        "1_000.2_5e+1_0",
        "-1_0e-1_0",
        "1__0",
        "1_.5",
        "1._5",
        "_1",
        "-_1",
        "1_e5",
        "1e_5",
        "1e+_5",
        "1e5_",
        "1e1__0",
        // Words.
        "+Infinity",
        "-infinityy",
        "INFINITY",
        "iNf_",
        "nan",
        "NaN(1)",
        "+nan",
        "-nan",
        "nanx",
        "inf1",
        "1inf",
        "infin",
        // Hexadecimal, with the underscore right after the prefix.
        "-0x_1_2.8_fp-1_0",
        "0X_.8P0",
        "0x_p0",
        "0x__1p0",
        "0x1_p0",
        "0x1p_1",
        "0x1__2p0",
        "00x1p0",
        "0_x1p0",
        "0x-1p0",
        "0xABCp-3",
        "0xabcdefp+3",
        "0x1e5p0",
        "0x1.8.1p0",
        "0xg1p0",
        "0x.p0",
        "0x1pA",
        "0x1p1.5",
        "x1p0",
        // Characters outside the grammar.
        " 1",
        "1 ",
        "1,5",
        "0b1",
        "1\0"s,
        "\xd9\xa1",
        "\xff"
        "1",
    };
    for (const std::string& text : texts) EXPECT_TRUE(answersAsTheRule(text));
}

TEST(FloatTextScan, AnswersAsTheRuleAtTheEdgeOfTheDoubleRange) {
    const std::string zeros(400, '0');
    const std::vector<std::string> texts = {
        // The least overflowing magnitude, written in many ways, and its neighbour below.
        LeastOverflow,
        JustBelow,
        LeastOverflow + "0",
        JustBelow + ".9999999999",
        LeastOverflow + ".0",
        "0." + LeastOverflow + "e309",
        "0." + JustBelow + "e309",
        "1." + LeastOverflow.substr(1) + "e308",
        "1." + JustBelow.substr(1) + "e308",
        "1." + LeastOverflow.substr(1) + "0000001e308",
        "-" + LeastOverflow.substr(0, 10) + "." + LeastOverflow.substr(10) + "e299",
        zeros + LeastOverflow,
        "0." + zeros + LeastOverflow + "e709",
        "0." + zeros + JustBelow + "e709",
        LeastOverflow.substr(0, 155) + "_" + LeastOverflow.substr(155),
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "1e308",
        "1e309",
        "10e308",
        "0.1e309",
        "1e-400",
        "0e99999",
        "0.000e99999999999999999999",
        zeros + "1e308",
        // Exponents far beyond any double, which a narrow counter would wrap around.
        "1e99999999999999999999",
        "1e-99999999999999999999",
        "1e4294967605",
        "1e18446744073709551925",
        "0." + zeros + "1e-99999999999999",
        // Hexadecimal: the largest double, the halfway point above it, and their neighbours.
        "0x1.fffffffffffffp1023",
        "0x1.fffffffffffff8p1023",
        "0x1.fffffffffffff7ffffffffp1023",
        "0x1.fffffffffffff800000001p1023",
        "0x1.fffffffffffffcp1023",
        "0x0.fffffffffffffcp1024",
        "0x0.fffffffffffffbp1024",
        "0x3.ffffffffffffep1022",
        "0x3.ffffffffffffdfp1022",
        "0x7.ffffffffffffcp1021",
        "0xf.ffffffffffff8p1020",
        "0x1fffffffffffffp971",
        "0x3fffffffffffffp970",
        "0x0000.00fffffffffffffcp1032",
        "0x1p1023",
        "0x1p1024",
        "0x.8p1025",
        "0x1p-1100",
        "0x1p99999999999999999999",
        "0x1p-99999999999999999999",
        "0x1p4294968319",
        "0x1p18446744073709552639",
    };
    for (const std::string& text : texts) EXPECT_TRUE(answersAsTheRule(text));
    // The rule itself draws the edge where the doubles end.
    EXPECT_FALSE(acceptFloatText(LeastOverflow));
    EXPECT_TRUE(acceptFloatText(JustBelow));
    EXPECT_FALSE(acceptFloatText("0x1.fffffffffffff8p1023"));
    EXPECT_TRUE(acceptFloatText("0x1.fffffffffffff7ffffffffp1023"));
}

TEST(FloatTextScan, AnswersAsTheRuleOnRandomTexts) {
    std::mt19937 random(20240611);
    auto pick = [&](std::string_view from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    auto length = [&](int most) { return std::uniform_int_distribution<int>(1, most)(random); };

    // Texts of the grammar's characters, weighted towards digits.
    const std::string_view alphabet = "0123456789000111._._eEpPxX+-+-infatyINFabcdf_ ";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = length(20); n > 0; --n) text += pick(alphabet);
        ASSERT_TRUE(answersAsTheRule(text));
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
        ASSERT_TRUE(answersAsTheRule(digits + "e" + std::to_string(exponent)));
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
        ASSERT_TRUE(answersAsTheRule("0x" + digits + "p" + std::to_string(exponent)));
    }
}

}  // namespace
}  // namespace mixer
