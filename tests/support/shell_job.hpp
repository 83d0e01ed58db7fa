// The one job-control parent of the tests: a stand-in shell that runs a program as its
// foreground job on a pseudo-terminal, so that stops, continues and hang-ups act as in a shell.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"
#include "support/virtual_terminal.hpp"

namespace mixer::test {

// What the stand-in shell tells about its job.
struct Report {
    // Continued: by the shell's bg or fg, once the terminal's foreground is set for it.
    enum class Kind : int { Started, Stopped, Exited, Signalled, Continued };
    Kind kind = Kind::Started;
    int value = 0;  // the job's pid, the stop or end signal, or the exit status
    bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Report& r) {
    const char* names[] = {"started", "stopped by", "exited with", "killed by", "continued in"};
    return out << names[static_cast<int>(r.kind)] << " " << r.value;
}

namespace shell_job_detail {

using Clock = std::chrono::steady_clock;

inline Timeout left(Clock::time_point deadline) {
    return std::max(std::chrono::ceil<Timeout>(deadline - Clock::now()), Timeout{0});
}

inline void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace shell_job_detail

// The program run the way an interactive shell runs a foreground job: a stand-in shell leads a
// session on a pseudo-terminal and puts the program in a process group of its own in the
// foreground, so that a SIGTSTP really stops it; the shell reports each stop and the end, and
// passes a hang-up on to the job as shells do. The screen is read through a VirtualTerminal.
class ShellJob {
    using Clock = shell_job_detail::Clock;

public:
    // Generous, so a loaded machine or a sanitizer build does not fail a test; a working
    // program gets there in a fraction of this.
    static constexpr Timeout Wait{15000};
    // How long the last output may take to arrive once the program has ended.
    static constexpr Timeout Drain{2000};
#ifdef SYS_poll
    static constexpr long PollCall = SYS_poll;
#else
    static constexpr long PollCall = SYS_ppoll;
#endif
    // What Linux's line discipline holds of a pseudo-terminal's output before the reader takes
    // it (bytes: its 4096-byte buffer less one); the rest waits in the terminal's own buffers.
    static constexpr int LineDisciplineHolds = 4095;

    struct Options {
        int width = 80;
        int height = 25;
        // The size the pseudo-terminal reports, when it is not the emulated terminal's.
        std::optional<std::pair<int, int>> reported;
        std::vector<int> ignored;  // signals the program starts with ignored, as under nohup
        // Without job control the program shares the shell's process group, which has no
        // parent in the session: the system then lets no stop signal stop it.
        bool jobControl = true;
        std::vector<std::string> environment = defaultEnvironment();  // NAME=value
        // How the emulated terminal answers the program's queries.
        TerminalModel model{};
        std::vector<std::string> arguments;  // after the program's name
    };

    ShellJob(const std::string& program, Options options)
        : terminal_(options.width, options.height) {
        using shell_job_detail::closeFd;
        terminal_.setModel(options.model);
        winsize size{};
        auto [w, h] = options.reported.value_or(std::pair{options.width, options.height});
        size.ws_col = static_cast<unsigned short>(w);
        size.ws_row = static_cast<unsigned short>(h);
        int reports[2], errors[2], execError[2];
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) < 0 ||
            ::pipe2(reports, O_CLOEXEC) < 0 || ::pipe2(errors, O_CLOEXEC) < 0 ||
            ::pipe2(execError, O_CLOEXEC) < 0) {
            error_ = std::string("setting up: ") + std::strerror(errno);
            return;
        }
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        ::tcgetattr(slave_, &initialModes_);

        // Prepared before fork: the children make async-signal-safe calls only.
        std::vector<std::string>& env = options.environment;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& argument : options.arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        shell_ = ::fork();
        if (shell_ == 0) {
            closeFd(master_);
            ::close(reports[0]);
            ::close(errors[0]);
            ::close(execError[0]);
            runShell(slave_, reports[1], errors[1], execError[1], argv.data(), envp.data(),
                     options);
        }
        ::close(reports[1]);
        ::close(errors[1]);
        ::close(execError[1]);
        reports_ = reports[0];
        errors_ = errors[0];
        int failure = 0;
        ssize_t n;
        do {
            n = ::read(execError[0], &failure, sizeof failure);
        } while (n < 0 && errno == EINTR);
        ::close(execError[0]);
        if (shell_ < 0 || n == static_cast<ssize_t>(sizeof failure)) {
            error_ = "cannot start " + program + ": " + std::strerror(shell_ < 0 ? errno : failure);
            return;
        }
        for (int fd : {master_, reports_, errors_}) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        if (auto first = nextReport(Wait); first && first->kind == Report::Kind::Started) {
            job_ = first->value;
        } else {
            error_ = "the shell did not report the job";
        }
    }

    ~ShellJob() {
        using shell_job_detail::closeFd;
        if (job_ > 0) ::kill(job_, SIGKILL);
        if (shell_ > 0) {
            ::kill(shell_, SIGKILL);
            while (::waitpid(shell_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        closeFd(master_);
        closeFd(slave_);
        closeFd(reports_);
        closeFd(errors_);
    }

    ShellJob(const ShellJob&) = delete;
    ShellJob& operator=(const ShellJob&) = delete;

    bool started() const {
        return job_ > 0;
    }
    const std::string& error() const {
        return error_;
    }

    bool signal(int signal) const {
        return ::kill(job_, signal) == 0;
    }

    // As the shell's bg and fg: continues the stopped job with the terminal's foreground kept
    // by the shell, or handed to the job first. The shell reports each once it is done.
    bool background() {
        return continued(SIGUSR1, false);
    }
    bool foreground() {
        return continued(SIGUSR2, true);
    }

    // Fills the terminal's output with bytes that show nothing (NUL) until it takes no more, as
    // a terminal that stops reading does: the program's next write waits for room. Written in
    // small pieces, so that reading a little opens about as much room again.
    bool fillOutput() {
        using shell_job_detail::left;
        const int out = openOutput();
        if (out < 0) return false;
        const std::string nothing(256, '\0');
        auto deadline = Clock::now() + Wait;
        bool full = false;
        while (!full && left(deadline) > Timeout{0}) {
            ssize_t n;
            while ((n = ::write(out, nothing.data(), nothing.size())) > 0) {
            }
            if (n < 0 && errno != EAGAIN) break;
            // Full for good once the reading side's line discipline holds all it can: until
            // then it moves bytes on, and room opens again.
            int held = 0;
            if (::ioctl(master_, FIONREAD, &held) != 0) break;
            full = held >= LineDisciplineHolds && ::write(out, nothing.data(), 1) < 0;
            if (!full) ::poll(nullptr, 0, 1);  // the kernel moves them on its own time
        }
        ::close(out);
        return full;
    }
    // Waits until the program sleeps in a poll of one descriptor without a timeout, as a
    // writer waiting for room does (a reader waits on its input and a wake-up pipe).
    bool waitingForRoom(Timeout timeout) {
        using shell_job_detail::left;
        const std::string path = "/proc/" + std::to_string(job_) + "/syscall";
        auto deadline = Clock::now() + timeout;
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            char text[256] = {};
            const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
            if (fd >= 0) ::close(fd);
            if (n <= 0) return false;
            long call = -1;
            unsigned long fds = 0, count = 0;
            if (std::sscanf(text, "%ld %lx %lx", &call, &fds, &count) == 3 && count == 1 &&
                (call == SYS_ppoll || call == PollCall)) {
                return true;
            }
            if (left(deadline) == Timeout{0}) return false;
            ::poll(nullptr, 0, 1);  // another process's state can be asked, not waited on
        }
    }
    // Reads `count` bytes of the program's output and no more, so that only as much room opens.
    bool readOutput(std::size_t count) {
        using shell_job_detail::left;
        auto deadline = Clock::now() + Wait;
        char buffer[512];
        while (count > 0 && master_ >= 0 && left(deadline) > Timeout{0}) {
            pollfd in{master_, POLLIN, 0};
            if (::poll(&in, 1, static_cast<int>(left(deadline).count())) <= 0) continue;
            ssize_t n = ::read(master_, buffer, std::min(count, sizeof buffer));
            if (n <= 0) continue;
            const std::string_view bytes(buffer, static_cast<std::size_t>(n));
            output_ += bytes;
            terminal_.feed(bytes);
            count -= static_cast<std::size_t>(n);
        }
        return count == 0;
    }
    // Waits until the program has read every byte sent to it, reading none of its output
    // meanwhile (the terminal may be kept full on purpose).
    bool inputTaken(Timeout timeout) {
        using shell_job_detail::left;
        auto deadline = Clock::now() + timeout;
        for (;;) {
            int queued = 0;
            if (::ioctl(slave_, TIOCINQ, &queued) != 0) return false;
            if (queued == 0) return true;
            if (left(deadline) == Timeout{0}) return false;
            ::poll(nullptr, 0, 1);  // the queue can be asked, not waited on
        }
    }
    // Sets the terminal's modes, as a shell's line editor does while it has the terminal.
    bool setModes(const termios& modes) {
        return ::tcsetattr(slave_, TCSANOW, &modes) == 0;
    }

    bool send(std::string_view bytes) {
        using shell_job_detail::left;
        auto deadline = Clock::now() + Wait;
        while (!bytes.empty() && master_ >= 0) {
            ssize_t n = ::write(master_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else if (left(deadline) == Timeout{0}) {
                return false;
            } else {
                pump(Timeout{10});
            }
        }
        return bytes.empty();
    }

    // Closes the terminal's other side, as when a window is closed or a connection drops.
    void hangUp() {
        using shell_job_detail::closeFd;
        pump(Timeout{0});
        closeFd(master_);
    }

    void spoilScreen() {
        terminal_.feed("\x1b#8");
    }

    bool waitFor(const std::function<bool(const ScreenPicture&)>& done, Timeout timeout) {
        using shell_job_detail::left;
        auto deadline = Clock::now() + timeout;
        while (!done(terminal_.picture())) {
            if (left(deadline) == Timeout{0} || !pump(left(deadline))) return false;
        }
        return true;
    }

    ::testing::AssertionResult showsPicture(const ScreenPicture& expected, Timeout timeout) {
        if (waitFor([&](const ScreenPicture& p) { return looksSame(expected, p); }, timeout)) {
            return ::testing::AssertionSuccess();
        }
        return samePicture(expected, terminal_.picture());
    }

    std::optional<Report> nextReport(Timeout timeout) {
        using shell_job_detail::left;
        auto deadline = Clock::now() + timeout;
        while (reported_.empty()) {
            if (left(deadline) == Timeout{0} || !pump(left(deadline))) break;
        }
        if (reported_.empty()) return std::nullopt;
        Report r = reported_.front();
        reported_.pop_front();
        return r;
    }

    // Once the program has ended, what it wrote is all there to be read; its standard error
    // ends when it does.
    void drain() {
        using shell_job_detail::left;
        auto deadline = Clock::now() + Drain;
        pump(Timeout{0});
        while (errors_ >= 0 && left(deadline) > Timeout{0}) pump(left(deadline));
    }

    bool reportsPending() {
        pump(Timeout{0});
        return !reported_.empty();
    }
    ScreenPicture picture() const {
        return terminal_.picture();
    }
    const VirtualTerminal& terminal() const {
        return terminal_;
    }
    const std::string& output() const {
        return output_;
    }
    const std::string& errors() const {
        return errorText_;
    }
    std::optional<termios> modes() const {
        termios t{};
        if (::tcgetattr(slave_, &t) != 0) return std::nullopt;
        return t;
    }
    const termios& initialModes() const {
        return initialModes_;
    }

private:
    int openOutput() const {
        return ::open(::ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }

    bool continued(int command, bool inForeground) {
        if (shell_ <= 0 || ::kill(shell_, command) != 0) return false;
        return nextReport(Wait) == Report{Report::Kind::Continued, inForeground ? 1 : 0};
    }

    [[noreturn]] static void runShell(int slave, int reports, int errors, int execError,
                                      char* const* argv, char* const* envp,
                                      const Options& options) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        // The shell waits for its job's changes and for a hang-up in sigwaitinfo; a SIGCHLD
        // ignored by whoever ran the tests would have the job reaped before it is seen.
        ::signal(SIGCHLD, SIG_DFL);
        sigset_t waitFor;
        sigemptyset(&waitFor);
        sigaddset(&waitFor, SIGCHLD);
        sigaddset(&waitFor, SIGHUP);
        sigaddset(&waitFor, SIGUSR1);  // bg
        sigaddset(&waitFor, SIGUSR2);  // fg
        sigset_t blocked = waitFor;
        // A shell sets the terminal's foreground from the background; SIGTTOU would stop it.
        sigaddset(&blocked, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        int go[2];
        if (::pipe2(go, O_CLOEXEC) < 0) ::_exit(120);
        pid_t job = ::fork();
        if (job == 0) {
            if (options.jobControl) ::setpgid(0, 0);
            ::close(go[1]);
            char byte;
            // Only once it is the terminal's foreground group may the program take it over.
            while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(errors, 2);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s :
                 {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGWINCH, SIGHUP, SIGTERM,
                  SIGCHLD, SIGCONT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM}) {
                ::signal(s, SIG_DFL);
            }
            for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ::signal(s, SIG_DFL);
            for (int s : options.ignored) ::signal(s, SIG_IGN);
            rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::execve(argv[0], argv, envp);
            int failure = errno;
            ssize_t written = ::write(execError, &failure, sizeof failure);
            static_cast<void>(written);
            ::_exit(127);
        }
        ::close(execError);
        ::close(errors);
        if (options.jobControl) {
            ::setpgid(job, job);
            ::tcsetpgrp(slave, job);
        }
        ::close(go[0]);
        ssize_t written = ::write(go[1], "g", 1);
        static_cast<void>(written);
        auto report = [reports](Report::Kind kind, int value) {
            Report r{kind, value};
            ssize_t n = ::write(reports, &r, sizeof r);
            static_cast<void>(n);
        };
        report(Report::Kind::Started, job);
        while (true) {
            siginfo_t info;
            int s = ::sigwaitinfo(&waitFor, &info);
            const pid_t group = options.jobControl ? -job : job;
            if (s == SIGHUP) ::kill(group, SIGHUP);
            if (s == SIGUSR1 || s == SIGUSR2) {
                // The foreground goes to the shell for bg, to the job for fg.
                if (options.jobControl) ::tcsetpgrp(slave, s == SIGUSR2 ? job : ::getpgrp());
                ::kill(group, SIGCONT);
                report(Report::Kind::Continued, s == SIGUSR2 ? 1 : 0);
            }
            if (s != SIGCHLD) continue;
            int status = 0;
            while (::waitpid(job, &status, WNOHANG | WUNTRACED) == job) {
                if (WIFSTOPPED(status)) report(Report::Kind::Stopped, WSTOPSIG(status));
                if (WIFEXITED(status)) report(Report::Kind::Exited, WEXITSTATUS(status));
                if (WIFSIGNALED(status)) report(Report::Kind::Signalled, WTERMSIG(status));
                if (!WIFSTOPPED(status)) ::_exit(0);
            }
        }
    }

    // Reads what there is, waiting up to `timeout` for something; false once nothing is left.
    bool pump(Timeout timeout) {
        using shell_job_detail::closeFd;
        pollfd fds[3];
        nfds_t count = 0;
        for (int fd : {master_, reports_, errors_}) {
            if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
        }
        if (count == 0) return false;
        ::poll(fds, count, static_cast<int>(timeout.count()));
        char buffer[65536];
        auto readInto = [&](int& fd, auto&& use) {
            while (fd >= 0) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    use(std::string_view(buffer, static_cast<std::size_t>(n)));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    if (n == 0 || errno != EAGAIN) closeFd(fd);  // the end, or EIO: all read
                    return;
                }
            }
        };
        readInto(master_, [&](std::string_view bytes) {
            output_ += bytes;
            terminal_.feed(bytes);
            std::string replies = terminal_.takeReplies();
            if (!replies.empty() && ::write(master_, replies.data(), replies.size()) < 0) {
            }
        });
        readInto(reports_, [&](std::string_view bytes) {
            reportBytes_ += bytes;
            while (reportBytes_.size() >= sizeof(Report)) {
                Report r;
                std::memcpy(&r, reportBytes_.data(), sizeof r);
                reported_.push_back(r);
                reportBytes_.erase(0, sizeof r);
            }
        });
        readInto(errors_, [&](std::string_view bytes) { errorText_ += bytes; });
        return true;
    }

    VirtualTerminal terminal_;
    std::string error_;
    pid_t shell_ = -1;
    pid_t job_ = -1;
    int master_ = -1;
    // Held open, so the terminal's modes can be read after the program has ended.
    int slave_ = -1;
    int reports_ = -1;
    int errors_ = -1;
    termios initialModes_{};
    std::string output_;
    std::string errorText_;
    std::string reportBytes_;
    std::deque<Report> reported_;
};

}  // namespace mixer::test
