// The job runner: worker threads one a link, started with the termination signals blocked, and
// the main thread's loop that prints finished jobs in order, redraws the progress line and takes
// the signals off the pending set.
#include "app/fleet/job_runner.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/console/console.hpp"
#include "app/unit/unit_session.hpp"
#include "tui/term/progress_line.hpp"

namespace mixer {
namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread looks for a signal while it waits for jobs: a Ctrl-C is taken
// within this time; a job's end wakes it at once.
constexpr std::chrono::milliseconds SignalLook{20};
// How often the progress line is redrawn; it first shows once this much has passed, so that a
// quick run leaves no flicker.
constexpr std::chrono::milliseconds ProgressEvery{200};

// What the workers and the main thread share, under `mutex`.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<JobEnd>> ends;
    std::size_t done = 0;
    std::size_t failed = 0;
    std::size_t running = 0;  // links whose worker has not ended yet
    std::atomic<bool> stop{false};
};

// The worker of one link: its jobs in order until they are done or a signal stops them.
void workLink(const StartLink& start, std::size_t linkIndex,
              const std::vector<std::size_t>& indices, const std::vector<Job>& jobs,
              Shared& shared) {
    std::unique_ptr<LinkWork> work = start(linkIndex);
    const Stopped stopped = [&shared] { return shared.stop.load(); };
    for (const std::size_t index : indices) {
        if (stopped()) break;
        JobEnd end = work->run(jobs[index].unit, stopped);
        std::lock_guard lock(shared.mutex);
        if (end.kind != JobEnd::Kind::Succeeded) ++shared.failed;
        ++shared.done;
        shared.ends[index] = std::move(end);
        shared.changed.notify_one();
    }
    work.reset();  // the port is given back before the main thread hears this link is done
    std::lock_guard lock(shared.mutex);
    --shared.running;
    shared.changed.notify_one();
}

std::vector<std::string> prefixed(const std::string& prefix,
                                  const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) out.push_back(prefix + line);
    return out;
}

// The run of one list of jobs: the workers it starts, what it has printed, the progress line.
class Runner {
public:
    Runner(const std::vector<Job>& jobs, const StartLink& start, const JobsOptions& options)
        : jobs_(jobs), start_(start), options_(options), progress_(options.progress) {
        shared_.ends.resize(jobs.size());
        // The links in the order their first job comes, each with its jobs in order.
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (!jobsOf_.count(jobs[i].linkIndex)) links_.push_back(jobs[i].linkIndex);
            jobsOf_[jobs[i].linkIndex].push_back(i);
        }
    }

    JobsRun run(const std::function<int()>& takeSignal) {
        for (;;) {
            std::vector<std::size_t> ready;
            bool finished = false;
            std::size_t done = 0, failed = 0;
            {
                std::lock_guard lock(shared_.mutex);
                startWorkers();
                // The jobs whose turn has come, printed outside the lock.
                for (; printed_ < jobs_.size() && shared_.ends[printed_]; ++printed_)
                    ready.push_back(printed_);
                finished = shared_.running == 0 && (shared_.stop || nextLink_ == links_.size());
                done = shared_.done;
                failed = shared_.failed;
            }
            printReady(ready);
            if (finished) break;
            drawProgress(done, failed);
            if (const int signal = takeSignal(); signal != 0 && run_.signal == 0) {
                run_.signal = signal;
                shared_.stop = true;
            }
            std::unique_lock lock(shared_.mutex);
            shared_.changed.wait_for(lock, SignalLook);
        }
        for (std::thread& worker : workers_) worker.join();
        progress_.erase();
        printBehindTheGap();
        if (const int late = takeSignal(); late != 0 && run_.signal == 0) run_.signal = late;
        run_.ends = std::move(shared_.ends);
        run_.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began_);
        return std::move(run_);
    }

private:
    // Up to the limit of links side by side, until a signal stops the run; under the lock.
    void startWorkers() {
        const std::size_t parallel = static_cast<std::size_t>(std::max(options_.parallel, 1));
        while (!shared_.stop && nextLink_ < links_.size() && shared_.running < parallel) {
            const std::size_t linkIndex = links_[nextLink_++];
            ++shared_.running;
            workers_.emplace_back(workLink, std::cref(start_), linkIndex,
                                  std::cref(jobsOf_[linkIndex]), std::cref(jobs_),
                                  std::ref(shared_));
        }
    }

    void print(std::size_t index) {
        const Job& job = jobs_[index];
        const JobEnd& end = *shared_.ends[index];
        if (!end.notes.empty())
            (void)writeLines(options_.err, prefixed(std::string(FaultPrefix), end.notes));
        Error written = writeLines(options_.out, prefixed(job.prefix, end.lines));
        if (!written.empty() && run_.lostOutput.empty()) run_.lostOutput = std::move(written);
        if (!end.errLines.empty())
            (void)writeLines(options_.err, prefixed(job.prefix, end.errLines));
    }

    void printReady(const std::vector<std::size_t>& ready) {
        if (ready.empty()) return;
        const bool redraw = progress_.shown();
        progress_.erase();
        for (const std::size_t index : ready) print(index);
        if (redraw) lastDrawn_ = began_;  // drawn again at once
    }

    void drawProgress(std::size_t done, std::size_t failed) {
        const auto now = Clock::now();
        if (now - lastDrawn_ < ProgressEvery) return;
        progress_.draw(
            progressText(done, jobs_.size(), failed,
                         std::chrono::duration_cast<std::chrono::milliseconds>(now - began_)));
        lastDrawn_ = now;
    }

    // After a signal: the jobs that ended behind one that never started.
    void printBehindTheGap() {
        for (; printed_ < jobs_.size(); ++printed_) {
            if (shared_.ends[printed_]) print(printed_);
        }
    }

    const std::vector<Job>& jobs_;
    const StartLink& start_;
    const JobsOptions& options_;
    Shared shared_;
    std::vector<std::size_t> links_;
    std::map<std::size_t, std::vector<std::size_t>> jobsOf_;
    std::vector<std::thread> workers_;
    tui::ProgressLine progress_;
    JobsRun run_;
    std::size_t nextLink_ = 0;
    std::size_t printed_ = 0;
    const Clock::time_point began_ = Clock::now();
    Clock::time_point lastDrawn_ = began_;
};

}  // namespace

std::size_t JobsRun::count(JobEnd::Kind kind) const {
    return static_cast<std::size_t>(std::count_if(
        ends.begin(), ends.end(), [kind](const auto& end) { return end && end->kind == kind; }));
}

std::size_t JobsRun::notStarted() const {
    return static_cast<std::size_t>(
        std::count_if(ends.begin(), ends.end(), [](const auto& end) { return !end; }));
}

int statusAfterOutput(const JobsRun& run, const Error& last, const JobsOptions& options, int status,
                      int failed) {
    const Error& lost = run.lostOutput.empty() ? last : run.lostOutput;
    if (lost.empty()) return status;
    (void)writeLines(options.err, faultLines(lost));
    return failed;
}

std::string progressText(std::size_t done, std::size_t all, std::size_t failed,
                         std::chrono::milliseconds elapsed) {
    std::string text = std::to_string(done) + " of " + std::to_string(all) + " done, " +
                       std::to_string(failed) + " failed";
    if (done == 0 || done >= all) return text;
    const auto left =
        elapsed.count() * static_cast<long long>(all - done) / static_cast<long long>(done) / 1000;
    if (left >= 120) return text + ", about " + std::to_string((left + 30) / 60) + " min left";
    return text + ", about " + std::to_string(std::max(left, 1LL)) + " s left";
}

std::FILE* progressTerminal() {
    return ::isatty(STDERR_FILENO) ? stderr : nullptr;
}

JobsRun runJobs(const std::vector<Job>& jobs, const StartLink& start, const JobsOptions& options) {
    // SIGPIPE too: a stdout or stderr that is gone (a pipe closed early, a dropped session)
    // makes the lines fail, never ends the process while a worker is between a write and its
    // read-back.
    sigset_t held = terminationSignals();
    sigaddset(&held, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    Runner runner(jobs, start, options);
    return runner.run(options.takeSignal ? options.takeSignal : takePendingSignal);
}

}  // namespace mixer
