// The controller simulator with a dump file of its own, for tests and benchmarks that check
// what arrived at the unit.
#pragma once

#include <string>
#include <vector>

#include "support/pty_session.hpp"
#include "support/simulator_process.hpp"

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

    bool started() const { return process_.started(); }
    std::string error() const { return process_.error(); }
    // What the program's --device takes: "tcp:127.0.0.1:PORT" or a pseudo-terminal's path.
    const std::string& device() const { return process_.device(); }
    // The dump file as the simulator last wrote it; empty before the first request.
    std::string dump() const;
    // The count of requests the unit received, reads included, as the dump last gave it; 0
    // before the first request.
    long requests() const;
    // Ends the simulator now, as a controller that goes away.
    void stop() { process_.stop(); }

private:
    std::string dumpPath_;
    SimulatorProcess process_;
};

}  // namespace mixer::test
