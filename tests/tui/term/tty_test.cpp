// The tty on a pseudo-terminal: raw mode and its restore, the bytes sent on open, present and
// close, input, size changes, a hang-up, a slow terminal, and the signals that give it back.
#include "tui/term/tty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mixer::tui {
namespace {

// Generous: only a broken tty waits this long.
constexpr auto Patience = std::chrono::seconds(10);

// Sent with the take-over: the keyboard protocol's flags, synchronized output, and the device
// attributes that end every terminal's answers.
const std::string Queries = "\x1b[?u\x1b[?2026$p\x1b[c";

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        setSize(80, 25);
    }
    void TearDown() override {
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }

    void setSize(int width, int height) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(width);
        ws.ws_row = static_cast<unsigned short>(height);
        ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
    }

    // What the program wrote, read until it ends with `tail` (or the patience runs out).
    std::string readUntil(const std::string& tail) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + Patience;
        while (!got.ends_with(tail) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    termios slaveModes() {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }

    // Everything written so far, once the writer has finished.
    std::string drain() {
        std::string got;
        pollfd p{master_, POLLIN, 0};
        char buf[4096];
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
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
    ASSERT_EQ(sigaction(SIGWINCH, &ignore, nullptr), 0);

    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(true), Error{});
    // The take-over waits for the first frame; a wait sends it even without one.
    EXPECT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
    const std::string clear = "\x1b[m\x1b[H\x1b[2J";
    EXPECT_EQ(readUntil(clear), "\x1b[?25l\x1b[?1000h\x1b[?1006h\x1b[?2004h" + Queries + clear);

    termios raw = slaveModes();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | BRKINT | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    ASSERT_NE(tty.restore(), nullptr);
    EXPECT_EQ(tty.restore()->saved.c_lflag, before.c_lflag);
    struct sigaction during {};
    sigaction(SIGWINCH, nullptr, &during);
    EXPECT_NE(during.sa_handler, SIG_IGN);

    const std::string reset = "\x1b[m\x1b[?25h\x1b[?2004l\x1b[?1006l\x1b[?1000l\x1b[2J\x1b[H";
    EXPECT_EQ(tty.restore()->resetBytes, reset);
    tty.close();
    EXPECT_EQ(readUntil(reset), reset);
    termios after = slaveModes();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.c_cc), NCCS),
              std::string(reinterpret_cast<const char*>(before.c_cc), NCCS));
    struct sigaction restored {};
    sigaction(SIGWINCH, nullptr, &restored);
    EXPECT_EQ(restored.sa_handler, SIG_IGN);
    EXPECT_EQ(tty.restore(), nullptr);

    // A second close sends nothing more: a marker written now is the next thing to arrive.
    tty.close();
    ASSERT_EQ(::write(slave_, "#", 1), 1);
    EXPECT_EQ(readUntil("#"), "#");

    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGWINCH, &byDefault, nullptr);
}

TEST_F(PtyTest, FramesGoOutTogetherAtTheNextWait) {
    Tty tty(path_, ColorMode::Indexed256);
    ASSERT_EQ(tty.open(false), Error{});
    Canvas first(80, 25);
    first.print(0, 0, "Settings", colors::White, colors::Black);
    Canvas second = first;
    second.print(3, 2, "3.5", colors::White, Color::rgb(0, 128, 0));
    second.cursor = Point{6, 2};
    tty.present(first);
    tty.present(second);

    // The take-over and both frames: one write at the wait.
    Renderer expected(ColorMode::Indexed256);
    std::string bytes = expected.hideCursor();
    bytes += "\x1b[?2004h";
    bytes += Queries;
    bytes += expected.clearScreen();
    bytes += expected.frame(nullptr, first);
    bytes += expected.frame(&first, second);
    EXPECT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
    EXPECT_EQ(readUntil(bytes), bytes);
}

TEST_F(PtyTest, InputArrivesUntranslated) {
    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(true), Error{});
    // Ctrl-C, Ctrl-S, carriage return and Escape reach the program as bytes.
    const std::string typed = "a\x03\x13\r\x1b[<0;5;7M";
    type(typed);
    TerminalInput in = tty.wait(std::chrono::duration_cast<std::chrono::milliseconds>(Patience));
    ASSERT_EQ(in.kind, TerminalInput::Kind::Bytes);
    std::string got = in.bytes;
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
    ASSERT_EQ(tty.open(false), Error{});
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
    EXPECT_EQ(tty.size(), (Size{80, 25}));
}

TEST_F(PtyTest, HangUpEndsWaiting) {
    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(false), Error{});
    ::close(master_);
    master_ = -1;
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
        EXPECT_EQ(tty.open(false), Error::fault(c.error));
    }
    // Only one terminal holds the resize signal at a time; the failures above held none.
    Tty first(path_, ColorMode::TrueColor);
    ASSERT_EQ(first.open(false), Error{});
    Tty second(path_, ColorMode::TrueColor);
    EXPECT_EQ(second.open(false), Error::fault("signals: another terminal is open"));
    first.close();
    EXPECT_EQ(second.open(false), Error{});
}

const std::string ResetWithMouse = "\x1b[m\x1b[?25h\x1b[?2004l\x1b[?1006l\x1b[?1000l\x1b[2J\x1b[H";

void expectSameModes(const termios& expected, const termios& actual) {
    EXPECT_EQ(actual.c_iflag, expected.c_iflag);
    EXPECT_EQ(actual.c_oflag, expected.c_oflag);
    EXPECT_EQ(actual.c_lflag, expected.c_lflag);
    EXPECT_EQ(actual.c_cc[VMIN], expected.c_cc[VMIN]);
    EXPECT_EQ(actual.c_cc[VTIME], expected.c_cc[VTIME]);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

Canvas sampleFrame() {
    Canvas frame(80, 25);
    frame.print(1, 0, "Settings", colors::White, colors::Black);
    frame.print(31, 4, "3.5", colors::White, colors::Blue);
    return frame;
}

// In a child about to take the terminal over, as a shell starts a program: every signal at its
// default (a sanitizer's handlers gone too), and no core files here.
void startAsAShellWould() {
    for (int s : SignalBridge::fatalSignals()) signal(s, SIG_DFL);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

// What a child that drew the sample frame left: the frame, then the reset once and last, and the
// terminal's modes as they were.
void expectFrameThenOneReset(const std::string& out, const termios& before, const termios& after) {
    EXPECT_NE(out.find("Settings"), std::string::npos) << "the frame was drawn first";
    EXPECT_TRUE(out.ends_with(ResetWithMouse)) << "nothing is drawn after the reset";
    EXPECT_EQ(occurrences(out, ResetWithMouse), 1u);
    expectSameModes(before, after);
}

TEST_F(PtyTest, FatalEndsGiveTheTerminalBackOnceAndKeepTheirSignal) {
    struct Case {
        std::string name;
        void (*end)();
        int signal;
    };
    std::vector<Case> cases = {
        {"std::terminate", [] { std::terminate(); }, SIGABRT},
        {"abort, as a failed assertion calls it", [] { std::abort(); }, SIGABRT},
    };
    // Every signal whose default action ends the process: SIGUSR1, SIGPIPE, SIGALRM, SIGXCPU
    // (ulimit -t) and the real-time signals as much as SIGTERM or SIGSEGV.
    static int raised = 0;
    for (int signal : SignalBridge::fatalSignals()) {
        cases.push_back({strsignal(signal), [] { raise(raised); }, signal});
    }
    const termios before = slaveModes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raised = c.signal;
        pid_t child = fork();
        if (child == 0) {
            startAsAShellWould();
            Tty tty(path_, ColorMode::TrueColor);
            if (!tty.open(true).empty()) _exit(90);
            tty.present(sampleFrame());
            if (tty.wait(std::chrono::milliseconds(0)).kind != TerminalInput::Kind::Timeout) {
                _exit(91);
            }
            c.end();
            _exit(92);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        expectFrameThenOneReset(drain(), before, slaveModes());
    }
}

void foreignHandler(int) {}

TEST_F(PtyTest, OnlySignalsAtTheirDefaultAreTaken) {
    struct Case {
        int signal;
        void (*before)(int);
        bool taken;
    };
    // nohup ignores SIGHUP, a shell's background job SIGQUIT; someone else may handle SIGINT.
    const Case cases[] = {
        {SIGHUP, SIG_IGN, false}, {SIGQUIT, SIG_IGN, false}, {SIGINT, foreignHandler, false},
        {SIGTERM, SIG_DFL, true}, {SIGABRT, SIG_DFL, true},  {SIGTSTP, SIG_DFL, true},
        {SIGCONT, SIG_DFL, true}, {SIGWINCH, SIG_IGN, true},
    };
    struct sigaction saved[std::size(cases)];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        struct sigaction set {};
        set.sa_handler = cases[i].before;
        sigemptyset(&set.sa_mask);
        ASSERT_EQ(sigaction(cases[i].signal, &set, &saved[i]), 0);
    }
    auto handlerOf = [](int signal) {
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        return now.sa_handler;
    };

    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(false), Error{});
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        if (c.taken) {
            EXPECT_NE(handlerOf(c.signal), c.before);
        } else {
            EXPECT_EQ(handlerOf(c.signal), c.before);
        }
    }
    tty.close();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(strsignal(cases[i].signal));
        EXPECT_EQ(handlerOf(cases[i].signal), cases[i].before) << "handed back on close";
        sigaction(cases[i].signal, &saved[i], nullptr);
    }
}

TEST_F(PtyTest, ContinueTakesTheTerminalAgainAndRepaintsInFull) {
    const termios before = slaveModes();
    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(true), Error{});
    const Canvas frame = sampleFrame();
    tty.present(frame);
    ASSERT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
    drain();

    // Whoever had the terminal while the program was stopped put their own modes back.
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);
    raise(SIGCONT);
    EXPECT_EQ(slaveModes().c_lflag & (ECHO | ICANON | ISIG), 0u) << "raw again";
    EXPECT_EQ(readUntil("\x1b[?2004h"), "\x1b[?25l\x1b[?1000h\x1b[?1006h\x1b[?2004h");

    EXPECT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Resize);
    tty.present(frame);
    EXPECT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
    EXPECT_EQ(drain(), Renderer(ColorMode::TrueColor).frame(nullptr, frame))
        << "the screen is cleared and painted in full";
}

// Counts the interruptions, so the test can tell the writes were interrupted at all.
volatile sig_atomic_t alarms = 0;
void onAlarm(int) {
    alarms = alarms + 1;
}

TEST_F(PtyTest, SlowInterruptedTerminalGetsEveryByteInOrder) {
    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(false), Error{});
    EXPECT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
    readUntil("\x1b[2J");

    // Far more than the pseudo-terminal holds, with a colour change at every cell.
    Canvas big(400, 200);
    for (int y = 0; y < big.height(); ++y) {
        for (int x = 0; x < big.width(); ++x) {
            big.put(x, y, static_cast<char32_t>(U'a' + (x + y) % 26), colors::White,
                    Color::rgb(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7));
        }
    }
    Renderer renderer(ColorMode::TrueColor);
    renderer.hideCursor();
    renderer.clearScreen();
    const std::string expected = renderer.frame(nullptr, big);

    // A timer without SA_RESTART: the writes and polls of the tty see EINTR.
    struct sigaction onTimer {
    }, previous{};
    onTimer.sa_handler = onAlarm;
    sigemptyset(&onTimer.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &onTimer, &previous), 0);
    alarms = 0;
    itimerval every{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

    std::string got;
    std::thread reader([&] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        // Small reads, so the terminal is full most of the time.
        auto deadline = std::chrono::steady_clock::now() + Patience;
        while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    tty.present(big);
    TerminalInput in = tty.wait(std::chrono::milliseconds(0));
    reader.join();

    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_IGN);  // one still pending goes nowhere
    sigaction(SIGALRM, &previous, nullptr);

    EXPECT_EQ(in.kind, TerminalInput::Kind::Timeout) << in.error.message();
    EXPECT_GT(alarms, 0);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the bytes arrived out of order or changed";
}

TEST(TtyHangUp, EndsWaitingForInputAndWritingAFrame) {
    struct Case {
        const char* name;
        bool frameToWrite;
    };
    const Case cases[] = {{"waiting for input", false}, {"writing a frame", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        Tty tty(name, ColorMode::TrueColor);
        ASSERT_EQ(tty.open(false), Error{});
        ::close(master);
        if (c.frameToWrite) tty.present(sampleFrame());
        // Without a timeout: a tty that polled the hung-up terminal again would never return.
        TerminalInput in = tty.wait(std::nullopt);
        EXPECT_EQ(in.kind, TerminalInput::Kind::Closed);
        EXPECT_FALSE(in.error.empty());
        EXPECT_EQ(tty.wait(std::nullopt).kind, TerminalInput::Kind::Closed);
        tty.close();
        ::close(slave);
    }
}

TEST_F(PtyTest, SizeFallsBackForNoneAndIsBounded) {
    struct Case {
        Size reported;
        Size used;
    };
    const Case cases[] = {
        {{80, 25}, {80, 25}},         {{1, 1}, {1, 1}},
        {{2000, 500}, {2000, 500}},   {{0, 0}, Tty::FallbackSize},
        {{0, 30}, Tty::FallbackSize}, {{65535, 65535}, Tty::MaxSize},
    };
    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(false), Error{});
    for (const Case& c : cases) {
        setSize(c.reported.width, c.reported.height);
        EXPECT_EQ(tty.size(), c.used) << c.reported.width << "x" << c.reported.height;
    }
}

void laterHandler(int) {}

TEST_F(PtyTest, ReleaseLeavesAHandlerInstalledAfterOurs) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int s : {SIGTERM, SIGUSR1, SIGWINCH}) ASSERT_EQ(sigaction(s, &byDefault, nullptr), 0);

    Tty tty(path_, ColorMode::TrueColor);
    ASSERT_EQ(tty.open(false), Error{});
    // Someone claims SIGUSR1 and SIGWINCH while the screen runs.
    struct sigaction later {};
    later.sa_handler = laterHandler;
    sigemptyset(&later.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &later, nullptr), 0);
    ASSERT_EQ(sigaction(SIGWINCH, &later, nullptr), 0);
    tty.close();

    struct sigaction now {};
    for (int s : {SIGUSR1, SIGWINCH}) {
        sigaction(s, nullptr, &now);
        EXPECT_EQ(now.sa_handler, laterHandler) << strsignal(s) << ": theirs, kept";
        sigaction(s, &byDefault, nullptr);
    }
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "ours, handed back";
}

// A process group whose members have no parent in the session but outside the group is
// orphaned: in the background, it may read the terminal's modes but not set them (EIO). So the
// take-over fails at tcsetattr, with the signals already held.
TEST_F(PtyTest, TakeOverFailingHalfWayLeavesTheScreenAlone) {
    int result[2], hold[2];
    ASSERT_EQ(pipe(result), 0);
    ASSERT_EQ(pipe(hold), 0);
    const std::string path = path_;
    pid_t leader = fork();
    if (leader == 0) {
        ::close(result[0]);
        setsid();
        int tty = ::open(path.c_str(), O_RDWR);
        if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(90);
        pid_t middle = fork();
        if (middle == 0) {
            setpgid(0, 0);
            const pid_t parent = getpid();
            if (fork() == 0) {
                // Reparented once the middle process is gone: an orphaned background group.
                while (getppid() == parent) {
                    pollfd none{-1, 0, 0};
                    poll(&none, 1, 1);
                }
                signal(SIGTTOU, SIG_DFL);
                Tty t(path, ColorMode::TrueColor);
                const Error error = t.open(true);
                const char verdict = error.message().rfind("tcsetattr", 0) == 0 ? 'y' : 'n';
                ssize_t n = ::write(result[1], &verdict, 1);
                static_cast<void>(n);
                _exit(0);
            }
            _exit(0);
        }
        ::close(result[1]);
        ::close(hold[1]);
        waitpid(middle, nullptr, 0);
        // The session keeps its terminal until the last holder of the pipe is gone.
        char byte;
        while (::read(hold[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    ::close(result[1]);
    ::close(hold[0]);
    ::close(hold[1]);
    char verdict = 0;
    ASSERT_EQ(::read(result[0], &verdict, 1), 1);
    ::close(result[0]);
    waitpid(leader, nullptr, 0);
    EXPECT_EQ(verdict, 'y') << "the take-over did not fail at tcsetattr";
    EXPECT_EQ(drain(), "") << "a screen never taken is not cleared";
}

TEST_F(PtyTest, AnswersToTheTakeOverQueriesSwitchProtocolsOn) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // each written and read on its own
        bool keyboard;
        bool synchronized;
    };
    const Case cases[] = {
        {"answers nothing", {}, false, false},
        {"device attributes only", {"\x1b[?1;2c"}, false, false},
        {"mode 2026 not recognised", {"\x1b[?2026;0$y\x1b[?62;22c"}, false, false},
        {"mode 2026 permanently reset", {"\x1b[?2026;4$y\x1b[?62c"}, false, false},
        {"keyboard protocol", {"\x1b[?0u\x1b[?2026;0$y\x1b[?62c"}, true, false},
        {"synchronized output", {"\x1b[?2026;2$y\x1b[?62c"}, false, true},
        {"both, split inside each answer",
         {"\x1b[?", "0u\x1b", "[?2026;", "1$y\x1b[?6", "2;4c"},
         true,
         true},
    };
    const Canvas first = sampleFrame();
    Canvas second = first;
    second.print(31, 4, "4.0", colors::White, colors::Blue);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tty tty(path_, ColorMode::TrueColor);
        ASSERT_EQ(tty.open(true), Error{});
        tty.present(first);
        ASSERT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
        // Never held back for an answer: the queries go out with the first frame.
        Renderer renderer(ColorMode::TrueColor);
        std::string takeOver =
            renderer.hideCursor() + "\x1b[?1000h\x1b[?1006h\x1b[?2004h" + Queries;
        takeOver += renderer.clearScreen();
        takeOver += renderer.frame(nullptr, first);
        EXPECT_EQ(readUntil(takeOver), takeOver);

        std::string passedOn, answered;
        for (const std::string& part : c.answers) {
            answered += part;
            type(part);
            while (passedOn.size() < answered.size()) {
                TerminalInput in =
                    tty.wait(std::chrono::duration_cast<std::chrono::milliseconds>(Patience));
                ASSERT_EQ(in.kind, TerminalInput::Kind::Bytes);
                passedOn += in.bytes;
            }
        }
        EXPECT_EQ(passedOn, answered) << "answers go on to the decoder, which drops them";
        const std::string push = "\x1b[>1u";
        EXPECT_EQ(drain(), c.keyboard ? push : "");
        EXPECT_EQ(tty.keyboardEnhanced(), c.keyboard);
        EXPECT_EQ(tty.synchronizedOutput(), c.synchronized);

        // Pushed again after a stop.
        raise(SIGCONT);
        const std::string take = "\x1b[?25l\x1b[?1000h\x1b[?1006h\x1b[?2004h";
        EXPECT_EQ(readUntil(c.keyboard ? take + push : take), c.keyboard ? take + push : take);
        ASSERT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Resize);

        tty.present(second);
        ASSERT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
        std::string frame = Renderer(ColorMode::TrueColor).frame(nullptr, second);
        if (c.synchronized) frame = "\x1b[?2026h" + frame + "\x1b[?2026l";
        EXPECT_EQ(drain(), frame) << "the whole write, cursor moves included, wrapped";

        tty.close();
        std::string reset = ResetWithMouse;
        if (c.keyboard) reset = "\x1b[<u" + reset;
        if (c.synchronized) reset = "\x1b[?2026l" + reset;
        EXPECT_EQ(readUntil(reset), reset);
    }
}

TEST_F(PtyTest, QueriesGoOutOncePerRunAndTheirAnswersHoldForLaterScreens) {
    struct Case {
        const char* name;
        std::string answer;  // to the first screen's queries
        bool keyboard;
        bool synchronized;
    };
    const Case cases[] = {
        {"answers nothing", "", false, false},
        {"keyboard protocol", "\x1b[?0u\x1b[?2026;0$y\x1b[?62c", true, false},
        {"both", "\x1b[?1u\x1b[?2026;2$y\x1b[?62;4c", true, true},
    };
    const Canvas frame = sampleFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answers = std::make_shared<TerminalAnswers>();
        const TerminalProfile profile{"xterm", ColorMode::TrueColor, TextEncoding::Utf8};
        {
            Tty first(path_, profile, answers);
            ASSERT_EQ(first.open(true), Error{});
            first.present(frame);
            ASSERT_EQ(first.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
            // The queries go out before the clear and the frame: read up to the frame's last
            // text (the cursor is hidden already, so the frame ends there).
            const std::string firstScreen = readUntil("3.5");
            EXPECT_NE(firstScreen.find(Queries), std::string::npos);
            if (!c.answer.empty()) {
                type(c.answer);
                std::string passedOn;
                while (passedOn.size() < c.answer.size()) {
                    TerminalInput in =
                        first.wait(std::chrono::duration_cast<std::chrono::milliseconds>(Patience));
                    ASSERT_EQ(in.kind, TerminalInput::Kind::Bytes);
                    passedOn += in.bytes;
                }
            }
            // Without an answer the close waits a moment for one, as it always did.
            first.close();
            drain();
        }
        EXPECT_TRUE(answers->asked);
        EXPECT_EQ(answers->keyboard, c.keyboard);
        EXPECT_EQ(answers->synchronized, c.synchronized);

        // The next screen of the run asks nothing, and uses what the first one learnt from the
        // take-over on: keyboard flags pushed with it, its first frame one synchronized update.
        Tty second(path_, profile, answers);
        ASSERT_EQ(second.open(true), Error{});
        second.present(frame);
        ASSERT_EQ(second.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Timeout);
        Renderer renderer(ColorMode::TrueColor);
        std::string take = renderer.hideCursor() + "\x1b[?1000h\x1b[?1006h\x1b[?2004h";
        if (c.keyboard) take += "\x1b[>1u";
        take += renderer.clearScreen();
        take += renderer.frame(nullptr, frame);
        if (c.synchronized) take = "\x1b[?2026h" + take + "\x1b[?2026l";
        EXPECT_EQ(readUntil(take), take) << "no query, and nothing held back for an answer";
        EXPECT_EQ(second.keyboardEnhanced(), c.keyboard);
        EXPECT_EQ(second.synchronizedOutput(), c.synchronized);
        second.close();
        std::string reset = ResetWithMouse;
        if (c.keyboard) reset = "\x1b[<u" + reset;
        if (c.synchronized) reset = "\x1b[?2026l" + reset;
        EXPECT_EQ(readUntil(reset), reset);
    }
}

TEST_F(PtyTest, TerminalThatCannotMoveTheCursorIsNotTakenOver) {
    const termios before = slaveModes();
    Tty tty(path_, TerminalProfile{"dumb", ColorMode::Basic16, TextEncoding::Utf8});
    const Error error = tty.open(true);
    ASSERT_FALSE(error.empty());
    EXPECT_NE(error.message().find("\"dumb\""), std::string::npos) << error.message();
    EXPECT_EQ(tty.wait(std::chrono::milliseconds(0)).kind, TerminalInput::Kind::Closed);
    tty.close();
    EXPECT_EQ(drain(), "");
    expectSameModes(before, slaveModes());
}

TEST(TerminalProfileTest, LocaleCharacterSetChoosesTheEncoding) {
    struct Case {
        const char* codeset;
        TextEncoding encoding;
    };
    const Case cases[] = {
        {"UTF-8", TextEncoding::Utf8},
        {"ANSI_X3.4-1968", TextEncoding::Utf8},  // the C and POSIX locales
        {"ISO-8859-1", TextEncoding::AsciiLineDrawing},
        {"ISO-8859-15", TextEncoding::AsciiLineDrawing},
        {"KOI8-R", TextEncoding::AsciiLineDrawing},
        {"CP1251", TextEncoding::AsciiLineDrawing},
    };
    for (const Case& c : cases) EXPECT_EQ(encodingForCodeset(c.codeset), c.encoding) << c.codeset;
}

TEST_F(PtyTest, LineDrawingTerminalIsGivenBackInAscii) {
    Tty tty(path_, TerminalProfile{"xterm", ColorMode::Basic16, TextEncoding::AsciiLineDrawing});
    ASSERT_EQ(tty.open(false), Error{});
    ASSERT_NE(tty.restore(), nullptr);
    EXPECT_EQ(tty.restore()->resetBytes, "\x1b[m\x1b[?25h\x1b(B\x1b[?2004l\x1b[2J\x1b[H");
}

}  // namespace
}  // namespace mixer::tui

namespace mixer::tui {
namespace {

const TakeOverOptions TerminationAsInput{true, false};

bool terminationBlocked() {
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) && sigismember(&mask, SIGHUP);
}

// The first SIGINT, SIGTERM or SIGHUP comes to the loop, again at every wait; a second one ends
// the process at once with the terminal given back. Without a second one the terminal is given
// back on close, and the three stay blocked so that none cuts short what is printed then; one
// that came as the run was closing, never read, is told by termination() all the same.
TEST_F(PtyTest, TerminationAsInputComesToTheLoopOnceAndASecondOneEndsTheProcess) {
    constexpr int Close = 0, CloseUnread = -1;
    struct Case {
        int first;
        int second;  // or Close: the terminal closed instead; CloseUnread: closed before a wait
    };
    const Case cases[] = {{SIGINT, SIGINT},
                          {SIGTERM, SIGHUP},
                          {SIGHUP, SIGTERM},
                          {SIGTERM, Close},
                          {SIGHUP, CloseUnread}};
    const termios before = slaveModes();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.first)) + ", then " +
                     (c.second > 0 ? strsignal(c.second) : "close"));
        pid_t child = fork();
        if (child == 0) {
            startAsAShellWould();
            Tty tty(path_, ColorMode::TrueColor);
            tty.setOptions(TerminationAsInput);
            if (!tty.open(true).empty()) _exit(90);
            tty.present(sampleFrame());
            if (tty.wait(std::chrono::milliseconds(0)).kind != TerminalInput::Kind::Timeout) {
                _exit(91);
            }
            raise(c.first);
            if (c.second != CloseUnread) {
                TerminalInput in = tty.wait(std::nullopt);
                if (in.kind != TerminalInput::Kind::Signal || in.signal != c.first) _exit(92);
                if (tty.wait(std::nullopt).signal != c.first) _exit(93);
            }
            if (c.second > 0) {
                raise(c.second);
                _exit(94);
            }
            tty.close();
            if (!terminationBlocked()) _exit(95);
            if (tty.termination() != c.first) _exit(96);
            raise(SIGINT);  // held back: the process goes on
            _exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.second > 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), c.second);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        expectFrameThenOneReset(drain(), before, slaveModes());
    }
}

// A terminal that hangs up is a SIGHUP where SIGHUP would come as input; where it is ignored,
// as under nohup, the terminal has gone away as without the option.
TEST(TtyHangUp, CountsAsSighupWhereTerminationIsInput) {
    struct Case {
        void (*sighup)(int);
        TerminalInput::Kind kind;
    };
    const Case cases[] = {{SIG_DFL, TerminalInput::Kind::Signal},
                          {SIG_IGN, TerminalInput::Kind::Closed}};
    struct sigaction saved {};
    sigaction(SIGHUP, nullptr, &saved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sighup == SIG_DFL ? "SIGHUP at its default" : "SIGHUP ignored");
        signal(SIGHUP, c.sighup);
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        Tty tty(name, ColorMode::TrueColor);
        tty.setOptions(TerminationAsInput);
        ASSERT_EQ(tty.open(false), Error{});
        ::close(master);
        TerminalInput in = tty.wait(std::nullopt);
        EXPECT_EQ(in.kind, c.kind);
        EXPECT_EQ(in.signal, c.kind == TerminalInput::Kind::Signal ? SIGHUP : 0);
        EXPECT_EQ(tty.wait(std::nullopt).kind, c.kind);
        tty.close();
        ::close(slave);
        // This process goes on: the signals held back for an ending are let go again.
        sigset_t termination;
        sigemptyset(&termination);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&termination, s);
        sigprocmask(SIG_UNBLOCK, &termination, nullptr);
    }
    sigaction(SIGHUP, &saved, nullptr);
}

// Keys typed before the take-over (while an exchange ran, say) reach the screen only where it
// does not ask for them to be dropped.
TEST_F(PtyTest, EarlierInputIsDroppedAtTheTakeOverWhenAsked) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "kept");
        type(" \r");
        // Once a line is complete the slave side can read it: the bytes are there to drop.
        pollfd in{slave_, POLLIN, 0};
        ASSERT_EQ(poll(&in, 1, static_cast<int>(Patience.count() * 1000)), 1);
        Tty tty(path_, ColorMode::TrueColor);
        tty.setOptions({false, drop});
        ASSERT_EQ(tty.open(false), Error{});
        const TerminalInput got = tty.wait(std::chrono::milliseconds(0));
        EXPECT_EQ(got.kind, drop ? TerminalInput::Kind::Timeout : TerminalInput::Kind::Bytes);
        tty.close();
        drain();
        tcflush(slave_, TCIFLUSH);
    }
}

}  // namespace
}  // namespace mixer::tui
