// What the whole-program figures share: the clock, the median of a series, and one run of the
// program to its exit with a state folder of the bench's own (backups stay out of the real home).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/pty_session.hpp"
#include "support/state_home.hpp"

namespace mixer::bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline std::vector<std::string> benchEnvironment() {
    return test::withStateHome(test::defaultEnvironment());
}

// One run of the program to its exit with status 0; the time, or a negative number when it
// ended otherwise (said on stderr).
inline double timedRun(const std::vector<std::string>& argv, test::Timeout timeout) {
    const auto start = Clock::now();
    const test::DetachedRun run = test::runDetached(argv, timeout, benchEnvironment());
    const double taken = millisecondsSince(start);
    if (!run.status || *run.status != test::ExitStatus::exited(0)) {
        std::fprintf(stderr, "%s failed: %s%s\n", argv.back().c_str(), run.error.c_str(),
                     run.err.c_str());
        return -1;
    }
    return taken;
}

}  // namespace mixer::bench
