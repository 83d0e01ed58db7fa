// Wrapping of dialog text: where lines break, what is dropped at a break, and display widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/draw/text.hpp"

namespace mixer::tui {
namespace {

using Lines = std::vector<std::string>;

// name becomes the test's parameter name, so it must be unique and use only letters, digits and
// underscores.
struct WrapCase {
    const char* name;
    std::string text;
    int width;
    Lines lines;
};

class WrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTest, Lines) {
    const WrapCase& c = GetParam();
    // The whole list is compared, so an extra or missing empty line fails the case.
    EXPECT_EQ(wrapText(c.text, c.width), c.lines);
}

// For example "aa,bbbbbcc" on 5 columns breaks after the comma to give "aa,", then "bbbbb" fills
// the width and "cc" is left; in "日本語" on 4 columns each character counts two, so two fit on the
// first line.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTest,
    ::testing::Values(
        WrapCase{"ConfirmationText",
                 "Do you want to set factory defaults?",
                 26,
                 {"Do you want to set factory", "defaults?"}},
        WrapCase{"FitsOnOneLine",
                 "Do you want to set factory defaults?",
                 40,
                 {"Do you want to set factory defaults?"}},
        WrapCase{"LineEndsWithColon", "Fault: x", 6, {"Fault:", "x"}},
        WrapCase{"LastOfSeveralBreaks", "a b c d", 5, {"a b c", "d"}},
        WrapCase{"RemainderCarriedAfterPunctuation", "aa,bbbbbcc", 5, {"aa,", "bbbbb", "cc"}},
        WrapCase{"BlanksAfterPunctuationDropped", "x,   y", 3, {"x,", "y"}},
        WrapCase{"HyphenStaysOnItsLine", "well-known", 7, {"well-", "known"}},
        WrapCase{"BlankRunWiderThanLine", "ab      cd", 4, {"ab", "cd"}},
        WrapCase{"TabBreaks", "one\ttwo", 3, {"one", "two"}},
        WrapCase{"TabInsideLineShowsAsBlank", "a\tb", 10, {"a b"}},
        WrapCase{"FormFeedsBreak", "a\f\fb", 1, {"a", "b"}},
        WrapCase{"CarriageReturnBeforeNewline", "one\r\ntwo", 20, {"one", "two"}},
        WrapCase{"NewlineAlwaysBreaks", "a\nb", 20, {"a", "b"}},
        WrapCase{"NewlinesInARowGiveEmptyLines", "a\n\n\nb", 20, {"a", "", "", "b"}},
        WrapCase{"LeadingNewlines", "\n\na", 20, {"", "", "a"}},
        WrapCase{"TrailingNewlineAddsNoLine", "a\n", 20, {"a"}},
        WrapCase{"LoneNewline", "\n", 20, {""}},
        WrapCase{"TrailingBlanksDropped", "abc   ", 10, {"abc"}},
        WrapCase{"TrailingBlanksPastWidth", "abc   ", 3, {"abc"}},
        WrapCase{"BlanksBeforeNewlineDropped", "abc   \ndef", 10, {"abc", "def"}},
        WrapCase{"OnlyBlanks", "   ", 10, {}}, WrapCase{"IndentKept", "a\n  b", 10, {"a", "  b"}},
        WrapCase{"IndentIsNoBreak", "  abcd", 4, {"  ab", "cd"}},
        WrapCase{"LongWordSplit", "abcdefgh", 3, {"abc", "def", "gh"}},
        WrapCase{"LongWordAfterShortOne", "xy abcdefgh", 3, {"xy", "abc", "def", "gh"}},
        WrapCase{"DoubleWidthCountsTwo", "日本語", 4, {"日本", "語"}},
        WrapCase{"DoubleWidthDoesNotSqueezeIn", "a日", 2, {"a", "日"}},
        WrapCase{"DoubleWidthAloneOnNarrowLine", "日本", 1, {"日", "本"}},
        WrapCase{"DoubleWidthBreaksAtBlank", "ab 日本", 5, {"ab", "日本"}},
        WrapCase{"Empty", "", 10, {}}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// Each of these ends a line after itself, so "a?bc" on three columns keeps "bc" whole; any other
// character splits the word right where the width runs out.
TEST(WrapBreakCharacters, OnlyTheBreakingPunctuationEndsALine) {
    // "a,bc" on 3 columns breaks after the comma, giving "a," and "bc".
    for (char p : std::string(",.-:;!?&#+")) {
        std::string text = std::string("a") + p + "bc";
        EXPECT_EQ(wrapText(text, 3), (Lines{text.substr(0, 2), "bc"})) << text;
    }
    // "a/bc" on 3 columns is split where the width ends, giving "a/b" and "c".
    for (char p : std::string("/'()_=*@\"")) {
        std::string text = std::string("a") + p + "bc";
        EXPECT_EQ(wrapText(text, 3), (Lines{text.substr(0, 3), "c"})) << text;
    }
}

}  // namespace
}  // namespace mixer::tui
