// The controller simulator as a child process of a test: started on a line of its own, asked for
// the device it serves, and stopped with a signal.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/pty_session.hpp"

namespace mixer::test {

class SimulatorProcess {
public:
    // Starts `argv` (argv[0] the simulator's path) and waits up to `timeout` for the line that
    // names its device; check `started()`.
    explicit SimulatorProcess(const std::vector<std::string>& argv,
                              Timeout timeout = std::chrono::seconds(10));
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Running and serving: its device line has arrived.
    bool started() const { return !device_.empty() && !status_; }
    // Why it did not start, with what it wrote on stderr.
    std::string error() const { return error_ + (err_.empty() ? "" : "; stderr: " + err_); }
    // "tcp:127.0.0.1:40123" or the path of a pseudo-terminal: what a client connects to.
    const std::string& device() const { return device_; }
    // The port of a "tcp:HOST:PORT" device, or -1.
    int tcpPort() const;

    // Sends `signal` and waits for the end; none if it is still running after the timeout.
    std::optional<ExitStatus> stop(int signal = SIGTERM,
                                   Timeout timeout = std::chrono::seconds(10));
    // What it wrote on stderr up to now.
    const std::string& errorOutput();

private:
    // Reads what the pipes have, waiting up to `timeout`; notes the end of the child.
    void pump(Timeout timeout);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int out_ = -1;
    int errFd_ = -1;
    std::string outText_;
    std::string err_;
    std::string device_;
    std::string error_;
    std::optional<ExitStatus> status_;
};

}  // namespace mixer::test
