// The fault dialog and the factory-reset confirmation, run whole against an in-memory terminal:
// the answer, the exit status, and what the screen showed.
#include "app/dialogs.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/screen_picture.hpp"
#include "tui/testing/memory_terminal.hpp"

namespace mixer {
namespace {

using tui::MemoryTerminal;

// A factory that hands each screen run `terminal`, which the test keeps to inspect afterwards.
tui::TerminalFactory lend(tui::Terminal& terminal) {
    return [&terminal] { return tui::borrowTerminal(terminal); };
}

// Press and release of a mouse button (0 left, 1 middle, 2 right) on cell (x, y), as SGR mouse
// reports send them: counting from 1.
std::string click(int x, int y, int button = 0) {
    std::string at =
        std::to_string(button) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1);
    return "\x1b[<" + at + "M" + "\x1b[<" + at + "m";
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string Enter = "\r", Tab = "\t", Backtab = "\x1b[Z", Right = "\x1b[C", Escape = "\x1b",
                  CtrlC = "\x03";

struct Confirmation {
    bool answer;
    tui::Canvas frame;
    bool mouse;
    bool closed;
};

Confirmation confirm(MemoryTerminal& terminal) {
    bool answer = areYouSure(lend(terminal));
    return {answer, terminal.lastFrame(), terminal.mouse(), terminal.closed()};
}

Confirmation confirm(const std::string& keys) {
    MemoryTerminal terminal;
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
    Confirmation run = confirm(CtrlC);
    test::ScreenPicture seen = test::fromCanvas(run.frame);
    const std::string margin(25, ' ');
    EXPECT_EQ(seen.line(7), std::string(80, ' '));
    EXPECT_EQ(seen.line(8), margin + "╔" + repeat("═", 28) + "╗" + margin);
    EXPECT_EQ(seen.line(10), margin + "║ Do you want to set factory ║" + margin);
    EXPECT_EQ(seen.line(11), margin + "║         defaults?          ║" + margin);
    EXPECT_EQ(seen.line(13), margin + "║         Yes     No         ║" + margin);
    EXPECT_EQ(seen.colourAt(33, 13), 'w');
    EXPECT_EQ(seen.colourAt(41, 13), 'k');
    EXPECT_EQ(seen.colourAt(0, 0), 'd');
    EXPECT_EQ(seen.cursor, std::nullopt);
}

TEST(AreYouSure, StaysCentredWhenTheTerminalGrows) {
    MemoryTerminal terminal;
    terminal.resize({120, 30}).type(Enter);
    Confirmation run = confirm(terminal);
    EXPECT_TRUE(run.answer);
    test::ScreenPicture seen = test::fromCanvas(run.frame);
    EXPECT_EQ(seen.charAt(38, 11), U'╔');
    EXPECT_EQ(seen.charAt(81, 17), U'╝');
    EXPECT_TRUE(seen.line(13).find("Do you want to set factory defaults?") != std::string::npos);
}

// Says on stderr, as the terminal is given back, what the screen showed inside the dialog's
// border, line by line: a death test sees only the exit status and the output of the process.
class ReportingTerminal : public MemoryTerminal {
public:
    void close() override {
        MemoryTerminal::close();
        test::ScreenPicture seen = test::fromCanvas(lastFrame());
        std::string report = "given back; shown";
        for (int y = 0; y < seen.height; ++y) {
            std::string inside = withoutBorder(seen.line(y));
            if (!inside.empty()) report += " [" + inside + "]";
        }
        report += mouse() ? " mouse\n" : "\n";
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, report.data(), report.size());
    }

private:
    // The line without the dialog's sides and the blanks around; empty for a border line.
    static std::string withoutBorder(std::string line) {
        if (line.find("═") != std::string::npos) return "";
        for (std::size_t at; (at = line.find("║")) != std::string::npos;) line.erase(at, 3);
        auto first = line.find_first_not_of(' ');
        auto last = line.find_last_not_of(' ');
        return first == std::string::npos ? "" : line.substr(first, last - first + 1);
    }
};

TEST(CheckError, EmptyErrorShowsNothing) {
    MemoryTerminal terminal;
    checkError(Error{}, lend(terminal));
    EXPECT_FALSE(terminal.opened());
}

TEST(CheckErrorDeathTest, EveryWayOutEndsWithStatusOne) {
    // On 80x25 the fault "x" gives a 30 by 7 dialog at (25, 9); "Close" covers 35..43 of line 13.
    const std::string ways[] = {Enter, Escape, click(35, 13), click(43, 13), Tab + Enter, CtrlC};
    const std::string shown = "given back; shown \\[Fault: x\\] \\[Close\\] mouse";
    for (const std::string& input : ways) {
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EXIT(
            {
                ReportingTerminal terminal;
                terminal.type(input);
                checkError(Error::fault("x"), lend(terminal));
                std::_Exit(0);  // not reached: checkError does not return for a fault
            },
            testing::ExitedWithCode(ExitFault), shown);
    }
}

TEST(CheckErrorDeathTest, ClicksOutsideCloseDoNotEndIt) {
    // Neither click closes the dialog; the script then runs out, which ends the screen as a
    // terminal gone away would: status 2, not 1.
    EXPECT_EXIT(
        {
            MemoryTerminal terminal;
            terminal.type(click(34, 13) + click(44, 13) + click(30, 11));
            checkError(Error::fault("x"), lend(terminal));
        },
        testing::ExitedWithCode(2), "panic: ");
}

TEST(CheckErrorDeathTest, LongFaultWrapsAndStillCloses) {
    EXPECT_EXIT(
        {
            ReportingTerminal terminal;
            terminal.type(Enter);
            checkError(Error::fault("serial_port_could_not_be_opened"), lend(terminal));
        },
        testing::ExitedWithCode(ExitFault),
        "given back; shown \\[Fault:\\] \\[serial_port_could_not_be_o\\] \\[pened\\] "
        "\\[Close\\] mouse");
}

TEST(DialogsDeathTest, ScreenThatCannotStartPanics) {
    EXPECT_EXIT(
        {
            MemoryTerminal terminal;
            terminal.failOpen("no terminal here");
            checkError(Error::fault("x"), lend(terminal));
        },
        testing::ExitedWithCode(2), "^panic: no terminal here\n");
    EXPECT_EXIT(
        {
            MemoryTerminal terminal;
            terminal.failOpen("no terminal here");
            areYouSure(lend(terminal));
        },
        testing::ExitedWithCode(2), "^panic: no terminal here\n");
}

}  // namespace
}  // namespace mixer
