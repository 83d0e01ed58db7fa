// The real program in a pseudo-terminal: start without a terminal, the first screen, Ctrl-C and
// what it leaves behind, and terminals of other sizes.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"
#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"

namespace mixer::test {
namespace {

// Generous, so a loaded machine or a sanitizer build does not fail a test; a working program
// gets there in a fraction of this.
constexpr Timeout Wait{15000};

ScreenPicture form() {
    return goldenForm(MIXER_TEST_DATA);
}

// Fills the emulated screen with 'E's, as garbage left on the screen, so a test can see that
// the program paints every cell again rather than only what it thinks has changed.
constexpr const char* SpoilScreen = "\x1b#8";

TEST(Startup, WithoutTerminalPanicsWithStatus2) {
    DetachedRun run = runDetached({MIXER_BINARY}, Wait);
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_EQ(run.status, ExitStatus::exited(2)) << "stderr: " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')).rfind("panic: ", 0), 0u)
        << "stderr: " << run.err;
}

TEST(Startup, FirstScreenIsTheForm) {
    PtySession session({MIXER_BINARY}, ofSize(80, 25));
    ASSERT_TRUE(session.started()) << session.error();
    EXPECT_TRUE(session.waitForPicture(form(), Wait));
    EXPECT_TRUE(session.terminal().mouseReporting());
}

TEST(Startup, CtrlCEndsWithTheTerminalGivenBack) {
    PtySession session({MIXER_BINARY}, ofSize(80, 25));
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitForPicture(form(), Wait));
    auto modes = session.terminalModes();
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->c_lflag & (ICANON | ECHO | ISIG), 0u) << "the form runs in raw mode";

    ASSERT_TRUE(session.send("\x03"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));

    EXPECT_TRUE(samePicture(givenBackScreen(80, 25), session.picture()));
    EXPECT_FALSE(session.terminal().mouseReporting());
    modes = session.terminalModes();
    ASSERT_TRUE(modes);
    const termios& before = session.initialModes();
    EXPECT_EQ(modes->c_iflag, before.c_iflag);
    EXPECT_EQ(modes->c_oflag, before.c_oflag);
    EXPECT_EQ(modes->c_lflag, before.c_lflag);
    EXPECT_EQ(modes->c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(modes->c_cc[VTIME], before.c_cc[VTIME]);
}

TEST(Startup, OtherSizesShowTheFormAtTheTopLeft) {
    // Larger: nothing beyond the form; smaller: the form cut off at the edges.
    struct Case {
        int width, height;
    };
    for (Case c : {Case{100, 30}, Case{60, 20}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        PtySession session({MIXER_BINARY}, ofSize(c.width, c.height));
        ASSERT_TRUE(session.started()) << session.error();
        EXPECT_TRUE(session.waitForPicture(withSize(form(), c.width, c.height), Wait));
    }
}

TEST(Startup, SizeChangesRepaintEveryCell) {
    PtySession session({MIXER_BINARY}, ofSize(80, 25));
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitForPicture(form(), Wait));

    session.feedTerminal(SpoilScreen);
    session.resize(100, 30);
    EXPECT_TRUE(session.waitForPicture(withSize(form(), 100, 30), Wait)) << "grown to 100x30";

    session.feedTerminal(SpoilScreen);
    session.resize(80, 25);
    EXPECT_TRUE(session.waitForPicture(form(), Wait)) << "back to 80x25";
}

}  // namespace
}  // namespace mixer::test
