// The job runner with fake jobs: lines in the order given whatever order the jobs end in, one
// job at a time on a link, at most the limit of links at once, workers started with the
// termination signals blocked, a signal that lets the jobs under way end and starts no other,
// and the progress line drawn and erased.
#include "app/fleet/job_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mixer {
namespace {

using namespace std::chrono_literals;

// Long enough for any loaded machine; the conditions waited for come in microseconds.
constexpr auto Deadline = 10s;

// Restores the signal mask and takes off any termination signal left pending.
class SignalMaskGuard {
public:
    SignalMaskGuard() { pthread_sigmask(SIG_SETMASK, nullptr, &before_); }
    ~SignalMaskGuard() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
        const timespec now{};
        while (sigtimedwait(&set, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

private:
    sigset_t before_;
};

// What the fake jobs saw, shared by all of them.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::size_t, std::set<std::thread::id>> threadsOf;  // per link
    std::map<std::size_t, int> busy;                             // jobs under way per link
    int linksBusy = 0;
    int mostLinksBusy = 0;
    bool overlapOnALink = false;
    bool signalsBlocked = true;
    std::vector<std::string> ended;  // "link:unit", in the order the jobs ended

    template <class Condition>
    bool waitFor(Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Deadline, condition);
    }
};

// SIGPIPE with them: a closed stdout must not end the process under a worker.
bool terminationSignalsBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
           sigismember(&mask, SIGHUP) && sigismember(&mask, SIGPIPE);
}

// A link whose jobs run `body` (with the watch and the unit) between the watch's bookkeeping.
class FakeLinkJobs : public LinkWork {
public:
    using Body = std::function<JobEnd(Watch&, std::size_t link, int unit, const Stopped&)>;
    FakeLinkJobs(Watch& watch, std::size_t link, Body body)
        : watch_(watch), link_(link), body_(std::move(body)) {
        std::lock_guard lock(watch_.mutex);
        watch_.mostLinksBusy = std::max(watch_.mostLinksBusy, ++watch_.linksBusy);
        watch_.changed.notify_all();
    }
    ~FakeLinkJobs() override {
        std::lock_guard lock(watch_.mutex);
        --watch_.linksBusy;
    }

    JobEnd run(int unit, const Stopped& stopped) override {
        {
            std::lock_guard lock(watch_.mutex);
            watch_.threadsOf[link_].insert(std::this_thread::get_id());
            if (++watch_.busy[link_] > 1) watch_.overlapOnALink = true;
            if (!terminationSignalsBlocked()) watch_.signalsBlocked = false;
        }
        JobEnd end = body_(watch_, link_, unit, stopped);
        std::lock_guard lock(watch_.mutex);
        --watch_.busy[link_];
        watch_.ended.push_back(std::to_string(link_) + ":" + std::to_string(unit));
        watch_.changed.notify_all();
        return end;
    }

private:
    Watch& watch_;
    std::size_t link_;
    Body body_;
};

JobEnd said(std::size_t link, int unit) {
    return {JobEnd::Kind::Succeeded,
            {"done by link " + std::to_string(link) + " unit " + std::to_string(unit)},
            {},
            {}};
}

std::vector<Job> plan(const std::vector<std::pair<std::size_t, std::vector<int>>>& links) {
    std::vector<Job> jobs;
    for (const auto& [link, units] : links)
        for (int unit : units)
            jobs.push_back(
                {link, unit,
                 "unit " + std::to_string(unit) + " on L" + std::to_string(link) + ": "});
    return jobs;
}

// Runs `jobs`, the output caught in memory.
struct Caught {
    JobsRun run;
    std::string out;
};

Caught runCaught(const std::vector<Job>& jobs, Watch& watch, const FakeLinkJobs::Body& body,
                 JobsOptions options) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    options.out = out;
    Caught caught;
    caught.run = runJobs(
        jobs, [&](std::size_t link) { return std::make_unique<FakeLinkJobs>(watch, link, body); },
        options);
    std::fclose(out);
    caught.out.assign(buffer, size);
    std::free(buffer);
    return caught;
}

TEST(Jobs, LinesComeInTheOrderGivenWhateverOrderTheJobsEndIn) {
    SignalMaskGuard guard;
    Watch watch;
    // Link 0's first job waits until link 2 is through: the last link ends first.
    const auto body = [](Watch& w, std::size_t link, int unit, const Stopped&) {
        if (link == 0 && unit == 1) {
            EXPECT_TRUE(
                w.waitFor([&] { return std::count(w.ended.begin(), w.ended.end(), "2:9") == 1; }));
        }
        return said(link, unit);
    };
    const auto jobs = plan({{0, {1, 2}}, {1, {3, 4, 5}}, {2, {7, 9}}});
    JobsOptions options;
    options.parallel = 3;
    const Caught caught = runCaught(jobs, watch, body, options);

    EXPECT_EQ(caught.out,
              "unit 1 on L0: done by link 0 unit 1\n"
              "unit 2 on L0: done by link 0 unit 2\n"
              "unit 3 on L1: done by link 1 unit 3\n"
              "unit 4 on L1: done by link 1 unit 4\n"
              "unit 5 on L1: done by link 1 unit 5\n"
              "unit 7 on L2: done by link 2 unit 7\n"
              "unit 9 on L2: done by link 2 unit 9\n");
    EXPECT_EQ(caught.run.signal, 0);
    EXPECT_EQ(caught.run.count(JobEnd::Kind::Succeeded), 7u);
    EXPECT_LT(std::find(watch.ended.begin(), watch.ended.end(), "2:9") - watch.ended.begin(),
              std::find(watch.ended.begin(), watch.ended.end(), "0:1") - watch.ended.begin());
    EXPECT_FALSE(watch.overlapOnALink);
    for (const auto& [link, threads] : watch.threadsOf)
        EXPECT_EQ(threads.size(), 1u) << "link " << link << " ran on one thread";
    EXPECT_TRUE(watch.signalsBlocked);
}

TEST(Jobs, AtMostTheLimitOfLinksAtOnceAndAllOfThemWhenAllowed) {
    SignalMaskGuard guard;
    for (const int parallel : {1, 2, 4}) {
        SCOPED_TRACE(parallel);
        Watch watch;
        // Each job waits until as many links as allowed are busy, or all that are left.
        std::atomic<int> left{6};
        const auto body = [&](Watch& w, std::size_t link, int unit, const Stopped&) {
            EXPECT_TRUE(w.waitFor([&] { return w.linksBusy >= std::min(parallel, left.load()); }));
            --left;
            return said(link, unit);
        };
        JobsOptions options;
        options.parallel = parallel;
        const Caught caught =
            runCaught(plan({{0, {1}}, {1, {1}}, {2, {1}}, {3, {1}}, {4, {1}}, {5, {1}}}), watch,
                      body, options);
        EXPECT_EQ(watch.mostLinksBusy, parallel);
        EXPECT_EQ(caught.run.count(JobEnd::Kind::Succeeded), 6u);
    }
}

TEST(Jobs, ASignalLetsTheJobsUnderWayEndAndStartsNoOther) {
    SignalMaskGuard guard;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Watch watch;
        // Link 1's first job sends the signal to the process once link 0's job is under way,
        // then waits, as an exchange does, until it is told to stop; link 0's job ends too.
        std::atomic<bool> underWay{false};
        const auto body = [signal, &underWay](Watch& w, std::size_t link, int unit,
                                              const Stopped& stopped) {
            const auto until = std::chrono::steady_clock::now() + Deadline;
            if (link == 0) underWay = true;
            if (link == 1) {
                while (!underWay && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(1ms);
                ::kill(::getpid(), signal);
            }
            while (!stopped() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(stopped());
            (void)w;
            return JobEnd{JobEnd::Kind::Failed,
                          {"stopped " + std::to_string(unit)},
                          {},
                          Error::fault("a signal")};
        };
        JobsOptions options;
        options.parallel = 2;
        const Caught caught =
            runCaught(plan({{0, {1, 2}}, {1, {3, 4}}, {2, {5}}}), watch, body, options);

        EXPECT_EQ(caught.run.signal, signal);
        ASSERT_EQ(caught.run.ends.size(), 5u);
        EXPECT_TRUE(caught.run.ends[0] && caught.run.ends[2]);
        EXPECT_FALSE(caught.run.ends[1] || caught.run.ends[3] || caught.run.ends[4]);
        EXPECT_EQ(caught.run.notStarted(), 3u);
        EXPECT_EQ(caught.out, "unit 1 on L0: stopped 1\nunit 3 on L1: stopped 3\n");
        EXPECT_TRUE(watch.signalsBlocked);
        EXPECT_TRUE(terminationSignalsBlocked()) << "left blocked for the caller";
    }
}

TEST(Jobs, TheProgressLineIsRedrawnInPlaceAndErasedAtTheEnd) {
    SignalMaskGuard guard;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::FILE* terminal = ::fdopen(ends[1], "w");
    Watch watch;
    std::string seen;
    // The first job ends once a progress line has been drawn.
    const auto body = [&](Watch&, std::size_t link, int unit, const Stopped&) {
        if (unit == 1) {
            pollfd in{ends[0], POLLIN, 0};
            EXPECT_EQ(::poll(&in, 1, static_cast<int>(Deadline / 1ms)), 1);
            char chunk[256];
            const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
            if (got > 0) seen.assign(chunk, static_cast<std::size_t>(got));
        }
        return said(link, unit);
    };
    JobsOptions options;
    options.progress = terminal;
    const Caught caught = runCaught(plan({{0, {1, 2, 3}}}), watch, body, options);
    std::fclose(terminal);
    std::string rest;
    char chunk[256];
    for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;)
        rest.append(chunk, static_cast<std::size_t>(got));
    ::close(ends[0]);

    EXPECT_EQ(seen, "\r0 of 3 done, 0 failed");
    // Erased before the jobs' lines are printed, and at the end.
    EXPECT_EQ(rest.substr(0, 22), "\r                     ");
    ASSERT_GE(rest.size(), 2u);
    const std::size_t lastDrawn = rest.rfind('\r', rest.size() - 2);
    EXPECT_EQ(rest.back(), '\r');
    EXPECT_EQ(rest.find_first_not_of(' ', lastDrawn + 1), rest.size() - 1) << "ends erased";
    EXPECT_EQ(caught.out.substr(0, 13), "unit 1 on L0:");
}

TEST(Jobs, ProgressWordsSayWhatIsDoneFailedAndLeft) {
    const struct {
        std::size_t done, all, failed;
        long long elapsedMs;
        const char* text;
    } cases[] = {
        {0, 247, 0, 0, "0 of 247 done, 0 failed"},
        {1, 4, 0, 1000, "1 of 4 done, 0 failed, about 3 s left"},
        {60, 64, 2, 100, "60 of 64 done, 2 failed, about 1 s left"},
        {10, 247, 1, 10000, "10 of 247 done, 1 failed, about 4 min left"},
        {4, 4, 1, 9000, "4 of 4 done, 1 failed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressText(c.done, c.all, c.failed, std::chrono::milliseconds(c.elapsedMs)),
                  c.text);
}

}  // namespace
}  // namespace mixer
