// The work of many units: one job per link and unit, the jobs of a link one after another on
// that link's own worker thread, links side by side up to a limit, and the main thread printing
// the jobs' lines in the order given, the progress line and taking the termination signals.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command_line.hpp"
#include "base/error.hpp"

namespace mixer {

// What one job came to.
struct JobEnd {
    enum class Kind { Succeeded, Failed, Trouble };
    Kind kind = Kind::Succeeded;
    std::vector<std::string> lines;     // for stdout, each after the job's prefix
    std::vector<std::string> errLines;  // for stderr after those, each after the prefix too
    Error failure;                      // for the summary when not Succeeded: "unit 7 on ..."
    // For stderr before all of those, without the prefix: what the link's line said once, when
    // it was opened for this job (a latency timer that slows the run).
    std::vector<std::string> notes{};
    bool unanswered = false;  // the unit did not answer: the summary says what to do

    bool operator==(const JobEnd&) const = default;
};

struct Job {
    std::size_t linkIndex = 0;  // which link, counted in command-line order
    int unit = 0;
    std::string prefix;  // what goes before each of its lines: "unit 3 on /dev/ttyUSB0: "
};

// Whether a termination signal has arrived: then no further request is to start.
using Stopped = std::function<bool()>;

// The jobs of one link, run one after another on its worker thread.
class LinkWork {
public:
    virtual ~LinkWork() = default;
    virtual JobEnd run(int unit, const Stopped& stopped) = 0;
};

// Makes the work of link `linkIndex`; called on that link's worker thread, so that its Modbus
// context belongs to that thread alone.
using StartLink = std::function<std::unique_ptr<LinkWork>(std::size_t linkIndex)>;

struct JobsOptions {
    int parallel = DefaultJobs;  // links worked on at once
    std::FILE* out = stdout;     // the jobs' lines
    std::FILE* err = stderr;     // the jobs' lines for stderr
    // Where the progress line is redrawn, a terminal; none when null.
    std::FILE* progress = nullptr;
    // Takes a pending SIGINT, SIGTERM or SIGHUP off and gives it, 0 when none is pending.
    std::function<int()> takeSignal;
};

struct JobsRun {
    std::vector<std::optional<JobEnd>> ends;  // in the jobs' order; none for a job not started
    int signal = 0;                           // the termination signal that stopped it, or 0
    std::chrono::milliseconds took{};
    Error lostOutput;  // the first write of the jobs' lines to `out` that failed, or empty

    std::size_t count(JobEnd::Kind kind) const;
    std::size_t notStarted() const;
};

// Runs `jobs` (given in the order their lines are to be printed) and prints each job's lines on
// `options.out` once it and all the jobs before it have ended. A termination signal lets the
// exchanges under way end and starts no further job. Blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE
// in the calling thread before the workers start (so that they start with them blocked) and
// leaves them blocked: the caller prints what it owes, then ends by the signal the run gives.
JobsRun runJobs(const std::vector<Job>& jobs, const StartLink& start, const JobsOptions& options);

// The run's status once its last lines are written to `out` (`last`, how that went): `status`,
// or `failed` when any line meant for `out` was lost, the fault then written on `err`.
int statusAfterOutput(const JobsRun& run, const Error& last, const JobsOptions& options, int status,
                      int failed);

// The progress line's words: "12 of 200 done, 1 failed, about 4 s left".
std::string progressText(std::size_t done, std::size_t all, std::size_t failed,
                         std::chrono::milliseconds elapsed);

// The stream for the progress line: stderr when it is a terminal, else none.
std::FILE* progressTerminal();

}  // namespace mixer
