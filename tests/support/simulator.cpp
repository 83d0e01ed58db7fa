// The mixer controller simulator as a child process of a test.
#include "support/simulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace mixer::test {

Simulator::Simulator(const std::string& program, const std::vector<std::string>& arguments,
                     Timeout timeout) {
    char pattern[] = "/tmp/mixer-sim-dump-XXXXXX";
    const int dumpFd = ::mkstemp(pattern);
    if (dumpFd < 0) {
        error_ = std::string("mkstemp: ") + std::strerror(errno);
        return;
    }
    ::close(dumpFd);
    ::unlink(pattern);  // the simulator writes it after the first request that wrote
    dumpPath_ = pattern;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"--dump", dumpPath_});
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output_ = pipeFds[0];
    if (spawned != 0) {
        pid_ = -1;
        error_ = program + ": " + std::strerror(spawned);
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{output_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            error_ = "the simulator named no device within the timeout";
            return;
        }
        char buffer[256];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) {
            error_ = "the simulator ended before naming a device: " + line;
            return;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    device_ = line.substr(0, line.find('\n'));
}

Simulator::~Simulator() {
    stop();
    if (output_ >= 0) ::close(output_);
    if (!dumpPath_.empty()) ::unlink(dumpPath_.c_str());
}

void Simulator::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string Simulator::dump() const {
    std::ifstream in(dumpPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace mixer::test
