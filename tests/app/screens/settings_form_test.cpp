// The settings form run whole through the toolkit against an in-memory terminal: focus cycle,
// keys, mouse and the record read back.
#include "app/screens/settings_form.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/app_test_support.hpp"
#include "settings/no_device_source.hpp"
#include "support/screen_picture.hpp"
#include "tui/testing/memory_terminal.hpp"

namespace mixer {
namespace {

using test::repeat;
using tui::Color;
using tui::MemoryTerminal;

// The three things one form run leaves behind: the choice that closed it, the record read back
// from the form, and the last frame drawn on the terminal.
struct FormRun {
    FormChoice choice;
    Settings settings;
    tui::Canvas frame;
};

// All input is queued by the script before showForm starts, so the form reads it in order and the
// run ends once the keys are used up. showForm gets a factory that only borrows the terminal, so
// the terminal still exists afterwards and its last frame can be read.
FormRun runForm(const Settings& settings, const std::function<void(MemoryTerminal&)>& script) {
    MemoryTerminal terminal;
    script(terminal);
    Result<FormResult> run = showForm(settings, [&] { return tui::borrowTerminal(terminal); });
    EXPECT_TRUE(run.ok()) << run.error().message();
    // On failure the run counts as ChoiceQuit with an empty record, so run.value() is never read
    // and the case fails through its own expectations.
    if (!run.ok()) return {ChoiceQuit, {}, terminal.lastFrame()};
    return {run.value().choice, run.value().settings, terminal.lastFrame()};
}

// Press and release of the left button on cell (x, y), then a pause so the next click is a
// plain one.
void click(MemoryTerminal& t, int x, int y) {
    // SGR mouse reports count cells from 1, so cell (33, 6) is sent as "34;7". The press ends in
    // "M" and the release in "m"; both must be on the same cell to count as a click.
    std::string at = std::to_string(x + 1) + ";" + std::to_string(y + 1);
    t.type("\x1b[<0;" + at + "M")
        .type("\x1b[<0;" + at + "m")
        .advance(std::chrono::milliseconds(600));
}

// Backtab is CSI Z and Ctrl-C is the single byte 3. The cases below use these byte strings as the
// keys are typed.
const std::string Tab = "\t", Backtab = "\x1b[Z", CtrlC = "\x03";
// The Quit button's background while focused. Unfocused it is the darker rgb(128, 0, 0), as
// FocusAndCursor checks.
const Color QuitFocused = Color::rgb(255, 0, 0);

// The record every case opens the form on. Its measure time reads 35 (3.5 s), its load timeout 45,
// and its auto-closing value 1. ApplyUnchangedGivesTheFactoryDefaults expects Apply to give
// exactly this record back.
Settings defaults() {
    return getSettings().value();
}

// The focus cycle has 36 stops. From the first checkbox, 33 Tabs reach "Set factory defaults", 34
// reach Apply, 35 reach Quit and the 36th wraps back. Backtab from the checkbox goes straight to
// Quit.
TEST(FormFocusCycle, TabsAndBacktab) {
    struct Case {
        const char* name;
        std::string keys;
        FormChoice choice;
        std::function<void(const FormRun&)> check;
    };
    auto quitFocused = [](const FormRun& r) { EXPECT_EQ(r.frame.at(63, 22).bg, QuitFocused); };
    // Auto closing starts at 1, and a Space only flips it to 0 when the checkbox holds the focus.
    // So this check proves that the focus ended on the checkbox.
    auto autoClosingToggled = [](const FormRun& r) { EXPECT_EQ(r.settings.autoClosing, 0); };
    // In the modifier case, "\x1b[9;5u" is Ctrl+Tab in CSI u form, ESC Tab is Alt+Tab and
    // "\x1b[1;6Z" is Ctrl+Shift+Tab. None of them moves the focus, so the trailing Space still
    // toggles the checkbox.
    const Case cases[] = {
        {"35 Tabs reach Quit", repeat(Tab, 35) + CtrlC, ChoiceQuit, quitFocused},
        {"the 36th returns to the first checkbox", repeat(Tab, 36) + " " + CtrlC, ChoiceQuit,
         autoClosingToggled},
        {"one Backtab reaches Quit", Backtab + CtrlC, ChoiceQuit, quitFocused},
        {"34 Tabs and Enter apply", repeat(Tab, 34) + "\r", ChoiceApply, nullptr},
        {"33 Tabs and Enter ask for factory defaults", repeat(Tab, 33) + "\r",
         ChoiceFactoryDefaults, nullptr},
        {"Backtab twice and Enter apply", Backtab + Backtab + "\r", ChoiceApply, nullptr},
        {"Ctrl+Tab, Alt+Tab and Ctrl+Shift+Tab move nothing", "\x1b[9;5u\x1b\t\x1b[1;6Z " + CtrlC,
         ChoiceQuit, autoClosingToggled},
        {"Space on a button does nothing", Backtab + " " + CtrlC, ChoiceQuit, quitFocused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormRun run = runForm(defaults(), [&](MemoryTerminal& t) { t.type(c.keys); });
        EXPECT_EQ(run.choice, c.choice);
        // Cases with no check are judged by the choice alone.
        if (c.check) c.check(run);
    }
}

TEST(FormFocusCycle, ClickDoesNotMoveTheCycle) {
    // After a click on the load timeout field, Tab goes on from index 0 to the measure time field.
    FormRun run = runForm(defaults(), [](MemoryTerminal& t) {
        // "\x15" (Ctrl-U) empties the focused field before the "7" is typed. Values are held in
        // tenths, so "7" reads back as 70.
        click(t, 33, 6);
        t.type(Tab +
               "\x15"
               "7" +
               CtrlC);
    });
    EXPECT_EQ(run.settings.measureTime, 70);
    // The clicked load timeout field was never edited, so it keeps the default 45.
    EXPECT_EQ(run.settings.loadTimeout, 45);
}

// The measure time column shows whether the letter reached a field. It stays 35 when q closes the
// form without being inserted, and becomes 40 when "4" was typed first. Ctrl-q (byte 0x11) does
// not close the form, so the 34 Tabs and Enter that follow still apply.
TEST(FormKeys, QuitLetters) {
    struct Case {
        const char* name;
        std::string keys;
        FormChoice choice;
        std::int64_t measureTime;
    };
    const Case cases[] = {
        {"q in a field closes and is refused there", Tab + "q", ChoiceQuit, 35},
        {"Q on the checkbox closes", "Q", ChoiceQuit, 35},
        {"Alt-q closes", Tab + "\x1bq", ChoiceQuit, 35},
        {"q after an edit returns the edit",
         Tab + "\x15"
               "4q",
         ChoiceQuit, 40},
        {"Ctrl-q leaves the form open", "\x11" + repeat(Tab, 34) + "\r", ChoiceApply, 35},
        {"Ctrl-C after changes quits",
         Tab +
             "\x15"
             "9" +
             CtrlC,
         ChoiceQuit, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormRun run = runForm(defaults(), [&](MemoryTerminal& t) { t.type(c.keys); });
        EXPECT_EQ(run.choice, c.choice);
        EXPECT_EQ(run.settings.measureTime, c.measureTime);
    }
}

// A comma typed or pasted in a numeric field is its decimal point, under the same rule as a
// point; the measure time field emptied first.
TEST(FormKeys, ACommaIsTheDecimalPoint) {
    // Bracketed-paste markers. The text between them arrives as one paste, which is accepted or
    // refused as a whole.
    const std::string Paste = "\x1b[200~", PasteEnd = "\x1b[201~";
    struct Case {
        std::string typed;
        std::string text;
        std::int64_t measureTime;
    };
    // Each case gives the typed keys, the text the field then shows, and the value in tenths. For
    // example, "4," shows "4." and reads 40. "4,5,5" drops the second comma, shows "4.55" and is
    // still held as 45.
    const Case cases[] = {
        {"4,5", "4.5", 45},
        {",5", ".5", 5},
        {"-,5", "-.5", -5},
        {"4,5,5", "4.55", 45},  // a second separator is refused as a second point is
        {"4.5,", "4.5", 45},
        {"4,", "4.", 40},
        {Paste + "12,5" + PasteEnd, "12.5", 125},
        {Paste + "1,2,3" + PasteEnd, "", 0},  // refused whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        MemoryTerminal terminal;
        terminal.type(Tab + "\x15" + c.typed + CtrlC);
        Result<FormResult> run =
            showForm(defaults(), [&] { return tui::borrowTerminal(terminal); });
        ASSERT_TRUE(run.ok()) << run.error().message();
        // The only Tab moved the focus to the measure time field, so texts.front() is that field's
        // text.
        EXPECT_EQ(run.value().contents.texts.front(), c.text);
        EXPECT_EQ(run.value().settings.measureTime, c.measureTime);
    }
}

TEST(FormResult, ApplyUnchangedGivesTheFactoryDefaults) {
    FormRun run = runForm(defaults(), [](MemoryTerminal& t) { t.type(repeat(Tab, 34) + "\r"); });
    EXPECT_EQ(run.choice, ChoiceApply);
    EXPECT_EQ(run.settings, defaults());
}

TEST(FormResult, ReadBack) {
    struct Case {
        const char* name;
        std::function<void(MemoryTerminal&)> script;
        std::function<void(const Settings&)> check;
    };
    const Case cases[] = {
        {"hoppers 1 and 3 checked, 6 unchecked",
         [](MemoryTerminal& t) {
             // Defaults have only hopper 6 disabled (bit 5, value 32). After the clicks, hoppers 1
             // and 3 are set (bits 0 and 2) and hopper 6 is cleared, which gives 1 + 4 = 5.
             click(t, 31, 20);
             click(t, 51, 20);  // anywhere in the checkbox's cell
             click(t, 71, 20);
             click(t, 50, 22);
         },
         [](const Settings& s) { EXPECT_EQ(s.disabledHoppers, 5); }},
        {"auto closing disabled checked",
         [](MemoryTerminal& t) { t.type(" " + repeat(Tab, 34) + "\r"); },
         [](const Settings& s) { EXPECT_EQ(s.autoClosing, 0); }},
        {"a cleared field reads 0",
         [](MemoryTerminal& t) { t.type(repeat(Tab, 3) + "\x15" + repeat(Tab, 31) + "\r"); },
         [](const Settings& s) {
             // The third Tab reaches the first Stage 2 threshold field. It is emptied and reads 0,
             // and 31 more Tabs make 34 and land on Apply.
             EXPECT_EQ(s.stage2Threshold, (std::vector<std::int64_t>{0, 50, 50, 50, 50, 50}));
         }},
        {"a lone minus reads 0",
         [](MemoryTerminal& t) { t.type(repeat(Tab, 2) + "\x15-" + CtrlC); },
         [](const Settings& s) { EXPECT_EQ(s.loadTimeout, 0); }},
        {"a double click toggles once",
         [](MemoryTerminal& t) {
             // SGR cell "32;3" is (31, 2), the checkbox. Two quick press/release pairs make a
             // double click, which toggles the checkbox once, from 1 to 0.
             t.type("\x1b[<0;32;3M\x1b[<0;32;3m\x1b[<0;32;3M\x1b[<0;32;3m").type(CtrlC);
         },
         [](const Settings& s) { EXPECT_EQ(s.autoClosing, 0); }},
        {"the click after a double click is plain again",
         [](MemoryTerminal& t) { t.type(repeat("\x1b[<0;32;3M\x1b[<0;32;3m", 3)).type(CtrlC); },
         [](const Settings& s) { EXPECT_EQ(s.autoClosing, 1); }},
        {"middle and right clicks do nothing",
         [](MemoryTerminal& t) {
             // Button codes 1 and 2 in an SGR report are the middle and right buttons.
             t.type("\x1b[<1;32;3M\x1b[<1;32;3m\x1b[<2;32;3M\x1b[<2;32;3m" + CtrlC);
         },
         [](const Settings& s) { EXPECT_EQ(s.autoClosing, 1); }},
        {"press and release on different cells is no click",
         [](MemoryTerminal& t) { t.type("\x1b[<0;32;3M\x1b[<0;33;3m" + CtrlC); },
         [](const Settings& s) { EXPECT_EQ(s.autoClosing, 1); }},
        {"a click on a label takes the focus from the controls",
         [](MemoryTerminal& t) {
             // The Tab focuses the measure time field, and the click on a label takes that focus
             // away. After it, neither the Ctrl-U nor the Space reaches the field or the checkbox.
             t.type(Tab);
             click(t, 5, 4);
             t.type(
                 "\x15"
                 " " +
                 CtrlC);
         },
         [](const Settings& s) {
             EXPECT_EQ(s.measureTime, 35);
             EXPECT_EQ(s.autoClosing, 1);
         }},
        {"a click on a field places the insertion point",
         [](MemoryTerminal& t) {
             // The field text "3.5" fills cells 31 to 33. Clicking cell 32 puts the insertion
             // point before the ".", so typing "0" gives "30.5", which reads back as 305.
             click(t, 32, 4);  // between "3" and ".5"
             t.type("0" + CtrlC);
         },
         [](const Settings& s) { EXPECT_EQ(s.measureTime, 305); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormRun run = runForm(defaults(), c.script);
        c.check(run.settings);
    }
}

TEST(FormResult, ClickOnButtonsCloses) {
    struct Case {
        int x, y;
        FormChoice choice;
    };
    // (10, 22) is "Set factory defaults", (60, 22) is Apply and (63, 22) is Quit. A single click
    // on any of them closes the form with that choice.
    for (Case c : {Case{10, 22, ChoiceFactoryDefaults}, Case{60, 22, ChoiceApply},
                   Case{63, 22, ChoiceQuit}}) {
        FormRun run = runForm(defaults(), [&](MemoryTerminal& t) { click(t, c.x, c.y); });
        EXPECT_EQ(run.choice, c.choice);
    }
}

// Records the form cannot show as they are get normalised. Short lists are padded with zeros and
// long ones are cut to six. Bit 6 of disabledHoppers (value 64) lies beyond the six hoppers and
// reads back as 0. An auto-closing value of 5 shows as not disabled and reads back as 1.
TEST(FormResult, OddRecordsAreShownAndReadBackNormalised) {
    Settings odd = defaults();
    odd.stage2Threshold = {1, 2, 3, 4};
    odd.stage3Impulse = {1, 2, 3, 4, 5, 6, 7, 8};
    odd.disabledHoppers = 64;
    odd.autoClosing = 5;
    FormRun run = runForm(odd, [](MemoryTerminal& t) { t.type(CtrlC); });
    EXPECT_EQ(run.frame.at(63, 12).ch, U' ');  // hopper 5 of stage 2 threshold: empty
    EXPECT_EQ(run.frame.at(31, 2).ch, U' ');   // auto closing not disabled
    EXPECT_EQ(run.settings.stage2Threshold, (std::vector<std::int64_t>{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(run.settings.stage3Impulse, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(run.settings.disabledHoppers, 0);
    EXPECT_EQ(run.settings.autoClosing, 1);
}

// The expected picture is built from a text file and a matching colours file under
// MIXER_TEST_DATA.
TEST(FormLook, FactoryDefaultsMatchTheGoldenScreen) {
    FormRun run = runForm(defaults(), [](MemoryTerminal& t) { t.type(CtrlC); });
    test::ScreenPicture golden =
        test::loadPicture(std::string(MIXER_TEST_DATA) + "/form_80x25.txt",
                          std::string(MIXER_TEST_DATA) + "/form_80x25.colours");
    EXPECT_TRUE(test::samePicture(golden, test::fromCanvas(run.frame)));
}

TEST(FormLook, LargerAndSmallerTerminals) {
    test::ScreenPicture golden =
        test::loadPicture(std::string(MIXER_TEST_DATA) + "/form_80x25.txt",
                          std::string(MIXER_TEST_DATA) + "/form_80x25.colours");
    // Even a 1x1 terminal must let the form run and close without error.
    for (tui::Size size : {tui::Size{100, 30}, tui::Size{60, 20}, tui::Size{1, 1}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        MemoryTerminal terminal(size);
        terminal.type(CtrlC);
        EXPECT_TRUE(showForm(defaults(), [&] { return tui::borrowTerminal(terminal); }).ok());
        // Nothing outside the form box, and the box cut at the edges, not squeezed.
        EXPECT_TRUE(test::samePicture(test::withSize(golden, size.width, size.height),
                                      test::fromCanvas(terminal.lastFrame())));
    }
}

TEST(FormLook, FocusAndCursor) {
    // At start the checkbox is focused: blue on white, no cursor, all buttons dark.
    FormRun start = runForm(defaults(), [](MemoryTerminal& t) { t.type(CtrlC); });
    // The expected cell holds the character, a width of 1, the foreground colour and the
    // background colour.
    EXPECT_EQ(start.frame.at(31, 2), (tui::Cell{U' ', 1, tui::colors::Blue, tui::colors::White}));
    EXPECT_FALSE(start.frame.cursor);
    EXPECT_EQ(start.frame.at(63, 22).bg, Color::rgb(128, 0, 0));
    EXPECT_EQ(start.frame.at(0, 0).ch, U'╔');

    // On a field the cursor stands at the insertion point, after the text.
    FormRun field = runForm(defaults(), [](MemoryTerminal& t) { t.type(Tab + CtrlC); });
    // The text "3.5" ends at cell 33, so the cursor after it stands at cell 34.
    EXPECT_EQ(field.frame.cursor, (tui::Point{34, 4}));
    EXPECT_EQ(field.frame.at(31, 2).bg, tui::colors::Blue);

    // With auto closing disabled the box shows a blue X on white while focused.
    Settings off = defaults();
    off.autoClosing = 0;
    FormRun checked = runForm(off, [](MemoryTerminal& t) { t.type(CtrlC); });
    EXPECT_EQ(checked.frame.at(31, 2), (tui::Cell{U'X', 1, tui::colors::Blue, tui::colors::White}));
}

}  // namespace
}  // namespace mixer
