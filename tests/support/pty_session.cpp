// Child processes for end-to-end tests: in a pseudo-terminal read through the emulated
// terminal, or detached from any terminal.
#include "support/pty_session.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mixer::test {

namespace {

// Writes into the pipe until it holds all it can; the descriptor is left blocking.
void fillPipe(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '.');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

using Clock = std::chrono::steady_clock;

// How long a blocked write to the terminal may wait for the program to read.
constexpr Timeout SendTimeout{5000};
// How long the output left in the terminal after the program ended may take to arrive; longer
// only when something the program started still holds the terminal open.
constexpr Timeout DrainTimeout{2000};
// Without a process file descriptor an ended child is noticed by looking this often.
constexpr Timeout ReapInterval{20};

constexpr std::size_t ReadChunk = 64 * 1024;

Timeout remaining(Clock::time_point deadline) {
    auto left = std::chrono::ceil<Timeout>(deadline - Clock::now());
    return std::max(left, Timeout{0});
}

int pollMilliseconds(Timeout timeout) {
    return static_cast<int>(std::min<Timeout::rep>(timeout.count(), 1 << 30));
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// argv and envp prepared before fork, so the child only makes async-signal-safe calls.
struct ExecArgs {
    std::vector<char*> argv;
    std::vector<char*> envp;

    ExecArgs(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
};

// A test runner may have blocked or ignored signals; the program must start as from a shell.
void resetSignals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGWINCH, SIGHUP, SIGTERM}) {
        sigaction(s, &fallback, nullptr);
    }
}

// In the child: replaces it by the program, or writes errno to `errorPipe` and ends.
[[noreturn]] void execOrReport(const ExecArgs& exec, int errorPipe) {
    resetSignals();
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    int failure = errno;
    ssize_t written = ::write(errorPipe, &failure, sizeof failure);
    static_cast<void>(written);
    ::_exit(127);
}

// In the parent: the exec error the child reported, or 0 once its exec has closed the pipe.
int execResult(int errorPipe) {
    int failure = 0;
    ssize_t n;
    do {
        n = ::read(errorPipe, &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof failure) ? failure : 0;
}

std::string startError(const std::vector<std::string>& argv, const std::string& what, int err) {
    return "cannot start " + (argv.empty() ? std::string("(nothing)") : argv[0]) + ": " + what +
           ": " + std::strerror(err);
}

std::optional<ExitStatus> decodeStatus(int raw) {
    if (WIFEXITED(raw)) return ExitStatus::exited(WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) return ExitStatus::signalled(WTERMSIG(raw));
    return std::nullopt;
}

void killAndReap(pid_t pid) {
    // The child leads its own process group, which takes anything it started along with it.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Appends what `fd` has to `out`; returns false once it is at its end.
bool readAvailable(int fd, std::string& out) {
    char buffer[ReadChunk];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;  // end of file, or EIO once the terminal's other side is closed
    }
}

// A descriptor that polls readable once the child has ended; -1 where the kernel has none.
// Called directly: the C library's header for it does not declare it for C++.
int openPidFd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
    if (status.kind == ExitStatus::Kind::Exited) return out << "exit status " << status.value;
    return out << "signal " << status.value << " (" << strsignal(status.value) << ")";
}

std::vector<std::string> defaultEnvironment() {
    std::vector<std::string> env = {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8"};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

PtySession::PtySession(const std::vector<std::string>& argv, PtyOptions options)
    : terminal_(options.width, options.height) {
    terminal_.setModel(options.model);
    if (argv.empty()) {
        error_ = "no program given";
        return;
    }
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.width);
    size.ws_row = static_cast<unsigned short>(options.height);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) < 0) {
        error_ = startError(argv, "openpty", errno);
        return;
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(slave_, &initialModes_);

    int streamPipe[2] = {-1, -1};
    int devNull = -1;
    if (!options.stdStreamsOnTerminal) {
        devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull < 0 || ::pipe2(streamPipe, O_CLOEXEC) < 0) {
            error_ = startError(argv, "stream pipe", errno);
            closeFd(devNull);
            return;
        }
        if (options.streamsStalled) fillPipe(streamPipe[1]);
        stalled_ = options.streamsStalled;
    }
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) < 0) {
        error_ = startError(argv, "pipe", errno);
        for (int* fd : {&devNull, &streamPipe[0], &streamPipe[1]}) closeFd(*fd);
        return;
    }

    ExecArgs exec(argv, options.environment);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The pseudo-terminal becomes the controlling terminal of a new session.
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        if (options.stdStreamsOnTerminal) {
            ::dup2(slave_, 0);
            ::dup2(slave_, 1);
            ::dup2(slave_, 2);
        } else {
            ::dup2(devNull, 0);
            ::dup2(streamPipe[1], 1);
            ::dup2(streamPipe[1], 2);
        }
        execOrReport(exec, errorPipe[1]);
    }
    int forkError = errno;
    closeFd(devNull);
    closeFd(streamPipe[1]);
    ::close(errorPipe[1]);
    streams_ = streamPipe[0];
    if (pid < 0) {
        error_ = startError(argv, "fork", forkError);
        ::close(errorPipe[0]);
        return;
    }
    int execError = execResult(errorPipe[0]);
    ::close(errorPipe[0]);
    pid_ = pid;
    if (execError != 0) {
        error_ = startError(argv, "exec", execError);
        reap(true);
        pid_ = -1;
        return;
    }
    setNonBlocking(master_);
    if (streams_ >= 0) setNonBlocking(streams_);
    pidFd_ = openPidFd(pid_);
}

PtySession::~PtySession() {
    if (pid_ > 0 && !status_) killAndReap(pid_);
    closeFd(pidFd_);
    closeFd(streams_);
    closeFd(slave_);
    closeFd(master_);
}

bool PtySession::reap(bool block) {
    if (status_ || pid_ <= 0) return true;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    status_ = decodeStatus(raw);
    closeFd(pidFd_);
    // Now the terminal reads as closed once the program's last output has been taken.
    closeFd(slave_);
    return true;
}

void PtySession::readMaster() {
    if (masterDone_) return;
    std::string chunk;
    masterDone_ = !readAvailable(master_, chunk);
    if (chunk.empty()) return;
    output_ += chunk;
    terminal_.feed(chunk);
    // A real terminal answers queries at once; the program may be waiting for the answer.
    std::string replies = terminal_.takeReplies();
    if (!replies.empty()) send(replies);
}

void PtySession::readStreams() {
    if (stalled_) return;
    if (streams_ >= 0 && !readAvailable(streams_, streamOutput_)) closeFd(streams_);
}

bool PtySession::pump(Timeout timeout) {
    if (!started()) return false;
    pollfd fds[3];
    nfds_t count = 0;
    if (!masterDone_) fds[count++] = {master_, POLLIN, 0};
    if (streams_ >= 0) fds[count++] = {streams_, POLLIN, 0};
    bool waitingForExit = !status_;
    if (waitingForExit && pidFd_ >= 0) fds[count++] = {pidFd_, POLLIN, 0};
    if (count == 0 && !waitingForExit) return false;
    if (waitingForExit && pidFd_ < 0) timeout = std::min(timeout, ReapInterval);

    int ready = ::poll(fds, count, pollMilliseconds(timeout));
    if (ready < 0 && errno != EINTR) return false;
    readMaster();
    readStreams();
    if (waitingForExit) reap(false);
    return true;
}

bool PtySession::send(std::string_view bytes) {
    if (!started() || masterDone_) return false;
    auto deadline = Clock::now() + SendTimeout;
    while (!bytes.empty()) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        if (remaining(deadline) == Timeout{0}) return false;
        // The program is not reading: keep taking its output so it is not stuck writing.
        pollfd fd{master_, POLLOUT | POLLIN, 0};
        ::poll(&fd, 1, pollMilliseconds(std::min(remaining(deadline), ReapInterval)));
        readMaster();
        if (masterDone_) return false;
    }
    return true;
}

bool PtySession::click(int x, int y, int button) {
    std::string report = "\x1b[<" + std::to_string(button) + ";" + std::to_string(x + 1) + ";" +
                         std::to_string(y + 1);
    return send(report + "M") && send(report + "m");
}

bool PtySession::paste(std::string_view text) {
    if (!terminal_.bracketedPaste()) return send(text);
    return send("\x1b[200~" + std::string(text) + "\x1b[201~");
}

void PtySession::resize(int width, int height) {
    // Output already written was meant for the old size.
    readMaster();
    terminal_.resize(width, height);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(width);
    size.ws_row = static_cast<unsigned short>(height);
    if (master_ >= 0) ::ioctl(master_, TIOCSWINSZ, &size);
}

bool PtySession::waitFor(const std::function<bool(const ScreenPicture&)>& done, Timeout timeout) {
    auto deadline = Clock::now() + timeout;
    while (true) {
        if (done(picture())) return true;
        // Once the program's side of the terminal is closed the screen cannot change.
        if (masterDone_ || remaining(deadline) == Timeout{0}) return false;
        if (!pump(remaining(deadline))) return done(picture());
    }
}

::testing::AssertionResult PtySession::waitForPicture(const ScreenPicture& expected,
                                                      Timeout timeout) {
    if (waitFor([&](const ScreenPicture& p) { return looksSame(expected, p); }, timeout)) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult result = samePicture(expected, picture());
    if (status_) result << "the program has ended: " << *status_ << "\n";
    return result;
}

std::optional<ExitStatus> PtySession::waitExit(Timeout timeout) {
    if (!started()) return std::nullopt;
    auto deadline = Clock::now() + timeout;
    while (!status_) {
        if (remaining(deadline) == Timeout{0}) return std::nullopt;
        pump(remaining(deadline));
    }
    auto drainDeadline = Clock::now() + DrainTimeout;
    while ((!masterDone_ || streams_ >= 0) && remaining(drainDeadline) > Timeout{0}) {
        if (!pump(remaining(drainDeadline))) break;
    }
    return status_;
}

std::optional<termios> PtySession::terminalModes() const {
    termios modes{};
    if (master_ < 0 || ::tcgetattr(master_, &modes) < 0) return std::nullopt;
    return modes;
}

DetachedRun runDetached(const std::vector<std::string>& argv, Timeout timeout,
                        const std::vector<std::string>& environment,
                        const std::optional<std::string>& stdoutTo) {
    DetachedRun run;
    if (argv.empty()) {
        run.error = "no program given";
        return run;
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, errorPipe[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) < 0 || ::pipe2(out, O_CLOEXEC) < 0 || ::pipe2(err, O_CLOEXEC) < 0 ||
        ::pipe2(errorPipe, O_CLOEXEC) < 0) {
        run.error = startError(argv, "pipe", errno);
        for (int* pipe : {in, out, err, errorPipe}) {
            closeFd(pipe[0]);
            closeFd(pipe[1]);
        }
        return run;
    }
    ExecArgs exec(argv, environment);
    pid_t pid = ::fork();
    if (pid == 0) {
        // A new session has no controlling terminal: /dev/tty cannot be opened.
        ::setsid();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (stdoutTo && stdoutTo->empty()) {
            ::close(1);
        } else if (stdoutTo) {
            const int file = ::open(stdoutTo->c_str(), O_WRONLY | O_CLOEXEC);
            if (file < 0) ::_exit(127);
            ::dup2(file, 1);
        }
        execOrReport(exec, errorPipe[1]);
    }
    int forkError = errno;
    for (int fd : {in[0], in[1], out[1], err[1], errorPipe[1]}) ::close(fd);
    int execError = pid < 0 ? forkError : execResult(errorPipe[0]);
    ::close(errorPipe[0]);
    if (pid < 0 || execError != 0) {
        run.error = startError(argv, pid < 0 ? "fork" : "exec", execError);
        if (pid > 0) killAndReap(pid);
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }

    int pidFd = openPidFd(pid);
    setNonBlocking(out[0]);
    setNonBlocking(err[0]);
    int outFd = out[0], errFd = err[0];
    auto deadline = Clock::now() + timeout;
    while ((outFd >= 0 || errFd >= 0 || !run.status) && remaining(deadline) > Timeout{0}) {
        pollfd fds[3];
        nfds_t count = 0;
        if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
        if (!run.status && pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
        Timeout wait = remaining(deadline);
        if (!run.status && pidFd < 0) wait = std::min(wait, ReapInterval);
        ::poll(fds, count, pollMilliseconds(wait));
        if (outFd >= 0 && !readAvailable(outFd, run.out)) closeFd(outFd);
        if (errFd >= 0 && !readAvailable(errFd, run.err)) closeFd(errFd);
        int raw = 0;
        if (!run.status && ::waitpid(pid, &raw, WNOHANG) == pid) {
            run.status = decodeStatus(raw);
            closeFd(pidFd);
        }
    }
    if (!run.status) {
        killAndReap(pid);
    } else if (outFd >= 0 || errFd >= 0) {
        // Something the program started still holds its output open.
        ::kill(-pid, SIGKILL);
    }
    closeFd(pidFd);
    closeFd(outFd);
    closeFd(errFd);
    return run;
}

}  // namespace mixer::test
