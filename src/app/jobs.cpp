// The job runner: worker threads one a link, started with the termination signals blocked, and
// the main thread's loop that prints finished jobs in order, redraws the progress line and takes
// the signals off the pending set.
#include "app/jobs.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace mixer {
namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread looks for a signal while it waits for jobs: a Ctrl-C is taken
// within this time; a job's end wakes it at once.
constexpr std::chrono::milliseconds SignalLook{20};
// How often the progress line is redrawn; it first shows once this much has passed, so that a
// quick run leaves no flicker.
constexpr std::chrono::milliseconds ProgressEvery{200};

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    return set;
}

int takePendingSignal() {
    const sigset_t set = terminationSignals();
    const timespec now{};
    const int taken = sigtimedwait(&set, nullptr, &now);
    return taken > 0 ? taken : 0;
}

// The line drawn in place on a terminal: each redraw overwrites the last with blanks to spare,
// so no control sequence is needed beyond the carriage return.
class ProgressLine {
public:
    explicit ProgressLine(std::FILE* terminal) : terminal_(terminal) {}

    void draw(const std::string& text) {
        if (!terminal_) return;
        std::string line = "\r" + text;
        if (text.size() < shown_) line.append(shown_ - text.size(), ' ');
        std::fputs(line.c_str(), terminal_);
        std::fflush(terminal_);
        shown_ = text.size();
    }

    void erase() {
        if (!terminal_ || shown_ == 0) return;
        std::string blank(shown_ + 2, ' ');
        blank.front() = '\r';
        blank.back() = '\r';
        std::fputs(blank.c_str(), terminal_);
        std::fflush(terminal_);
        shown_ = 0;
    }

    bool shown() const { return shown_ > 0; }

private:
    std::FILE* terminal_;
    std::size_t shown_ = 0;
};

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
void workLink(const StartLink& start, std::size_t link, const std::vector<std::size_t>& indices,
              const std::vector<Job>& jobs, Shared& shared) {
    std::unique_ptr<LinkJobs> work = start(link);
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

void printEnd(const JobsOptions& options, const Job& job, const JobEnd& end) {
    for (const std::string& line : end.lines)
        std::fprintf(options.out, "%s%s\n", job.prefix.c_str(), line.c_str());
    if (end.errLines.empty()) return;
    std::fflush(options.out);
    for (const std::string& line : end.errLines)
        std::fprintf(options.err, "%s%s\n", job.prefix.c_str(), line.c_str());
    std::fflush(options.err);
}

}  // namespace

std::size_t JobsRun::count(JobEnd::Kind kind) const {
    return static_cast<std::size_t>(std::count_if(
        ends.begin(), ends.end(), [kind](const auto& end) { return end && end->kind == kind; }));
}

std::size_t JobsRun::notStarted() const {
    return static_cast<std::size_t>(
        std::count_if(ends.begin(), ends.end(), [](const auto& end) { return !end; }));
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
    const auto began = Clock::now();
    // SIGPIPE too: a stdout or stderr that is gone (a pipe closed early, a dropped session)
    // makes the lines fail, never ends the process while a worker is between a write and its
    // read-back.
    sigset_t held = terminationSignals();
    sigaddset(&held, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    const auto takeSignal = options.takeSignal ? options.takeSignal : takePendingSignal;

    // The links in the order their first job comes, each with its jobs in order.
    std::vector<std::size_t> links;
    std::map<std::size_t, std::vector<std::size_t>> jobsOf;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobsOf.count(jobs[i].link)) links.push_back(jobs[i].link);
        jobsOf[jobs[i].link].push_back(i);
    }

    Shared shared;
    shared.ends.resize(jobs.size());
    std::vector<std::thread> workers;
    ProgressLine progress(options.progress);
    JobsRun run;
    std::size_t nextLink = 0;
    std::size_t printed = 0;
    auto lastDrawn = began;

    std::unique_lock lock(shared.mutex);
    for (;;) {
        const std::size_t parallel = static_cast<std::size_t>(std::max(options.parallel, 1));
        while (!shared.stop && nextLink < links.size() && shared.running < parallel) {
            const std::size_t link = links[nextLink++];
            ++shared.running;
            workers.emplace_back(workLink, std::cref(start), link, std::cref(jobsOf[link]),
                                 std::cref(jobs), std::ref(shared));
        }
        // The jobs whose turn has come, printed outside the lock.
        std::vector<std::size_t> ready;
        for (; printed < jobs.size() && shared.ends[printed]; ++printed) ready.push_back(printed);
        const bool finished = shared.running == 0 && (shared.stop || nextLink == links.size());
        const std::size_t done = shared.done;
        const std::size_t failed = shared.failed;
        lock.unlock();

        const auto now = Clock::now();
        if (!ready.empty()) {
            const bool redraw = progress.shown();
            progress.erase();
            for (const std::size_t index : ready)
                printEnd(options, jobs[index], *shared.ends[index]);
            std::fflush(options.out);
            if (redraw) lastDrawn = began;  // drawn again below
        }
        if (finished) break;
        if (now - lastDrawn >= ProgressEvery) {
            progress.draw(
                progressText(done, jobs.size(), failed,
                             std::chrono::duration_cast<std::chrono::milliseconds>(now - began)));
            lastDrawn = now;
        }
        if (const int signal = takeSignal(); signal != 0 && run.signal == 0) {
            run.signal = signal;
            shared.stop = true;
        }

        lock.lock();
        shared.changed.wait_for(lock, SignalLook);
    }
    for (std::thread& worker : workers) worker.join();
    progress.erase();

    // After a signal: the jobs that ended behind one that never started.
    for (; printed < jobs.size(); ++printed) {
        if (shared.ends[printed]) printEnd(options, jobs[printed], *shared.ends[printed]);
    }
    std::fflush(options.out);
    if (const int late = takeSignal(); late != 0 && run.signal == 0) run.signal = late;
    run.ends = std::move(shared.ends);
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    return run;
}

}  // namespace mixer
