// The fault dialog and the factory-reset confirmation, run whole against an in-memory terminal:
// the answer, the exit status, and what the screen showed.
#include "app/screens/dialogs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/app_test_support.hpp"
#include "app/console/exit_status.hpp"
#include "support/screen_picture.hpp"
#include "tui/testing/memory_terminal.hpp"

namespace mixer {
namespace {

using tui::MemoryTerminal;

using test::click;
using test::lend;
using test::repeat;

// These are the bytes a terminal sends for Enter, Tab, Shift-Tab, the right arrow, Escape and
// Ctrl-C.
const std::string Enter = "\r", Tab = "\t", Backtab = "\x1b[Z", Right = "\x1b[C", Escape = "\x1b",
                  CtrlC = "\x03";

// Collects the dialog's answer, the last frame drawn, and the terminal's mouse-reporting and
// closed state as they stood after the run.
struct Confirmation {
    bool answer;
    tui::Canvas frame;
    bool mouse;
    bool closed;
};

Confirmation confirm(MemoryTerminal& terminal) {
    // An error from areYouSure fails the test and is taken as a no.
    Result<Answer> answer = areYouSure(lend(terminal));
    EXPECT_TRUE(answer.ok()) << answer.error().message();
    return {answer.ok() && answer.value().yes, terminal.lastFrame(), terminal.mouse(),
            terminal.closed()};
}

Confirmation confirm(const std::string& keys) {
    MemoryTerminal terminal;
    // The keys are queued before the dialog runs, and the dialog reads them as its input.
    terminal.type(keys);
    return confirm(terminal);
}

TEST(AreYouSure, Answers) {
    struct Case {
        const char* name;
        std::string input;
        bool yes;
    };
    // On 80x25 "Yes" covers columns 33..39 and "No" 41..46 of line 13.
    const Case cases[] = {
        {"Enter at once", Enter, true},
        {"Tab, Enter", Tab + Enter, false},
        {"Right, Enter", Right + Enter, false},
        {"Tab wraps back to Yes", Tab + Tab + Enter, true},
        {"Backtab wraps to No", Backtab + Enter, false},
        {"Escape", Escape, false},
        {"Ctrl-C", CtrlC, false},
        {"Ctrl-C on Yes", CtrlC + Enter, false},
        {"other keys change nothing", "yn q" + Enter, true},
        {"click on No", click(41, 13), false},
        {"click on Yes", click(39, 13), true},
        {"click between the buttons", click(40, 13) + Tab + Enter, false},
        {"right click on No", click(42, 13, 2) + Enter, true},
        {"middle click on No", click(42, 13, 1) + Enter, true},
        {"click on the text", click(30, 10) + Enter, true},
    };
    // Whatever the answer, each run ends with the terminal closed and mouse reporting on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Confirmation run = confirm(c.input);
        EXPECT_EQ(run.answer, c.yes);
        EXPECT_TRUE(run.mouse);
        EXPECT_TRUE(run.closed);
    }
}

TEST(AreYouSure, SecondClickOfADoubleClickDoesNothing) {
    MemoryTerminal quick;
    // The second click comes 300 ms after the first, so it counts as the second half of a double
    // click and is dropped. Focus stays on Yes and Enter answers yes. After 600 ms the same click
    // picks No.
    quick.type(click(30, 10))
        .advance(std::chrono::milliseconds(300))
        .type(click(42, 13))
        .type(Enter);
    EXPECT_TRUE(confirm(quick).answer);

    MemoryTerminal slow;
    slow.type(click(30, 10)).advance(std::chrono::milliseconds(600)).type(click(42, 13));
    EXPECT_FALSE(confirm(slow).answer);
}

TEST(AreYouSure, ShowsTheQuestionCentred) {
    // Ctrl-C ends the dialog at once, so the last frame is the dialog as first shown. It is 30
    // columns wide, with 25 blank columns on each side of the 80.
    Confirmation run = confirm(CtrlC);
    test::ScreenPicture seen = test::fromCanvas(run.frame);
    const std::string margin(25, ' ');
    EXPECT_EQ(seen.line(7), std::string(80, ' '));
    EXPECT_EQ(seen.line(8), margin + "╔" + repeat("═", 28) + "╗" + margin);
    EXPECT_EQ(seen.line(10), margin + "║ Do you want to set factory ║" + margin);
    EXPECT_EQ(seen.line(11), margin + "║         defaults?          ║" + margin);
    EXPECT_EQ(seen.line(13), margin + "║         Yes     No         ║" + margin);
    // Focus starts on Yes, so Yes is drawn in a different colour from No, and the screen outside
    // the dialog in a third.
    EXPECT_EQ(seen.colourAt(33, 13), 'w');
    EXPECT_EQ(seen.colourAt(41, 13), 'k');
    EXPECT_EQ(seen.colourAt(0, 0), 'd');
    EXPECT_EQ(seen.cursor, std::nullopt);
}

TEST(AreYouSure, StaysCentredWhenTheTerminalGrows) {
    MemoryTerminal terminal;
    // At 120x30 the dialog is 44 by 7, so (120 − 44) / 2 = 38 and (30 − 7) / 2 = 11 put its
    // corners at (38, 11) and (81, 17). The question then fits on one line.
    terminal.resize({120, 30}).type(Enter);
    Confirmation run = confirm(terminal);
    EXPECT_TRUE(run.answer);
    test::ScreenPicture seen = test::fromCanvas(run.frame);
    EXPECT_EQ(seen.charAt(38, 11), U'╔');
    EXPECT_EQ(seen.charAt(81, 17), U'╝');
    EXPECT_TRUE(seen.line(13).find("Do you want to set factory defaults?") != std::string::npos);
}

// The terminal a fault dialog ran on, after the run: what was inside the dialog's border, line
// by line, as the terminal was given back, and whether mouse reporting was on.
std::string shownInside(const MemoryTerminal& terminal) {
    // The line without the dialog's sides and the blanks around; empty for a border line.
    auto withoutBorder = [](std::string line) -> std::string {
        if (line.find("═") != std::string::npos) return "";
        // In UTF-8, "║" takes three bytes, so that is how many bytes each erase removes.
        for (std::size_t at; (at = line.find("║")) != std::string::npos;) line.erase(at, 3);
        auto first = line.find_first_not_of(' ');
        auto last = line.find_last_not_of(' ');
        // A line with nothing but blanks left gives an empty string and is dropped from the
        // report.
        return first == std::string::npos ? "" : line.substr(first, last - first + 1);
    };
    test::ScreenPicture seen = test::fromCanvas(terminal.lastFrame());
    std::string report = terminal.closed() ? "given back; shown" : "kept; shown";
    for (int y = 0; y < seen.height; ++y) {
        std::string inside = withoutBorder(seen.line(y));
        if (!inside.empty()) report += " [" + inside + "]";
    }
    return report + (terminal.mouse() ? " mouse" : "");
}

using test::StderrCapture;

TEST(CheckError, EmptyErrorShowsNothing) {
    MemoryTerminal terminal;
    // An empty error shows no dialog and never opens the terminal.
    EXPECT_EQ(checkError(Error{}, lend(terminal)).status, ExitOk);
    EXPECT_FALSE(terminal.opened());
}

TEST(CheckError, FaultDialogsEndWithStatusOne) {
    struct Case {
        const char* name;
        std::string message;
        std::string input;
        std::string shown;
    };
    // On 80x25 the fault "x" gives a 30 by 7 dialog at (25, 9); "Close" covers 35..43 of line 13.
    const std::string shortFault = "given back; shown [Fault: x] [Close] mouse";
    // The dialog wraps a long fault into lines of 26 characters, and "Fault:" then stands on a
    // line of its own.
    const Case cases[] = {
        {"Enter", "x", Enter, shortFault},
        {"Escape", "x", Escape, shortFault},
        {"click on the left end of Close", "x", click(35, 13), shortFault},
        {"click on the right end of Close", "x", click(43, 13), shortFault},
        {"Tab, Enter", "x", Tab + Enter, shortFault},
        {"Ctrl-C", "x", CtrlC, shortFault},
        {"a long fault wraps and still closes", "serial_port_could_not_be_opened", Enter,
         "given back; shown [Fault:] [serial_port_could_not_be_o] [pened] [Close] mouse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTerminal terminal;
        terminal.type(c.input);
        // Every way of closing the dialog, even Escape or Ctrl-C, ends with ExitFault.
        EXPECT_EQ(checkError(Error::fault(c.message), lend(terminal)).status, ExitFault);
        EXPECT_EQ(shownInside(terminal), c.shown);
    }
}

TEST(CheckError, ClicksOutsideCloseDoNotEndIt) {
    // Neither click closes the dialog; the script then runs out, which ends the screen as a
    // terminal gone away would: status 2, not 1.
    MemoryTerminal terminal;
    // Columns 34 and 44 lie just outside Close's 35..43, and (30, 11) is inside the dialog but on
    // no button.
    terminal.type(click(34, 13) + click(44, 13) + click(30, 11));
    StderrCapture err;
    EXPECT_EQ(checkError(Error::fault("x"), lend(terminal)).status, ExitScreenFailed);
    // When the script runs out, the screen fails, and the message on stderr starts with "panic: ".
    EXPECT_EQ(err.text().rfind("panic: ", 0), 0u);
}

TEST(Dialogs, ScreenThatCannotStartReportsAPanic) {
    {
        MemoryTerminal terminal;
        // failOpen makes the terminal refuse to open with this message. checkError reports that as
        // a panic with ExitScreenFailed, while areYouSure hands it back as a fault.
        terminal.failOpen("no terminal here");
        StderrCapture err;
        EXPECT_EQ(checkError(Error::fault("x"), lend(terminal)).status, ExitScreenFailed);
        EXPECT_EQ(err.text().rfind("panic: no terminal here\n", 0), 0u);
    }
    MemoryTerminal terminal;
    terminal.failOpen("no terminal here");
    Result<Answer> answer = areYouSure(lend(terminal));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), Error::fault("no terminal here"));
}

}  // namespace
}  // namespace mixer
