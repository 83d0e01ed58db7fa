// The real program as a shell's foreground job: signals from outside, a stop and a continue, a
// terminal that hangs up, and a terminal that reports no size. Each must leave the terminal as
// the shell had it.
#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/screen_picture.hpp"
#include "support/shell_job.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait = ShellJob::Wait;

const std::string Reset = "\x1b[m\x1b[?25h\x1b[?2004l\x1b[?1006l\x1b[?1000l\x1b[2J\x1b[H";

ScreenPicture form() {
    return goldenForm(MIXER_TEST_DATA);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The terminal as the shell had it: its own modes, the screen blank with the cursor shown at
// the top-left, no mouse reports.
::testing::AssertionResult givenBack(const ShellJob& job) {
    ::testing::AssertionResult screen = samePicture(
        givenBackScreen(job.terminal().width(), job.terminal().height()), job.picture());
    if (!screen) return screen;
    if (job.terminal().mouseReporting()) {
        return ::testing::AssertionFailure() << "mouse reporting is still on";
    }
    std::optional<termios> modes = job.modes();
    if (!modes) return ::testing::AssertionFailure() << "the terminal's modes cannot be read";
    const termios& before = job.initialModes();
    if (modes->c_iflag != before.c_iflag || modes->c_oflag != before.c_oflag ||
        modes->c_lflag != before.c_lflag || modes->c_cc[VMIN] != before.c_cc[VMIN] ||
        modes->c_cc[VTIME] != before.c_cc[VTIME]) {
        return ::testing::AssertionFailure() << "the terminal's modes differ from the shell's";
    }
    return ::testing::AssertionSuccess();
}

bool inRawMode(const ShellJob& job) {
    std::optional<termios> modes = job.modes();
    return modes && (modes->c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

TEST(SignalsFromOutside, GiveTheTerminalBackOnceAndEndByTheSameSignal) {
    // The ones a user or a system sends most, and some whose default is no less fatal:
    // SIGXCPU from ulimit -t, the user and real-time signals. The full list is checked on the
    // tty itself.
    for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM,
                       SIGPIPE, SIGXCPU, SIGVTALRM, SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(strsignal(signal));
        ShellJob job(MIXER_BINARY, {});
        ASSERT_TRUE(job.started()) << job.error();
        ASSERT_TRUE(job.showsPicture(form(), Wait));

        ASSERT_TRUE(job.signal(signal));
        EXPECT_EQ(job.nextReport(Wait), (Report{Report::Kind::Signalled, signal}));
        job.drain();
        EXPECT_TRUE(givenBack(job));
        EXPECT_TRUE(job.output().ends_with(Reset)) << "nothing is drawn after the reset";
        EXPECT_EQ(occurrences(job.output(), Reset), 1u);
        EXPECT_EQ(job.errors(), "");
    }
}

TEST(SignalsFromOutside, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    ShellJob job(MIXER_BINARY, {});
    ASSERT_TRUE(job.started()) << job.error();
    ASSERT_TRUE(job.showsPicture(form(), Wait));

    ASSERT_TRUE(job.signal(SIGTSTP));
    ASSERT_EQ(job.nextReport(Wait), (Report{Report::Kind::Stopped, SIGTSTP}));
    // The output before the stop has all arrived once the reset has.
    ASSERT_TRUE(
        job.waitFor([&](const ScreenPicture&) { return job.output().ends_with(Reset); }, Wait));
    EXPECT_TRUE(givenBack(job));

    // Whatever the shell drew meanwhile is painted over.
    job.spoilScreen();
    ASSERT_TRUE(job.signal(SIGCONT));
    EXPECT_TRUE(job.showsPicture(form(), Wait));
    EXPECT_TRUE(job.terminal().mouseReporting());
    EXPECT_TRUE(inRawMode(job));

    // Ctrl-Z typed is a key like any other: the program goes on, and Space toggles the focused
    // checkbox.
    ScreenPicture toggled = form();
    toggled.text[2][31] = U'X';
    ASSERT_TRUE(job.send("\x1a "));
    EXPECT_TRUE(job.showsPicture(toggled, Wait));
    EXPECT_FALSE(job.reportsPending()) << "the program stopped on a Ctrl-Z key";

    ASSERT_TRUE(job.send("\x03"));
    EXPECT_EQ(job.nextReport(Wait), (Report{Report::Kind::Exited, 0}));
    job.drain();
    EXPECT_TRUE(givenBack(job));
}

// A stop while a frame waits for room on a terminal slow to read, and the shell's bg: the rest
// of the frame must not be written over the shell, and the fg after it paints everything.
TEST(SignalsFromOutside, FrameCutByAStopIsNotFinishedInTheBackground) {
    ShellJob job(MIXER_BINARY, {});
    ASSERT_TRUE(job.started()) << job.error();
    ASSERT_TRUE(job.showsPicture(form(), Wait));

    // Ctrl-L repaints the whole form: far more than the little room the terminal then has.
    ASSERT_TRUE(job.fillOutput());
    ASSERT_TRUE(job.send("\x0c"));
    ASSERT_TRUE(job.inputTaken(Wait));
    // Room for part of it: the program writes that much and waits for more.
    ASSERT_TRUE(job.readOutput(1024));
    ASSERT_TRUE(job.waitingForRoom(Wait));
    ASSERT_TRUE(job.signal(SIGTSTP));
    ASSERT_EQ(job.nextReport(Wait), (Report{Report::Kind::Stopped, SIGTSTP}));
    ASSERT_TRUE(
        job.waitFor([&](const ScreenPicture&) { return job.output().ends_with(Reset); }, Wait));

    // The shell keeps the terminal, its line editor reading key by key without echo; the job
    // goes on until it reads the terminal, which stops it again.
    termios shellModes = job.initialModes();
    shellModes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    ASSERT_TRUE(job.setModes(shellModes));
    ASSERT_TRUE(job.background());
    ASSERT_TRUE(job.send(" "));
    ASSERT_EQ(job.nextReport(Wait), (Report{Report::Kind::Stopped, SIGTTIN}));

    // Back in the foreground: the take-over and the whole form are the first bytes after the
    // reset, and the Space typed in the background then toggles the checkbox.
    ASSERT_TRUE(job.foreground());
    ScreenPicture toggled = form();
    toggled.text[2][31] = U'X';
    EXPECT_TRUE(job.showsPicture(toggled, Wait));
    const std::string& out = job.output();
    const std::string afterReset = out.substr(out.find(Reset) + Reset.size());
    EXPECT_TRUE(afterReset.starts_with("\x1b[?25l\x1b[?1000h\x1b[?1006h\x1b[?2004h"))
        << "written in the background: "
        << afterReset.substr(0, std::min<std::size_t>(afterReset.size(), 80));
    EXPECT_TRUE(inRawMode(job));

    ASSERT_TRUE(job.send("\x03"));
    EXPECT_EQ(job.nextReport(Wait), (Report{Report::Kind::Exited, 0}));
    job.drain();
    EXPECT_TRUE(givenBack(job));
}

TEST(SignalsFromOutside, StopThatCannotStopLeavesTheScreenAsItWas) {
    ShellJob::Options options;
    options.jobControl = false;
    ShellJob job(MIXER_BINARY, options);
    ASSERT_TRUE(job.started()) << job.error();
    ASSERT_TRUE(job.showsPicture(form(), Wait));

    // The terminal is given back for the stop that then does not happen, so it is taken again
    // and painted in full at once.
    job.spoilScreen();
    ASSERT_TRUE(job.signal(SIGTSTP));
    EXPECT_TRUE(job.showsPicture(form(), Wait));
    EXPECT_TRUE(job.terminal().mouseReporting());
    EXPECT_TRUE(inRawMode(job));
    EXPECT_FALSE(job.reportsPending());

    ASSERT_TRUE(job.send("\x03"));
    EXPECT_EQ(job.nextReport(Wait), (Report{Report::Kind::Exited, 0}));
    job.drain();
    EXPECT_TRUE(givenBack(job));
}

TEST(TerminalHangsUp, TheProgramEndsPromptly) {
    struct Case {
        const char* name;
        std::vector<int> ignored;
        std::vector<Report> ends;  // any of these
        bool panics;
    };
    const Case cases[] = {
        // The hang-up reaches the program both as SIGHUP, passed on by the shell, and as the
        // end of its input; whichever comes first ends it.
        {"SIGHUP at its default",
         {},
         {{Report::Kind::Signalled, SIGHUP}, {Report::Kind::Exited, 2}},
         false},
        {"SIGHUP ignored, as under nohup", {SIGHUP}, {{Report::Kind::Exited, 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellJob::Options options;
        options.ignored = c.ignored;
        ShellJob job(MIXER_BINARY, options);
        ASSERT_TRUE(job.started()) << job.error();
        ASSERT_TRUE(job.showsPicture(form(), Wait));

        job.hangUp();
        std::optional<Report> end = job.nextReport(Wait);
        ASSERT_TRUE(end) << "still running after the hang-up";
        EXPECT_NE(std::find(c.ends.begin(), c.ends.end(), *end), c.ends.end()) << *end;
        job.drain();
        if (c.panics || end->kind == Report::Kind::Exited) {
            EXPECT_EQ(job.errors().rfind("panic: ", 0), 0u) << job.errors();
        }
    }
}

TEST(OddTerminals, ReportedSizeOfZeroDrawsTheForm) {
    ShellJob::Options options;
    options.reported = {0, 0};
    ShellJob job(MIXER_BINARY, options);
    ASSERT_TRUE(job.started()) << job.error();
    EXPECT_TRUE(job.showsPicture(form(), Wait));
    ASSERT_TRUE(job.send("\x03"));
    EXPECT_EQ(job.nextReport(Wait), (Report{Report::Kind::Exited, 0}));
    job.drain();
    EXPECT_TRUE(givenBack(job));
}

}  // namespace
}  // namespace mixer::test
