// Starting the controller simulator with its stdout and stderr on pipes, reading its device line
// with a deadline, and ending it with a signal.
#include "support/simulator_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mixer::test {

namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 lets later calls, pump's poll list and the destructor skip a descriptor already
// closed.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Appends what `fd` has to `out`; closes it at its end.
void drain(int& fd, std::string& out) {
    char buffer[4096];
    while (fd >= 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN only means the non-blocking pipe is empty for now, so the descriptor stays
            // open; end of file or any other error closes it for good.
            if (n == 0 || errno != EAGAIN) closeFd(fd);
            return;
        }
    }
}

}  // namespace

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& argv, Timeout timeout) {
    int out[2], err[2];
    // An empty argv is refused before any descriptor is made.
    if (argv.empty() || ::pipe2(out, O_CLOEXEC) < 0) {
        error_ = "cannot make a pipe";
        return;
    }
    if (::pipe2(err, O_CLOEXEC) < 0) {
        ::close(out[0]);
        ::close(out[1]);
        error_ = "cannot make a pipe";
        return;
    }
    std::vector<char*> args;
    // execve wants nullptr-terminated char* arrays; the pointers refer to the strings of argv.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Both arrays are built before fork, so the child only resets signals, moves descriptors and
    // execs.
    const std::vector<std::string> environment = defaultEnvironment();
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        // As from a shell: no signal blocked or ignored that the runner may have set.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) ::signal(s, SIG_DFL);
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed above, so these read ends see end of file once the child
    // closes its copies.
    out_ = out[0];
    errFd_ = err[0];
    // On a failed fork pid_ is negative, so stop() returns none and the destructor sends no
    // signal.
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        closeFd(out_);
        closeFd(errFd_);
        return;
    }
    // pidfd_open may fail and give -1; pump then wakes every 10 ms instead to check with waitpid.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(errFd_, F_SETFL, O_NONBLOCK);

    const auto deadline = Clock::now() + timeout;
    // Stops at the first complete line, the child's end or the deadline; each pump waits at most
    // the time left.
    while (outText_.find('\n') == std::string::npos && !status_ && Clock::now() < deadline) {
        pump(std::chrono::duration_cast<Timeout>(deadline - Clock::now()));
    }
    const std::size_t newline = outText_.find('\n');
    if (newline != std::string::npos) {
        device_ = outText_.substr(0, newline);
    } else {
        error_ = status_ ? "the simulator ended before naming its device"
                         : "the simulator named no device in time";
    }
}

SimulatorProcess::~SimulatorProcess() {
    // Only a child not yet reaped is killed: first its process group, which setpgid made, then the
    // child, which is then reaped.
    if (pid_ > 0 && !status_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(pidFd_);
    closeFd(out_);
    closeFd(errFd_);
}

void SimulatorProcess::pump(Timeout timeout) {
    pollfd fds[3];
    nfds_t count = 0;
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
    // The pid descriptor turns readable when the child ends, waking poll; it is left out once
    // status_ is known.
    if (pidFd_ >= 0 && !status_) fds[count++] = {pidFd_, POLLIN, 0};
    // Without a pid descriptor the end is looked for every few milliseconds.
    const auto wait = pidFd_ >= 0 ? timeout : std::min(timeout, Timeout(10));
    ::poll(fds, count, static_cast<int>(std::clamp<Timeout::rep>(wait.count(), 0, 1 << 30)));
    // Both pipes are drained whichever descriptor woke poll; a closed one (-1) is skipped.
    drain(out_, outText_);
    drain(errFd_, err_);
    int raw = 0;
    // WNOHANG checks without blocking; status_ is set once, and the pid descriptor closed then.
    if (pid_ > 0 && !status_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFSIGNALED(raw) ? ExitStatus::signalled(WTERMSIG(raw))
                                   : ExitStatus::exited(WEXITSTATUS(raw));
        closeFd(pidFd_);
    }
}

int SimulatorProcess::tcpPort() const {
    if (device_.rfind("tcp:", 0) != 0) return -1;
    return std::stoi(device_.substr(device_.rfind(':') + 1));
}

std::optional<ExitStatus> SimulatorProcess::stop(int signal, Timeout timeout) {
    if (pid_ <= 0) return std::nullopt;
    // No signal goes to a child already reaped; its recorded status is returned.
    if (!status_) ::kill(pid_, signal);
    const auto deadline = Clock::now() + timeout;
    while (!status_ && Clock::now() < deadline) {
        pump(std::chrono::duration_cast<Timeout>(deadline - Clock::now()));
    }
    // A last pump without waiting picks up output written just before the end.
    pump(Timeout(0));
    return status_;
}

const std::string& SimulatorProcess::errorOutput() {
    // One pump without waiting collects stderr written since the last read.
    pump(Timeout(0));
    return err_;
}

}  // namespace mixer::test
