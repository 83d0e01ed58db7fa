// A field that carries the rule's scan along its text edits exactly as one that asks the rule
// about the whole text at every insertion, whatever the edits and cursor moves in between.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"
#include "tui/widgets/input_field.hpp"

namespace mixer::tui {
namespace {

static_assert(ScanningRule<FloatTextRule>);

KeyEvent rune(char32_t c, Mod mods = Mod::None) {
    return {Key::Rune, c, mods};
}
KeyEvent control(char32_t code) {
    return {Key::Control, code, Mod::Ctrl};
}
KeyEvent named(Key key, Mod mods = Mod::None) {
    return {key, 0, mods};
}

TEST(FieldWithScanningRule, EditsAsTheRuleOnTheWholeText) {
    const std::vector<KeyEvent> keys = {
        rune('0'),           rune('1'),           rune('5'),
        rune('9'),           rune('.'),           rune('.'),
        rune('-'),           rune('+'),           rune('e'),
        rune('E'),           rune('x'),           rune('p'),
        rune('_'),           rune('_'),           rune('i'),
        rune('n'),           rune('f'),           rune('a'),
        rune('f', Mod::Alt), rune('b', Mod::Alt), rune('e', Mod::Alt),
        named(Key::Left),    named(Key::Left),    named(Key::Right),
        named(Key::Home),    named(Key::End),     named(Key::Backspace),
        named(Key::Delete),  control(0x0B),       control(0x15),
        control(0x17),       control(0x02),       control(0x06),
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> anyKey(0, keys.size() - 1);
    for (int run = 0; run < 200; ++run) {
        InputField scanning(7), asking(7);
        scanning.setAcceptRule(FloatTextRule{});
        asking.setAcceptRule([](std::string_view text) { return acceptFloatText(text); });
        for (InputField* field : {&scanning, &asking}) {
            field->setRect({0, 0, 7, 1});
            field->setText(run % 2 == 0 ? "3.5" : "");
        }
        std::string typed;
        for (int step = 0; step < 60; ++step) {
            const KeyEvent& key = keys[anyKey(random)];
            typed += keyName(key) + " ";
            scanning.onKey(key);
            asking.onKey(key);
            ASSERT_EQ(scanning.text(), asking.text()) << "after " << typed;
            ASSERT_EQ(scanning.cursor(), asking.cursor()) << "after " << typed;
        }
    }
}

TEST(FieldWithScanningRule, ReplacedTextIsReadAfresh) {
    InputField field(7);
    field.setAcceptRule(FloatTextRule{});
    field.setText("12");
    field.onKey(rune('e'));  // "12e" is no number
    EXPECT_EQ(field.text(), "12");
    // A text set from outside is not the one the field had read.
    field.setText("1e");
    field.onKey(rune('5'));
    EXPECT_EQ(field.text(), "1e5");
    field.setText("0x1p");
    field.onKey(rune('1'));
    EXPECT_EQ(field.text(), "0x1p1");
}

// A rule that lets through texts of at most `most` bytes: what it allows lies in the object given.
struct AtMost {
    std::size_t most = 0;
    std::size_t read = 0;
    void add(std::string_view piece) { read += piece.size(); }
    bool accepted() const { return read <= most; }
};
static_assert(ScanningRule<AtMost>);

TEST(FieldWithScanningRule, CarriesTheRuleItIsGiven) {
    InputField field(7);
    field.setAcceptRule(AtMost{3});
    for (char c : std::string_view("1234")) field.onKey(rune(static_cast<char32_t>(c)));
    EXPECT_EQ(field.text(), "123");
    // An insertion before what the field has read makes it read again from the rule as given.
    field.onKey(named(Key::Backspace));
    field.onKey(named(Key::Home));
    field.onKey(rune('0'));
    EXPECT_EQ(field.text(), "012");
    field.onKey(named(Key::End));
    field.onKey(rune('9'));
    EXPECT_EQ(field.text(), "012");
    field.setText("");
    field.onKey(rune('7'));
    EXPECT_EQ(field.text(), "7");
}

}  // namespace
}  // namespace mixer::tui
