// Editing keys, the acceptance rule and sideways scroll of the single-line input field.
#include "tui/widgets/input_field.hpp"

#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "tui/input/input_decoder.hpp"
#include "tui/screen.hpp"
#include "tui/testing/memory_terminal.hpp"

namespace mixer::tui {
namespace {

void typeBytes(InputField& field, std::string_view bytes) {
    InputDecoder decoder;
    std::vector<Event> events = decoder.feed(bytes);
    std::vector<Event> rest = decoder.expire();
    events.insert(events.end(), rest.begin(), rest.end());
    for (const Event& e : events) {
        if (const auto* key = std::get_if<KeyEvent>(&e)) field.onKey(*key);
        if (const auto* paste = std::get_if<PasteEvent>(&e)) field.onPaste(*paste);
    }
}

struct EditCase {
    const char* name;
    const char* start;
    const char* keys;
    const char* text;
    std::size_t cursor;
};

constexpr const char* Home = "\x1b[H";

class FieldEditing : public testing::TestWithParam<EditCase> {};

TEST_P(FieldEditing, GivesTextAndCursor) {
    const EditCase& c = GetParam();
    InputField field(7);
    field.setRect({10, 3, 7, 1});
    field.setAcceptRule(acceptFloatText);
    field.setText(c.start);
    typeBytes(field, c.keys);
    EXPECT_EQ(field.text(), c.text);
    EXPECT_EQ(field.cursor(), c.cursor);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FieldEditing,
    testing::Values(EditCase{"SignPointDigit", "", "-.5", "-.5", 3},
                    EditCase{"SecondPointRefused", "1.", ".", "1.", 2},
                    EditCase{"SecondPointAnywhereRefused", "1.5", "\x1b[H.", "1.5", 0},
                    EditCase{"ExponentAfterDigitRefused", "1", "e", "1", 1},
                    EditCase{"ExponentBetweenDigits", "15", "\x1b[De", "1e5", 2},
                    EditCase{"LetterRefused", "3.5", "x", "3.5", 3},
                    EditCase{"BackspaceLeavesNonNumber", "1e5", "\x7f", "1e", 2},
                    EditCase{"CtrlHIsBackspace", "3.5", "\x08", "3.", 2},
                    EditCase{"DeleteUnderCursor", "3.5", "\x1b[H\x1b[3~", ".5", 0},
                    EditCase{"CtrlDDeletes", "3.5", "\x01\x04", ".5", 0},
                    EditCase{"DeleteSignLeavesNumber", "-5", "\x1b[H\x1b[3~", "5", 0},
                    EditCase{"CtrlKToEnd", "12345", "\x1b[H\x1b[C\x0b", "1", 1},
                    EditCase{"CtrlUEverything", "12345", "\x1b[D\x15", "", 0},
                    EditCase{"CtrlWBeforeCursor", "12345", "\x1b[H\x06\x06\x17", "345", 0},
                    EditCase{"CtrlBAndCtrlE", "123",
                             "\x02\x02"
                             "0\x05"
                             "9",
                             "10239", 5},
                    EditCase{"AltWordMoves", "123",
                             "\x1b"
                             "b0\x1b"
                             "f9",
                             "01239", 5},
                    EditCase{"AltLeftRight", "123",
                             "\x1b[1;3D"
                             "0\x1b[1;3C"
                             "9",
                             "01239", 5},
                    EditCase{"AltStartEnd", "123",
                             "\x1b"
                             "a0\x1b"
                             "e9",
                             "01239", 5},
                    EditCase{"AltDigitInserted", "12",
                             "\x1b"
                             "5",
                             "125", 3},
                    EditCase{"EndKey", "12",
                             "\x1b[H\x1b[F"
                             "3",
                             "123", 3},
                    EditCase{"EnterEscapeUpDownNothing", "12", "\r\x1b[A\x1b[B", "12", 2},
                    EditCase{"LoneEscapeNothing", "12", "\x1b", "12", 2},
                    EditCase{"BlankRefused", "12", " ", "12", 2},
                    // Alt with a key that once opened a control string: the digits after it
                    // are typed as they are.
                    EditCase{"AltShiftPThenDigits", "1", "\x1bP23", "123", 3},
                    EditCase{"AltBracketThenDigits", "1", "\x1b]2\x1b_3\x1b^4\x1bX5", "12345", 5},
                    // A paste in the byte stream is one insertion.
                    EditCase{"BracketedPaste", "15", "\x1b[D\x1b[200~ 2\t3\r\n\x1b[201~", "1235",
                             3},
                    EditCase{"BracketedPasteRefused", "15", "\x1b[200~.5q\x1b[201~", "15", 2}),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

struct PasteCase {
    const char* name;
    const char* start;
    std::size_t cursor;  // the insertion point before the paste
    std::string paste;
    const char* text;
    std::size_t cursorAfter;
    bool whole = true;
};

class FieldPaste : public testing::TestWithParam<PasteCase> {};

// The same with the rule asked about the whole text and with the rule that scans: a paste is
// one insertion for either.
TEST_P(FieldPaste, IsOneEditKeptOrRefusedWhole) {
    const PasteCase& c = GetParam();
    for (const bool scanning : {false, true}) {
        SCOPED_TRACE(scanning ? "scanning rule" : "whole-text rule");
        InputField field(7);
        field.setRect({10, 3, 7, 1});
        if (scanning) {
            field.setAcceptRule(FloatTextRule{});
        } else {
            field.setAcceptRule(acceptFloatText);
        }
        field.setText(c.start);
        typeBytes(field, Home);
        for (std::size_t i = 0; i < c.cursor; ++i) field.onKey({Key::Right, 0, Mod::None});
        ASSERT_EQ(field.cursor(), c.cursor);
        EXPECT_TRUE(field.onPaste(PasteEvent{c.paste, c.whole}));
        EXPECT_EQ(field.text(), c.text);
        EXPECT_EQ(field.cursor(), c.cursorAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pastes, FieldPaste,
    testing::Values(PasteCase{"IntoEmpty", "", 0, "12.5", "12.5", 4},
                    PasteCase{"AtTheInsertionPoint", "15", 1, "23", "1235", 3},
                    PasteCase{"ExponentBetweenDigits", "15", 1, "e", "1e5", 2},
                    PasteCase{"SpreadsheetCellBlanksAndNewline", "", 0, " 4.0\t\r\n", "4.0", 3},
                    PasteCase{"BlanksInside", "", 0, "1 234.5", "1234.5", 6},
                    PasteCase{"NoBreakSpaces", "", 0,
                              "1\xc2\xa0"
                              "234\xe2\x80\xaf"
                              "5",
                              "12345", 5},
                    PasteCase{"ControlCharactersDropped", "", 0,
                              "-1\x03\x1b"
                              "2\x7f",
                              "-12", 3},
                    PasteCase{"TabThenQuitLetterRefusedWhole", "", 0, "4.0\tq", "", 0},
                    PasteCase{"SecondPointRefusedWhole", "3.5", 3, "25.0", "3.5", 3},
                    PasteCase{"EscapeSequenceLeavesTextRefused", "7", 1, "\x1b[A", "7", 1},
                    PasteCase{"NoUtf8Refused", "", 0, "1\xff", "", 0},
                    PasteCase{"OnlyControlsAndBlanksChangeNothing", "12", 1, "\r\n\t \x1b", "12",
                              1},
                    PasteCase{"EmptyChangesNothing", "12", 2, "", "12", 2},
                    PasteCase{"NotWholeRefused", "", 0, "123", "", 0, false}),
    [](const testing::TestParamInfo<PasteCase>& info) { return info.param.name; });

// A numeric field takes a comma as its decimal point, typed or pasted, and the rule then judges
// the point as if it had been typed; with either kind of rule.
TEST(FieldCharacterMap, IsAppliedToEachTypedAndPastedCharacterBeforeTheRule) {
    struct Case {
        const char* name;
        const char* start;
        const char* keys;  // pastes among them as bracketed pastes
        const char* text;
        std::size_t cursor;
    };
    const Case cases[] = {
        {"comma typed is the point", "", "4,5", "4.5", 3},
        {"second comma refused", "", "4,5,", "4.5", 3},
        {"comma after a point refused", "4.5", ",", "4.5", 3},
        {"comma before a point refused", "45.", "\x1b[H\x1b[C,", "45.", 1},
        {"comma between digits", "15", "\x1b[D,", "1.5", 2},
        {"comma after the sign", "", "-,5", "-.5", 3},
        {"comma with Alt is typed too", "3", "\x1b,", "3.", 2},
        {"comma in an exponent refused", "1e5", ",", "1e5", 3},
        {"pasted", "", "\x1b[200~4,5\x1b[201~", "4.5", 3},
        {"pasted from a spreadsheet cell", "", "\x1b[200~ 1,25\t\r\n\x1b[201~", "1.25", 4},
        {"pasted with two commas refused whole", "", "\x1b[200~1,234,5\x1b[201~", "", 0},
        {"pasted comma after a point refused whole", "3.5", "\x1b[200~,2\x1b[201~", "3.5", 3},
        {"pasted at the insertion point", "2", "\x1b[200~1,5\x1b[201~", "21.5", 4},
    };
    for (const Case& c : cases) {
        for (const bool scanning : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (scanning ? ", scanning rule" : ", whole-text rule"));
            InputField field(7);
            field.setRect({10, 3, 7, 1});
            if (scanning) {
                field.setAcceptRule(FloatTextRule{});
            } else {
                field.setAcceptRule(acceptFloatText);
            }
            field.setCharacterMap(numericFieldCharacter);
            field.setText(c.start);
            typeBytes(field, c.keys);
            EXPECT_EQ(field.text(), c.text);
            EXPECT_EQ(field.cursor(), c.cursor);
        }
    }
}

TEST(FieldCharacterMap, IsTheFieldsOwnAndMayGiveAWiderCharacter) {
    // Without a map a comma is a character like any other, which the rule refuses.
    InputField plain(7);
    plain.setAcceptRule(acceptFloatText);
    typeBytes(plain, "4,5\x1b[200~,\x1b[201~");
    EXPECT_EQ(plain.text(), "45");

    // The cursor moves by the bytes of the character inserted, not of the one typed.
    InputField field(7);
    field.setCharacterMap([](char32_t c) { return c == U'e' ? U'\u00e9' : c; });
    typeBytes(field, "xe\x1b[200~ee\x1b[201~y");
    EXPECT_EQ(field.text(), "x\u00e9\u00e9\u00e9y");
    EXPECT_EQ(field.cursor(), 8u);
}

// Through a screen run: a paste reaches the focused field past the key capture, so nothing in
// it quits or moves anything; one whose end marker never comes ends after the paste wait.
TEST(FieldPasteInAScreen, PassesTheKeyCaptureByAndEndsAfterThePasteWait) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::string before;    // bytes up to a pause
        milliseconds pause;    // with no byte coming
        std::string after;     // then these, and the script ends
        const char* text;      // the field's text at the end
        const char* keysSeen;  // by the key capture, joined with blanks
        bool stoppedByQ;
    };
    const Case cases[] = {
        {"whole paste, then q", "\x1b[200~1\tq\x03\r\x1b[201~", milliseconds(0), "q", "1q",
         "Rune[q]", true},
        {"end marker lost, q after the wait", "\x1b[200~4", milliseconds(PasteWaitMs + 1), "q", "4",
         "Rune[q]", true},
        {"end marker lost, q within the wait is pasted", "\x1b[200~4",
         milliseconds(PasteWaitMs - 1), "q", "4q", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTerminal terminal;
        terminal.type(c.before).advance(c.pause).type(c.after);
        Screen screen([&terminal] { return borrowTerminal(terminal); });
        InputField& field = screen.make<InputField>(7);
        // No rule: all that is pasted shows.
        screen.setRoot(field);
        screen.setFocus(&field);
        std::string seen;
        bool stopped = false;
        screen.setInputCapture([&](const KeyEvent& key) -> std::optional<KeyEvent> {
            seen += (seen.empty() ? "" : " ") + keyName(key);
            if (key.character() != U'q') return key;
            stopped = true;
            screen.stop();
            return std::nullopt;
        });
        const Error ended = screen.run();
        EXPECT_EQ(field.text(), c.text);
        EXPECT_EQ(seen, c.keysSeen);
        EXPECT_EQ(stopped, c.stoppedByQ);
        EXPECT_EQ(ended.empty(), c.stoppedByQ) << "otherwise the script ran out";
    }
}

TEST(FieldScroll, KeepsInsertionPointInside) {
    InputField field(7);
    field.setRect({31, 10, 7, 1});
    field.setAcceptRule(acceptFloatText);
    field.setText("1234567");
    // A text as wide as the field shows whole; the cursor stands just right of it.
    ASSERT_EQ(field.cursorPosition(), (Point{38, 10}));

    Canvas canvas(80, 25);
    auto shown = [&] {
        canvas.clear();
        field.draw(canvas);
        std::string s;
        for (int x = 31; x < 38; ++x) s += static_cast<char>(canvas.at(x, 10).ch);
        return s;
    };
    EXPECT_EQ(shown(), "1234567");

    typeBytes(field, "8");
    EXPECT_EQ(shown(), "345678 ");
    EXPECT_EQ(field.cursorPosition(), (Point{37, 10}));

    typeBytes(field, Home);
    EXPECT_EQ(shown(), "1234567");
    EXPECT_EQ(field.cursorPosition(), (Point{31, 10}));

    // A click goes to the clicked character, taking the scroll into account.
    typeBytes(field, "\x05");
    field.onClick({32, 10});
    EXPECT_EQ(field.cursor(), 3u);
    field.onClick({37, 10});
    EXPECT_EQ(field.cursor(), 8u);
}

TEST(FieldLook, SameWithOrWithoutFocusAndBlackBeyondWidth) {
    InputField field(6);
    field.setRect({31, 4, 7, 1});
    field.setText("3.5");
    Canvas plain(80, 25), focusedCanvas(80, 25);
    field.draw(plain);
    field.setFocused(true);
    field.draw(focusedCanvas);
    EXPECT_EQ(plain, focusedCanvas);
    EXPECT_EQ(plain.at(31, 4), (Cell{U'3', 1, colors::White, colors::Blue}));
    EXPECT_EQ(plain.at(36, 4), (Cell{U' ', 1, colors::White, colors::Blue}));
    EXPECT_EQ(plain.at(37, 4).bg, colors::Black);
    // A click right of the text puts the insertion point at the end, the black cell included.
    field.onClick({31, 4});
    field.onClick({37, 4});
    EXPECT_EQ(field.cursor(), 3u);
}

}  // namespace
}  // namespace mixer::tui
