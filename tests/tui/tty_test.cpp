// The tty on a pseudo-terminal: raw mode and its restore, the bytes sent on open, present and
// close, input, size changes and a hang-up.
#include "tui/tty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace mixer::tui {
namespace {

// Generous: only a broken tty waits this long.
constexpr auto Patience = std::chrono::seconds(10);

// Each test gets a fresh pseudo-terminal pair. The test plays the user on master_: it reads what
// the program wrote there and writes typed bytes into it. The Tty under test opens the other end
// by path_.
class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[256] = {};
        // openpty writes the slave's device path into name; the Tty opens that path itself rather
        // than using slave_.
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        // Every test starts at 80 columns by 25 rows, the size SizeChangeIsReportedAndRead checks
        // first and also gets back after a zero size.
        setSize(80, 25);
    }
    void TearDown() override {
        // HangUpEndsWaiting closes the master early and sets master_ to -1, so it is not closed a
        // second time here.
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }

    void setSize(int width, int height) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(width);
        ws.ws_row = static_cast<unsigned short>(height);
        // A size set on the master is the size the slave side reports to the Tty.
        ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
    }

    // What the program wrote, read until it ends with `tail` (or the patience runs out).
    std::string readUntil(const std::string& tail) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + Patience;
        // Stops at the tail, at the deadline, or when a read fails. Whatever arrived is returned,
        // so a wrong output fails the comparison instead of hanging the test.
        while (!got.ends_with(tail) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            // The 100 ms poll keeps the deadline checked even when nothing arrives.
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    void type(const std::string& bytes) {
        // Bytes written to the master arrive at the slave as input, as if typed.
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    termios slaveModes() {
        termios t{};
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a void function.
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

TEST_F(PtyTest, OpenSetsRawModeAndCloseRestoresEverything) {
    termios before = slaveModes();
    ASSERT_TRUE(before.c_lflag & ICANON);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // Setting SIGWINCH to ignored beforehand lets the test see that open installs its own handler
    // and that close puts back exactly this earlier disposition.
    ASSERT_EQ(sigaction(SIGWINCH, &ignore, nullptr), 0);

    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(true), std::nullopt);
    // open(true) hides the cursor, resets attributes, homes and clears the screen, then turns on
    // mouse reporting modes 1000 and 1006.
    EXPECT_EQ(readUntil("\x1b[?1006h"), "\x1b[?25l\x1b[m\x1b[H\x1b[2J\x1b[?1000h\x1b[?1006h");

    termios raw = slaveModes();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | BRKINT | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // VMIN 1 with VTIME 0 makes a read block until at least one byte arrives.
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    ASSERT_NE(tty.restore(), nullptr);
    EXPECT_EQ(tty.restore()->saved.c_lflag, before.c_lflag);
    struct sigaction during {};
    sigaction(SIGWINCH, nullptr, &during);
    EXPECT_NE(during.sa_handler, SIG_IGN);

    // The reset undoes open in reverse: it restores attributes, shows the cursor, turns off 1006
    // before 1000, then clears and homes.
    const std::string reset = "\x1b[m\x1b[?25h\x1b[?1006l\x1b[?1000l\x1b[2J\x1b[H";
    EXPECT_EQ(tty.restore()->resetBytes, reset);
    tty.close();
    EXPECT_EQ(readUntil(reset), reset);
    termios after = slaveModes();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // c_cc is an array, so it is compared byte by byte as a string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.c_cc), NCCS),
              std::string(reinterpret_cast<const char*>(before.c_cc), NCCS));
    struct sigaction restored {};
    sigaction(SIGWINCH, nullptr, &restored);
    EXPECT_EQ(restored.sa_handler, SIG_IGN);
    // Once closed, the Tty holds nothing to restore.
    EXPECT_EQ(tty.restore(), nullptr);

    // A second close sends nothing more: a marker written now is the next thing to arrive.
    tty.close();
    // A write to the slave is program output and arrives at the master.
    ASSERT_EQ(::write(slave_, "#", 1), 1);
    EXPECT_EQ(readUntil("#"), "#");

    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // Puts SIGWINCH back to its default, so the tests after this one start from it.
    sigaction(SIGWINCH, &byDefault, nullptr);
}

TEST_F(PtyTest, FramesGoOutTogetherAtTheNextWait) {
    Tty tty(path_, ColorMode::Indexed256);
    ASSERT_EQ(tty.open(false), std::nullopt);
    readUntil("\x1b[2J");
    Canvas first(80, 25);
    first.print(0, 0, "Settings", colors::White, colors::Black);
    Canvas second = first;
    second.print(3, 2, "3.5", colors::White, Color::rgb(0, 128, 0));
    second.cursor = Point{6, 2};
    tty.present(first);
    tty.present(second);

    // hideCursor and clearScreen put this renderer in the state open left the Tty in. Only the two
    // frames' bytes are expected, the first drawn from nothing and the second as a difference from
    // the first.
    Renderer expected(ColorMode::Indexed256);
    expected.hideCursor();
    expected.clearScreen();
    std::string bytes = expected.frame(nullptr, first);
    bytes += expected.frame(&first, second);
    // A zero wait with no input gives Timeout, and by then both frames must have been written.
    EXPECT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
    EXPECT_EQ(readUntil(bytes), bytes);
}

TEST_F(PtyTest, InputArrivesUntranslated) {
    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(true), std::nullopt);
    // Ctrl-C, Ctrl-S, carriage return and Escape reach the program as bytes.
    const std::string typed = "a\x03\x13\r\x1b[<0;5;7M";
    type(typed);
    TerminalInput in = tty.wait(std::chrono::duration_cast<std::chrono::milliseconds>(Patience));
    ASSERT_EQ(in.kind, TerminalInput::Kind::Bytes);
    std::string got = in.bytes;
    // The pseudo-terminal may hand the typed bytes over in several pieces, so the test waits again
    // until all have come.
    while (got.size() < typed.size()) {
        in = tty.wait(std::chrono::duration_cast<std::chrono::milliseconds>(Patience));
        ASSERT_EQ(in.kind, TerminalInput::Kind::Bytes);
        got += in.bytes;
    }
    EXPECT_EQ(got, typed);
    EXPECT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
}

TEST_F(PtyTest, SizeChangeIsReportedAndRead) {
    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(false), std::nullopt);
    EXPECT_EQ(tty.size(), (Size{80, 25}));
    setSize(100, 30);
    // The pseudo-terminal is not this process's controlling terminal, so the signal is sent here.
    raise(SIGWINCH);
    raise(SIGWINCH);
    EXPECT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Resize);
    // Both signals were drained by the one report.
    EXPECT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
    EXPECT_EQ(tty.size(), (Size{100, 30}));
    setSize(0, 0);
    // With the terminal reporting 0 by 0, the size falls back to 80 by 25.
    EXPECT_EQ(tty.size(), (Size{80, 25}));
}

TEST_F(PtyTest, HangUpEndsWaiting) {
    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(false), std::nullopt);
    ::close(master_);
    // The fixture must not close this descriptor again.
    master_ = -1;
    // With no timeout the wait is unbounded; it ends only because the hang-up is reported as
    // Closed with an error text.
    TerminalInput in = tty.wait(std::nullopt);
    EXPECT_EQ(in.kind, TerminalInput::Kind::Closed);
    EXPECT_FALSE(in.error.empty());
    EXPECT_EQ(tty.wait(std::nullopt).kind, TerminalInput::Kind::Closed);
}

TEST_F(PtyTest, OpenFailuresNameTheCallAndLeaveNothingBehind) {
    struct Case {
        const char* path;
        const char* error;
    };
    const Case cases[] = {
        {"/nonexistent/tty", "open /nonexistent/tty: No such file or directory"},
        {"/dev/null", "tcgetattr: Inappropriate ioctl for device"},
    };
    for (const Case& c : cases) {
        Tty tty(c.path, ColorMode::TrueColor);
        // Each message names the failing step, open with its path or tcgetattr, followed by the
        // system's error text.
        EXPECT_EQ(tty.open(false), std::optional<std::string>(c.error));
    }
    // Only one terminal holds the resize signal at a time; the failures above held none.
    Tty first(path_, ColorMode::TrueColor);
    ASSERT_EQ(first.open(false), std::nullopt);
    Tty second(path_, ColorMode::TrueColor);
    EXPECT_EQ(second.open(false), std::optional<std::string>("SIGWINCH: another terminal is open"));
    first.close();
    // Once the first terminal is closed, the same object that was refused can open.
    EXPECT_EQ(second.open(false), std::nullopt);
}

}  // namespace
}  // namespace mixer::tui
