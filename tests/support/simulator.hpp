// The mixer controller simulator as a child process of a test: started on a pseudo-terminal or
// a free TCP port of the loopback, with the device argument it prints, its dump file, and a
// stop when the test ends.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "support/pty_session.hpp"

namespace mixer::test {

class Simulator {
public:
    // Starts `program` with `arguments` and "--dump FILE" for a fresh FILE, and waits up to
    // `timeout` for the line that names the device; check `started()`.
    Simulator(const std::string& program, const std::vector<std::string>& arguments,
              Timeout timeout);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool started() const { return !device_.empty(); }
    const std::string& error() const { return error_; }
    // What the program's --device takes: "tcp:127.0.0.1:PORT" or a pseudo-terminal's path.
    const std::string& device() const { return device_; }
    // The dump file as the simulator last wrote it; empty before any request that wrote.
    std::string dump() const;
    // Ends the simulator now, as a controller that goes away.
    void stop();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string dumpPath_;
    std::string device_;
    std::string error_;
};

}  // namespace mixer::test
