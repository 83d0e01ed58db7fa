// The real program and what a person types and pastes: bracketed paste switched on with the
// first frame and off on every way out, a paste into a field as one edit, a paste elsewhere
// doing nothing, and Alt keys that once opened a control string leaving the keys after them.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "support/fixtures.hpp"
#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"
#include "support/shell_job.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{15000};

// The measure time field, one Tab from the start: line 4, columns 31 to 36.
constexpr int FieldLine = 4;
constexpr int FieldColumn = 31;
constexpr int FieldWidth = 6;
// The auto-closing checkbox's mark.
constexpr int CheckboxLine = 2;
constexpr int CheckboxColumn = 31;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

ScreenPicture form() {
    return goldenForm(MIXER_TEST_DATA);
}

bool showsForm(const ScreenPicture& p) {
    return p.line(0).rfind("╔Settings", 0) == 0;
}

bool showsFault(const ScreenPicture& p) {
    return p.contains("Fault: ") && p.contains("Close");
}

std::u32string fieldText(const ScreenPicture& p) {
    return p.text[FieldLine].substr(FieldColumn, FieldWidth);
}

// The field shows `text` with the insertion point after its first `cursor` characters.
auto fieldShows(std::u32string text, int cursor) {
    text.resize(FieldWidth, U' ');
    return [text, cursor](const ScreenPicture& p) {
        return fieldText(p) == text && p.cursor == tui::Point{FieldColumn + cursor, FieldLine};
    };
}

TEST(BracketedPaste, OnWithTheFirstFrameAndOffAfterEveryWayOut) {
    struct Case {
        const char* name;
        const char* binary;
        std::string keys;
        int status;
        std::string confirm;  // the answer to the factory-defaults confirmation the keys open
    };
    const Case cases[] = {
        {"q", MIXER_BINARY, "q", 0, ""},
        {"Ctrl-C", MIXER_BINARY, "\x03", 0, ""},
        {"the form's Set factory defaults, then the confirmation's Escape", MIXER_BINARY,
         "\x1b[Z\x1b[Z\x1b[Z\r", 0, "\x1b"},
        {"the fault dialog's Escape", MIXER_FAULT_BINARY, "\x1b", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session({c.binary});
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitFor(
            [](const ScreenPicture& p) { return showsForm(p) || showsFault(p); }, Wait));
        EXPECT_TRUE(session.terminal().bracketedPaste());
        ASSERT_TRUE(session.send(c.keys));
        if (!c.confirm.empty()) {
            // A screen of its own: given back after the form and taken again, the mode too.
            ASSERT_TRUE(session.waitFor(
                [](const ScreenPicture& p) { return p.contains("Do you want to set factory"); },
                Wait));
            EXPECT_TRUE(session.terminal().bracketedPaste());
            ASSERT_TRUE(session.send(c.confirm));
        }
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(c.status));
        EXPECT_FALSE(session.terminal().bracketedPaste());
        // Each screen switched it on once and off once.
        const std::size_t screens = c.confirm.empty() ? 1 : 2;
        EXPECT_EQ(occurrences(session.output(), "\x1b[?2004h"), screens);
        EXPECT_EQ(occurrences(session.output(), "\x1b[?2004l"), screens);
        EXPECT_TRUE(samePicture(givenBackScreen(80, 25), session.picture()));
    }
}

TEST(BracketedPaste, OffWhileStoppedOrEndedBySignalAndOnAgainAfterAContinue) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        ShellJob job(MIXER_BINARY, {});
        ASSERT_TRUE(job.started()) << job.error();
        ASSERT_TRUE(job.showsPicture(form(), Wait));
        EXPECT_TRUE(job.terminal().bracketedPaste());
        ASSERT_TRUE(job.signal(signal));
        EXPECT_EQ(job.nextReport(Wait), (Report{Report::Kind::Signalled, signal}));
        job.drain();
        EXPECT_FALSE(job.terminal().bracketedPaste());
    }

    ShellJob job(MIXER_BINARY, {});
    ASSERT_TRUE(job.started()) << job.error();
    ASSERT_TRUE(job.showsPicture(form(), Wait));
    ASSERT_TRUE(job.signal(SIGTSTP));
    ASSERT_EQ(job.nextReport(Wait), (Report{Report::Kind::Stopped, SIGTSTP}));
    EXPECT_TRUE(
        job.waitFor([&](const ScreenPicture&) { return !job.terminal().bracketedPaste(); }, Wait));
    job.spoilScreen();
    ASSERT_TRUE(job.signal(SIGCONT));
    EXPECT_TRUE(job.showsPicture(form(), Wait));
    EXPECT_TRUE(job.terminal().bracketedPaste());
    ASSERT_TRUE(job.send("\x03"));
    EXPECT_EQ(job.nextReport(Wait), (Report{Report::Kind::Exited, 0}));
    job.drain();
    EXPECT_FALSE(job.terminal().bracketedPaste());
}

// Into the measure time field, which holds 3.5 with the insertion point at its end.
TEST(PasteIntoAField, IsOneEditKeptOrRefusedWholeAndNeverKeys) {
    struct Case {
        const char* name;
        std::string keys;  // typed in the field before the paste
        std::string paste;
        std::u32string shows;
        int cursor;
    };
    const Case cases[] = {
        {"a spreadsheet cell's value", "\x15", " 4.25\t\r\n", U"4.25", 4},
        {"a value copied in a comma locale", "\x15", "4,25", U"4.25", 4},
        {"at the insertion point", "\x1b[D", "2", U"3.25", 3},
        {"refused whole: a Tab and the quit letter inside", "\x15", "4.0\tq", U"", 0},
        {"refused whole: a second point", "", "0.1", U"3.5", 3},
        {"Ctrl-C and Escape inside are dropped", "\x15", "7\x03\x1b", U"7", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session({MIXER_BINARY});
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitForPicture(form(), Wait));
        ASSERT_TRUE(tabIntoMeasureTime(session, Wait));
        ASSERT_TRUE(session.terminal().bracketedPaste());
        ASSERT_TRUE(session.send(c.keys));
        ASSERT_TRUE(session.paste(c.paste));
        // A Tab typed after it shows the paste moved no focus: it reaches the next field.
        ASSERT_TRUE(session.send("\t"));
        EXPECT_TRUE(session.waitFor(
            [](const ScreenPicture& p) {
                return p.cursor == tui::Point{34, 6};
            },
            Wait))
            << describe(session.picture());
        ASSERT_TRUE(session.send("\x1b[Z"));
        EXPECT_TRUE(session.waitFor(fieldShows(c.shows, c.cursor), Wait))
            << describe(session.picture());
        EXPECT_FALSE(session.waitExit(Timeout{0})) << "the paste ended the form";
        ASSERT_TRUE(session.send("\x03"));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    }
}

// Enter, Space, Tab and q as keys would activate, toggle, move or quit; pasted they do nothing.
TEST(PasteElsewhere, DoesNothingOnACheckboxOrAButton) {
    struct Case {
        const char* name;
        std::string reach;  // keys to the control
        std::string back;   // keys from it to the measure time field
    };
    const Case cases[] = {
        {"the auto-closing checkbox", "", "\t"},
        {"Quit", "\x1b[Z", "\t\t"},
        {"Set factory defaults", "\x1b[Z\x1b[Z\x1b[Z", "\t\t\t\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session({MIXER_BINARY});
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitForPicture(form(), Wait));
        ASSERT_TRUE(session.send(c.reach));
        ASSERT_TRUE(session.paste("\r \tq\r"));
        ASSERT_TRUE(session.send(c.back));
        EXPECT_TRUE(session.waitFor(fieldShows(U"3.5", 3), Wait)) << describe(session.picture());
        EXPECT_EQ(session.picture().text[CheckboxLine][CheckboxColumn], U' ') << "toggled";
        EXPECT_FALSE(session.waitExit(Timeout{0})) << "the paste ended the form";
        ASSERT_TRUE(session.send("q"));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    }
}

// Alt-Shift-P, Alt-], Alt-_, Alt-^ and Alt-X once opened a control string that swallowed every
// key after them until Escape and a key ended it; now the digits after them are typed.
TEST(AltKeys, LeaveTheDigitsAfterThemToTheField) {
    PtySession session({MIXER_BINARY});
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitForPicture(form(), Wait));
    ASSERT_TRUE(tabIntoMeasureTime(session, Wait));
    for (const char key : {'P', ']', '_', '^', 'X'}) {
        SCOPED_TRACE(std::string("Alt+") + key);
        ASSERT_TRUE(session.send(std::string("\x15\x1b") + key + "12"));
        EXPECT_TRUE(session.waitFor(fieldShows(U"12", 2), Wait)) << describe(session.picture());
    }
    // And q after one still closes the form.
    ASSERT_TRUE(session.send("\x1bPq"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
}

}  // namespace
}  // namespace mixer::test
