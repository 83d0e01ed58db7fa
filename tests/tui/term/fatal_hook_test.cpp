// The fatal hook: run by the guard's handler when no terminal is taken over and by the bridge's
// after giving the terminal back, before the signal's default action ends the process; signals
// not at their default left alone; the bridge taking the guard's signals over and handing them
// back.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "tui/term/signal_bridge.hpp"

namespace mixer::tui {
namespace {

// Where the hook says it ran: the write end of a pipe the parent reads.
int hookFd = -1;

void hook() noexcept {
    if (::write(hookFd, "H", 1) < 0) {
    }
}

// What came on `fd` until its writers are gone.
std::string drained(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

struct Ended {
    int signal = 0;  // 0: it exited
    int status = 0;
    std::string hookRan;
};

// Runs `body` in a child with the hook set; how the child ended and what the hook wrote.
template <class Body>
Ended inChild(Body body) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        hookFd = pipeFds[1];
        setFatalHook(hook);
        body();
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    Ended ended;
    ended.hookRan = drained(pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status))
        ended.signal = WTERMSIG(status);
    else
        ended.status = WEXITSTATUS(status);
    return ended;
}

void (*handlerOf(int signal))(int) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(FatalHook, RunsBeforeTheDefaultActionOfEverySignalThatEndsTheProcess) {
    static int raised = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGPIPE, SIGALRM, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(signal));
        raised = signal;
        const Ended ended = inChild([] {
            const FatalSignalGuard guard;
            ::raise(raised);
        });
        EXPECT_EQ(ended.signal, signal);
        EXPECT_EQ(ended.hookRan, "H");
    }
    const Ended aborted = inChild([] {
        const FatalSignalGuard guard;
        std::abort();
    });
    EXPECT_EQ(aborted.signal, SIGABRT);
    EXPECT_EQ(aborted.hookRan, "H");
}

TEST(FatalHook, AnIgnoredSignalStaysIgnoredAndAGuardGoneLeavesTheDefault) {
    const Ended ignored = inChild([] {
        std::signal(SIGHUP, SIG_IGN);
        const FatalSignalGuard guard;
        ::raise(SIGHUP);
    });
    EXPECT_EQ(ignored.signal, 0);
    EXPECT_EQ(ignored.status, 0);
    EXPECT_EQ(ignored.hookRan, "");

    const Ended after = inChild([] {
        { const FatalSignalGuard guard; }
        ::raise(SIGUSR1);
    });
    EXPECT_EQ(after.signal, SIGUSR1);
    EXPECT_EQ(after.hookRan, "");
}

// A screen run over the guard: the terminal given back, then the hook, then the default; the
// guard's handlers back in place once the screen is done.
TEST(FatalHook, TheBridgeTakesTheGuardsSignalsOverAndHandsThemBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    static TtyRestore terminal;
    terminal.fd = slave;
    ASSERT_EQ(::tcgetattr(slave, &terminal.saved), 0);
    terminal.raw = terminal.saved;
    terminal.resetBytes = "<given back>";
    terminal.screenTaken.store(true);

    const Ended ended = inChild([] {
        const FatalSignalGuard guard;
        int wake[2];
        if (::pipe2(wake, O_NONBLOCK) != 0) ::_exit(90);
        SignalBridge bridge;
        if (!bridge.attach(terminal, wake[1]).empty()) ::_exit(91);
        ::raise(SIGTERM);
    });
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_EQ(ended.hookRan, "H");
    char given[64] = {};
    ASSERT_GT(::read(master, given, sizeof given - 1), 0);
    EXPECT_EQ(std::string(given), "<given back>");

    const Ended handedBack = inChild([] {
        const FatalSignalGuard guard;
        void (*before)(int) = handlerOf(SIGTERM);
        int wake[2];
        if (::pipe2(wake, O_NONBLOCK) != 0) ::_exit(90);
        {
            SignalBridge bridge;
            if (!bridge.attach(terminal, wake[1], true).empty()) ::_exit(91);
            if (handlerOf(SIGTERM) == before) ::_exit(92);  // the bridge's own, as input
            terminal.screenTaken.store(false);
            bridge.release();
        }
        if (handlerOf(SIGTERM) != before) ::_exit(93);
        ::raise(SIGTERM);
    });
    EXPECT_EQ(handedBack.signal, SIGTERM) << "exit status " << handedBack.status;
    EXPECT_EQ(handedBack.hookRan, "H");
    ::close(master);
    ::close(slave);
}

}  // namespace
}  // namespace mixer::tui
