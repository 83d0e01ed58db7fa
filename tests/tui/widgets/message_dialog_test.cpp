// The message dialog: where it places itself and its buttons, how it looks, and what keys and
// clicks do.
#include "tui/widgets/message_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "support/screen_picture.hpp"
#include "tui/draw/text.hpp"

namespace mixer::tui {
namespace {

const std::string Confirmation = "Do you want to set factory defaults?";

std::string numberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += (i > 1 ? "\n" : "") + std::to_string(i);
    return text;
}

struct GeometryCase {
    const char* name;
    Size screen;
    std::string text;
    std::vector<std::string> buttons;
    Rect dialog;
    std::vector<std::string> lines;
    std::vector<Rect> buttonRects;
};

class DialogGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(DialogGeometry, PlacesDialogAndButtons) {
    const GeometryCase& c = GetParam();
    MessageDialog dialog;
    dialog.setText(c.text);
    dialog.setButtons(c.buttons);
    dialog.layout(c.screen);

    EXPECT_EQ(dialog.rect(), c.dialog);
    // An empty expected list skips the check; the two tall cases use it so they need not spell out
    // every numbered line.
    if (!c.lines.empty()) {
        EXPECT_EQ(dialog.lines(), c.lines);
    }
    // Each expected rect pairs with the button of the same index, and the label is streamed so a
    // failure names the button.
    for (std::size_t i = 0; i < c.buttonRects.size(); ++i) {
        EXPECT_EQ(dialog.buttonRect(static_cast<int>(i)), c.buttonRects[i]) << c.buttons[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogGeometry,
    ::testing::Values(
        GeometryCase{"Fault80x25",
                     {80, 25},
                     "Fault: x",
                     {"Close"},
                     {25, 9, 30, 7},
                     {"Fault: x"},
                     {{35, 13, 9, 1}}},
        // Below 30 columns the buttons' need sets the width and Close fills the content.
        GeometryCase{"FaultNarrow",
                     {20, 25},
                     "Fault: x",
                     {"Close"},
                     {3, 9, 13, 7},
                     {"Fault: x"},
                     {{5, 13, 9, 1}}},
        GeometryCase{"Confirmation80x25",
                     {80, 25},
                     Confirmation,
                     {"Yes", "No"},
                     {25, 8, 30, 8},
                     {"Do you want to set factory", "defaults?"},
                     {{33, 13, 7, 1}, {41, 13, 6, 1}}},
        GeometryCase{"Confirmation120x30",
                     {120, 30},
                     Confirmation,
                     {"Yes", "No"},
                     {38, 11, 44, 7},
                     {Confirmation},
                     {{53, 15, 7, 1}, {61, 15, 6, 1}}},
        // Wider than the screen: the left edge and the centred buttons truncate toward zero.
        GeometryCase{"ConfirmationWiderThanScreen",
                     {8, 25},
                     Confirmation,
                     {"Yes", "No"},
                     {-5, 8, 19, 9},
                     {"Do you want to", "set factory", "defaults?"},
                     {{-2, 14, 7, 1}, {6, 14, 6, 1}}},
        // Nine lines on a ten-line screen: the button line falls just below the last line.
        GeometryCase{"TallerThanScreen",
                     {80, 10},
                     numberedLines(9),
                     {"Close"},
                     {25, -2, 30, 15},
                     {},
                     {{35, 10, 9, 1}}},
        GeometryCase{"MuchTallerThanScreen",
                     {80, 25},
                     numberedLines(30),
                     {"Close"},
                     {25, -5, 30, 36},
                     {},
                     {{35, 28, 9, 1}}},
        GeometryCase{"NoButtons", {80, 25}, "x", {}, {25, 9, 30, 7}, {"x"}, {}}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
        // Each case is named by its own name field, so every instance shows under a readable name.
        return std::string(info.param.name);
    });

// Layout is recomputed from the current screen and text on every call. Growing to 120 columns
// leaves room for the 36-character confirmation on one line. Shrinking back wraps it again, and
// new text takes effect at the next layout.
TEST(DialogRelayout, FollowsTheScreenAndTheText) {
    MessageDialog dialog;
    dialog.setText(Confirmation);
    dialog.setButtons({"Yes", "No"});
    dialog.layout({80, 25});
    EXPECT_EQ(dialog.lines().size(), 2u);
    dialog.layout({120, 30});
    EXPECT_EQ(dialog.rect(), (Rect{38, 11, 44, 7}));
    EXPECT_EQ(dialog.lines().size(), 1u);
    dialog.layout({80, 25});
    EXPECT_EQ(dialog.rect(), (Rect{25, 8, 30, 8}));

    dialog.setText("Fault: x");
    dialog.layout({80, 25});
    EXPECT_EQ(dialog.lines(), (std::vector<std::string>{"Fault: x"}));
    EXPECT_EQ(dialog.rect(), (Rect{25, 9, 30, 7}));
}

// Each row is decoded from UTF-8 so that a box-drawing character counts as one cell; the width
// comes from the first row, so text must not be empty.
test::ScreenPicture picture(const std::vector<std::string>& text,
                            const std::vector<std::string>& colours) {
    test::ScreenPicture p;
    p.height = static_cast<int>(text.size());
    for (const std::string& line : text) p.text.push_back(decodeUtf8(line));
    p.width = static_cast<int>(p.text.front().size());
    p.colours = colours;
    return p;
}

// Draws the dialog onto a fresh canvas of the screen's size, so cells outside the dialog keep the
// terminal default.
Canvas drawn(const MessageDialog& dialog, Size screen) {
    Canvas canvas(screen.width, screen.height);
    dialog.draw(canvas);
    return canvas;
}

// On 20x11 the dialog is 13 wide at x = 3 and 7 high at y = (11 - 7) / 2 = 2. Focus draws a double
// border, and the focused Close button fills columns 5..13 of the button line.
TEST(DialogLook, FocusedFaultDialog) {
    MessageDialog dialog;
    dialog.setText("Fault: x");
    dialog.setButtons({"Close"});
    dialog.setFocused(true);
    dialog.layout({20, 11});

    // d: terminal default, b: white on blue, w: black on white (the focused button).
    const test::ScreenPicture expected = picture(
        {
            "                    ",
            "                    ",
            "   ╔═══════════╗    ",
            "   ║           ║    ",
            "   ║ Fault: x  ║    ",
            "   ║           ║    ",
            "   ║   Close   ║    ",
            "   ║           ║    ",
            "   ╚═══════════╝    ",
            "                    ",
            "                    ",
        },
        {
            "dddddddddddddddddddd",
            "dddddddddddddddddddd",
            "dddbbbbbbbbbbbbbdddd",
            "dddbbbbbbbbbbbbbdddd",
            "dddbbbbbbbbbbbbbdddd",
            "dddbbbbbbbbbbbbbdddd",
            "dddbbwwwwwwwwwbbdddd",
            "dddbbbbbbbbbbbbbdddd",
            "dddbbbbbbbbbbbbbdddd",
            "dddddddddddddddddddd",
            "dddddddddddddddddddd",
        });
    EXPECT_TRUE(test::samePicture(expected, test::fromCanvas(drawn(dialog, {20, 11}))));
}

// Unfocused, the border is single, from (25,8) to (25+30-1, 8+8-1) = (54,15). No button gets the
// focused colour: both buttons read 'k', while column 40, the gap between Yes (33..39) and No
// (41..46), keeps the dialog's blue.
TEST(DialogLook, WithoutFocusSingleBorderAndNoFocusedButton) {
    MessageDialog dialog;
    dialog.setText(Confirmation);
    dialog.setButtons({"Yes", "No"});
    dialog.layout({80, 25});
    const test::ScreenPicture seen = test::fromCanvas(drawn(dialog, {80, 25}));

    EXPECT_EQ(seen.charAt(25, 8), U'┌');
    EXPECT_EQ(seen.charAt(54, 15), U'┘');
    EXPECT_EQ(seen.charAt(40, 8), U'─');
    EXPECT_EQ(seen.charAt(25, 12), U'│');
    for (int x = 33; x <= 46; ++x) EXPECT_EQ(seen.colourAt(x, 13), x == 40 ? 'b' : 'k') << x;
}

TEST(DialogLook, CentresLinesAndLabels) {
    MessageDialog dialog;
    dialog.setText(Confirmation);
    dialog.setButtons({"Yes", "No"});
    dialog.setFocused(true);
    dialog.layout({80, 25});
    const test::ScreenPicture seen = test::fromCanvas(drawn(dialog, {80, 25}));

    // Content columns 27..52; "defaults?" is 9 wide, so 8 blanks precede it.
    EXPECT_EQ(seen.line(10),
              std::string(25, ' ') + "║ Do you want to set factory ║" + std::string(25, ' '));
    // The content is 26 wide, so "defaults?" gets (26 - 9) / 2 = 8 blanks on the left and the
    // leftover 9 on the right; odd space goes right.
    EXPECT_EQ(seen.line(11), std::string(25, ' ') + "║ " + std::string(8, ' ') + "defaults?" +
                                 std::string(9, ' ') + " ║" + std::string(25, ' '));
    EXPECT_EQ(seen.line(13), std::string(25, ' ') + "║" + std::string(7, ' ') + "  Yes  " + " " +
                                 "  No  " + std::string(7, ' ') + "║" + std::string(25, ' '));
    EXPECT_EQ(seen.colourAt(33, 13), 'w');
    EXPECT_EQ(seen.colourAt(41, 13), 'k');
    // Drawing the dialog leaves no text cursor on the screen.
    EXPECT_EQ(seen.cursor, std::nullopt);
}

// From n = H lines on, the first lines are cut off at the top and the buttons at the bottom.
TEST(DialogLook, TallMessageIsClippedNotWidened) {
    MessageDialog dialog;
    dialog.setText(numberedLines(30));
    dialog.setButtons({"Close"});
    dialog.setFocused(true);
    dialog.layout({80, 25});
    const test::ScreenPicture seen = test::fromCanvas(drawn(dialog, {80, 25}));

    // The dialog starts on line -5, its text on line -3: line 0 shows the fourth text line.
    EXPECT_EQ(seen.line(0), std::string(25, ' ') + "║" + std::string(13, ' ') + "4" +
                                std::string(14, ' ') + "║" + std::string(25, ' '));
    // Columns 24 and 55 lie just outside the 30-wide dialog at x = 25, so tall text does not widen
    // it. Close sits on line -5 + 36 - 3 = 28, below the screen.
    EXPECT_EQ(seen.colourAt(24, 0), 'd');
    EXPECT_EQ(seen.colourAt(55, 24), 'd');
    EXPECT_FALSE(seen.contains("Close"));
}

TEST(DialogHit, ClicksGoToTheDialogOnlyInsideIt) {
    MessageDialog dialog;
    dialog.setText(Confirmation);
    dialog.setButtons({"Yes", "No"});
    dialog.layout({80, 25});
    // The dialog's corners and an inner text cell all count as hits: the rect's edges are
    // inclusive.
    for (Point p : {Point{25, 8}, Point{54, 15}, Point{40, 10}}) {
        EXPECT_EQ(dialog.widgetAt(p), &dialog) << p.x << "," << p.y;
    }
    // Cells one step outside each edge, and a far corner, report no widget.
    for (Point p : {Point{24, 8}, Point{55, 8}, Point{25, 7}, Point{25, 16}, Point{0, 0}}) {
        EXPECT_EQ(dialog.widgetAt(p), nullptr) << p.x << "," << p.y;
    }
}

// One input: a key for the dialog, or a left click on a cell (the screen focuses the dialog
// before it calls onClick).
using Input = std::variant<KeyEvent, Point, PasteEvent>;

// Non-rune keys carry 0 as their character.
KeyEvent key(Key k, Mod mods = Mod::None) {
    return {k, 0, mods};
}
KeyEvent rune(char32_t ch) {
    return {Key::Rune, ch, Mod::None};
}

struct InputCase {
    const char* name;
    std::vector<Input> inputs;
    // Most cases end on focus 0 when an input leaves the focus as it was.
    int focus;                      // the focused button afterwards
    std::vector<std::string> done;  // done actions, as "index label"
    bool lastKeyConsumed = true;    // what onKey or onPaste said to the last key or paste
};

class DialogInput : public ::testing::TestWithParam<InputCase> {};

// Three buttons, so that forward and backward differ: on 80x25 "Yes" covers columns 27..33,
// "No" 35..40 and "Cancel" 42..51 of line 13.
const std::vector<std::string> ThreeButtons{"Yes", "No", "Cancel"};
// The first column of each of the three buttons, where the drawn colour shows which one is
// focused.
constexpr int ButtonLeft[] = {27, 35, 42};

TEST_P(DialogInput, FocusAndChoice) {
    const InputCase& c = GetParam();
    MessageDialog dialog;
    dialog.setText(Confirmation);
    dialog.setButtons(ThreeButtons);
    std::vector<std::string> done;
    // Records each choice as "index label", so a test can check both the order and the number of
    // calls.
    dialog.setDoneAction([&](int index, std::string_view label) {
        done.push_back(std::to_string(index) + " " + std::string(label));
    });
    dialog.setFocused(true);
    dialog.layout({80, 25});

    // The flag starts true, so a case made only of clicks (which return nothing) or of no input
    // expects true.
    bool consumed = true;
    for (const Input& input : c.inputs) {
        if (const auto* k = std::get_if<KeyEvent>(&input)) {
            consumed = dialog.onKey(*k);
        } else if (const auto* paste = std::get_if<PasteEvent>(&input)) {
            consumed = dialog.onPaste(*paste);
        } else {
            dialog.onClick(std::get<Point>(input));
        }
        // Layout runs again after every input, so the expectations also show that relayout keeps
        // the focused button.
        dialog.layout({80, 25});
    }
    EXPECT_EQ(dialog.focusedButton(), c.focus);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(consumed, c.lastKeyConsumed);

    // The focused button is the one drawn black on white.
    const test::ScreenPicture seen = test::fromCanvas(drawn(dialog, {80, 25}));
    for (int i = 0; i < 3; ++i) {
        // Exactly the focused button reads 'w'; the other two read 'k'.
        EXPECT_EQ(seen.colourAt(ButtonLeft[i], 13), i == c.focus ? 'w' : 'k') << ThreeButtons[i];
    }
}

const KeyEvent Tab = key(Key::Tab);

// Tab, Right and Down move forward, and Backtab, Shift+Tab, Left and Up move back, all wrapping
// around. Enter chooses the focused button. Escape reports -1 with an empty label and leaves the
// focus where it was. A click on a button, including its last column, focuses and chooses it.
// Clicks on gaps, text, the border or below the buttons change nothing, and unhandled keys and
// pastes return false.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogInput,
    ::testing::Values(
        InputCase{"StartsOnFirstButton", {}, 0, {}}, InputCase{"TabToNext", {Tab}, 1, {}},
        InputCase{"TabTwice", {Tab, Tab}, 2, {}},
        InputCase{"TabWrapsToFirst", {Tab, Tab, Tab}, 0, {}},
        InputCase{"RightToNext", {key(Key::Right)}, 1, {}},
        InputCase{"DownToNext", {key(Key::Down)}, 1, {}},
        InputCase{"BacktabWrapsToLast", {key(Key::Backtab)}, 2, {}},
        InputCase{"ShiftTabWrapsToLast", {key(Key::Tab, Mod::Shift)}, 2, {}},
        InputCase{"LeftWrapsToLast", {key(Key::Left)}, 2, {}},
        InputCase{"UpWrapsToLast", {key(Key::Up)}, 2, {}},
        InputCase{"LeftGoesBack", {Tab, Tab, key(Key::Left)}, 1, {}},
        InputCase{"TabThenBacktab", {Tab, key(Key::Backtab)}, 0, {}},
        InputCase{"EnterChoosesFocused", {key(Key::Enter)}, 0, {"0 Yes"}},
        InputCase{"EnterAfterTab", {Tab, key(Key::Enter)}, 1, {"1 No"}},
        InputCase{"EnterAfterBacktab", {key(Key::Backtab), key(Key::Enter)}, 2, {"2 Cancel"}},
        InputCase{"EscapeCancels", {key(Key::Escape)}, 0, {"-1 "}},
        InputCase{"EscapeOnSecondButton", {Tab, key(Key::Escape)}, 1, {"-1 "}},
        InputCase{"OtherRuneIgnored", {rune(U'y')}, 0, {}, false},
        InputCase{"SpaceIgnored", {rune(U' ')}, 0, {}, false},
        InputCase{"FunctionKeyIgnored", {Tab, key(Key::F1)}, 1, {}, false},
        // Pasted, Enter, Escape and Tab are text, which a dialog takes none of.
        InputCase{"PasteIgnored", {PasteEvent{"\r\x1b\t"}}, 0, {}, false},
        InputCase{"PasteOnSecondIgnored", {Tab, PasteEvent{"\t\r"}}, 1, {}, false},
        InputCase{"ClickOnSecond", {Point{35, 13}}, 1, {"1 No"}},
        InputCase{"ClickOnSecondsLastColumn", {Point{40, 13}}, 1, {"1 No"}},
        InputCase{"ClickOnLast", {Point{51, 13}}, 2, {"2 Cancel"}},
        InputCase{"ClickOnFirstAfterTab", {Tab, Point{33, 13}}, 0, {"0 Yes"}},
        InputCase{"ClickBetweenFirstAndSecond", {Point{34, 13}}, 0, {}},
        InputCase{"ClickBetweenSecondAndLast", {Point{41, 13}}, 0, {}},
        InputCase{"ClickPastLastButton", {Point{52, 13}}, 0, {}},
        InputCase{"ClickBeforeFirstButton", {Point{26, 13}}, 0, {}},
        InputCase{"ClickOnText", {Point{30, 10}}, 0, {}},
        InputCase{"ClickOnBorder", {Point{25, 8}}, 0, {}},
        InputCase{"ClickBelowButtons", {Point{35, 14}}, 0, {}}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// The action replaces the buttons and itself while it runs, and only then copies the label. The
// test expects the label to still read as the chosen button's text, and Enter to report the key as
// consumed.
TEST(DialogDoneAction, DoneActionMayReplaceButtonsAndAction) {
    MessageDialog dialog;
    dialog.setText("x");
    dialog.setButtons({"A fairly long first label", "B"});
    std::string seen;
    dialog.setDoneAction([&](int, std::string_view label) {
        // The label must stay readable while the dialog changes under it.
        dialog.setButtons({"C"});
        dialog.setDoneAction([](int, std::string_view) {});
        seen = std::string(label);
    });
    dialog.layout({80, 25});
    EXPECT_TRUE(dialog.onKey(key(Key::Enter)));
    EXPECT_EQ(seen, "A fairly long first label");
}

// With no buttons, Enter has nothing to choose and is not consumed. Escape is still consumed and
// calls the action, so exactly one call is counted.
TEST(DialogDoneAction, EnterWithoutButtonsDoesNothing) {
    MessageDialog dialog;
    dialog.setText("x");
    int calls = 0;
    dialog.setDoneAction([&](int, std::string_view) { ++calls; });
    dialog.layout({80, 25});
    EXPECT_FALSE(dialog.onKey(key(Key::Enter)));
    EXPECT_TRUE(dialog.onKey(key(Key::Escape)));
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace mixer::tui
