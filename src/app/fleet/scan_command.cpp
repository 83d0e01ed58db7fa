// The scan as jobs: a Scanner for each line on its worker thread, one job a unit, the answers
// kept for the summary and for the note on a TCP server or gateway that ignores unit numbers.
#include "app/fleet/scan_command.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "app/console/console.hpp"
#include "app/fleet/link_line.hpp"
#include "device/scan.hpp"

namespace mixer {
namespace {

using device::ScanAnswer;
using Answers = std::vector<std::optional<ScanAnswer>>;

// The jobs of one line. The answers go to the slot of this line alone, read once the run is over.
class ScanWork : public LinkWork {
public:
    ScanWork(const device::LinkOptions& options, std::unique_ptr<device::Transport> transport,
             Answers& answers, const std::vector<int>& units)
        : scanner_(
              options, [this] { return stopped_ && (*stopped_)(); }, std::move(transport)),
          answers_(answers),
          units_(units) {}

    JobEnd run(int unit, const Stopped& stopped) override {
        stopped_ = &stopped;
        if (!fault_.empty()) return {JobEnd::Kind::Failed, {}, {}, fault_};
        Result<ScanAnswer> answer = scanner_.ask(unit);
        if (!answer.ok()) {
            // The line itself failed: its other units are not asked.
            fault_ = answer.error();
            return {JobEnd::Kind::Failed, {}, {}, fault_};
        }
        answers_[indexOf(unit)] = answer.value();
        if (!answer.value().answered()) return {};
        return {JobEnd::Kind::Succeeded, {device::describeScanAnswer(answer.value())}, {}, {}};
    }

private:
    std::size_t indexOf(int unit) const {
        std::size_t i = 0;
        while (i < units_.size() && units_[i] != unit) ++i;
        return i;
    }

    device::Scanner scanner_;
    Answers& answers_;
    const std::vector<int>& units_;
    const Stopped* stopped_ = nullptr;
    Error fault_;
};

bool hasRegisters(const ScanAnswer& answer) {
    using Kind = ScanAnswer::Kind;
    return answer.kind == Kind::Mixer || answer.kind == Kind::OtherVersion ||
           answer.kind == Kind::NotMixer;
}

// Every unit asked of a TCP server or a gateway answered, with the same registers: one controller
// behind a server or gateway that answers whatever unit is named.
bool ignoresUnits(const device::LinkOptions& link, const Answers& answers) {
    if (std::holds_alternative<device::SerialLine>(link.endpoint) || answers.size() < 2)
        return false;
    for (const auto& answer : answers) {
        if (!answer || !hasRegisters(*answer) || answer->held != answers.front()->held)
            return false;
    }
    return true;
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string seconds(std::chrono::milliseconds took) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(took.count()) / 1000.0);
    return text;
}

// One job a unit of each link; the unit's line names its link only when there are several.
std::vector<Job> scanJobs(const std::vector<device::LinkOptions>& links,
                          const std::vector<int>& units) {
    std::vector<Job> jobs;
    for (std::size_t linkIndex = 0; linkIndex < links.size(); ++linkIndex) {
        for (const int unit : units) {
            device::LinkOptions options = links[linkIndex];
            options.unit = unit;
            const std::string name =
                links.size() > 1 ? device::unitOnLink(options) : device::unitName(unit);
            jobs.push_back({linkIndex, unit, name + ": "});
        }
    }
    return jobs;
}

struct Counts {
    std::size_t asked = 0, answered = 0, mixers = 0;
};

Counts countAnswers(const std::vector<Answers>& answers) {
    Counts counts;
    for (const Answers& ofLink : answers) {
        for (const auto& answer : ofLink) {
            if (!answer) continue;
            ++counts.asked;
            if (answer->answered()) ++counts.answered;
            if (answer->kind == ScanAnswer::Kind::Mixer ||
                answer->kind == ScanAnswer::Kind::OtherVersion)
                ++counts.mixers;
        }
    }
    return counts;
}

// A line that failed is named once, with its fault; whether one did.
bool reportFailedLinks(const std::vector<Job>& jobs, const JobsRun& run, std::FILE* err) {
    bool failed = false;
    const auto failedAt = [&](std::size_t i) {
        return run.ends[i] && run.ends[i]->kind == JobEnd::Kind::Failed;
    };
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!failedAt(i)) continue;
        if (i > 0 && jobs[i - 1].linkIndex == jobs[i].linkIndex && failedAt(i - 1)) continue;
        (void)writeLines(err, faultLines(run.ends[i]->failure));
        failed = true;
    }
    return failed;
}

// "3 of 200 units answered (2 mixer controllers) in 20.3 s", and what was not asked.
std::string summary(const Counts& counts, std::size_t jobs, const JobsRun& run) {
    std::string text = std::to_string(counts.answered) + " of " +
                       counted(counts.asked, "unit", "units") + " answered";
    if (counts.answered > 0)
        text += " (" + counted(counts.mixers, "mixer controller", "mixer controllers") + ")";
    text += " in " + seconds(run.took);
    if (const std::size_t left = jobs - counts.asked; left > 0)
        text += "; " + std::to_string(left) + " not asked" +
                (run.signal != 0 ? ": a signal arrived" : ": the line failed");
    return text;
}

}  // namespace

Ending runScan(const std::vector<device::LinkOptions>& links, const std::vector<int>& units,
               const JobsOptions& options, const MakeTransport& makeTransport, bool waitGiven) {
    const std::vector<Job> jobs = scanJobs(links, units);
    std::vector<Answers> answers(links.size(), Answers(units.size()));
    const JobsRun run = runJobs(
        jobs,
        [&](std::size_t linkIndex) {
            return workOnLine(links[linkIndex], makeTransport, !waitGiven, [&](auto line) {
                return std::make_unique<ScanWork>(links[linkIndex], std::move(line),
                                                  answers[linkIndex], units);
            });
        },
        options);
    // Nothing is owed that a second signal could lose: it may end the program at once.
    releaseTerminationSignals();

    std::vector<std::string> notes;
    for (std::size_t linkIndex = 0; linkIndex < links.size(); ++linkIndex) {
        const device::LinkOptions& link = links[linkIndex];
        if (!ignoresUnits(link, answers[linkIndex])) continue;
        const bool gateway = std::holds_alternative<device::RtuTcpGateway>(link.endpoint);
        notes.push_back(device::describeEndpoint(link) +
                        ": every unit asked answered with the same registers: the " +
                        (gateway ? "gateway" : "server") +
                        " ignores unit numbers, so one controller may be answering for all");
    }
    Error lost = writeLines(options.out, notes);
    const bool linkFailed = reportFailedLinks(jobs, run, options.err);
    Error last = writeLines(options.out, {summary(countAnswers(answers), jobs.size(), run)});
    const int status = linkFailed ? ExitFault : ExitOk;
    return {statusAfterOutput(run, lost.empty() ? last : lost, options, status, ExitFault),
            run.signal};
}

}  // namespace mixer
