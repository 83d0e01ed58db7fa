// The scan as jobs: a Scanner for each line on its worker thread, one job a unit, the answers
// kept for the summary and for the note on a TCP server or gateway that ignores unit numbers.
#include "app/fleet/scan_command.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "app/console/console.hpp"
#include "app/fleet/link_line.hpp"
#include "device/scan.hpp"

namespace mixer {
namespace {

using device::ScanAnswer;
using Answers = std::vector<std::optional<ScanAnswer>>;

// What the scan of one line found, written by its worker and read once the run is over.
struct LineScan {
    device::LinkOptions link;
    const std::vector<int>* units = nullptr;
    bool nameLink = false;  // whether its lines name the link: there are several
    Answers answers;        // one a unit, in the order asked; none for a unit not asked
    std::size_t shown = 0;  // the answers before this one have gone out as lines

    // The lines of the answers before `end` not given out yet ("unit 3: mixer controller, ..."),
    // up to the first unit still silent unless `final`: its answer may yet come.
    std::vector<std::string> takeLines(std::size_t end, bool final) {
        std::vector<std::string> lines;
        for (; shown < end; ++shown) {
            const std::optional<ScanAnswer>& answer = answers[shown];
            const bool answered = answer && answer->answered();
            if (!answered && !final) break;
            if (!answered) continue;
            device::LinkOptions options = link;
            options.unit = (*units)[shown];
            lines.push_back(
                (nameLink ? device::unitOnLink(options) : device::unitName(options.unit)) + ": " +
                device::describeScanAnswer(*answer));
        }
        return lines;
    }
};

// The jobs of one line. A unit's answer may come late, while a later unit is asked, or after
// the last, so its job may have ended before it: the lines are held back from the first unit
// still silent, and each job gives out those whose turn has come, in unit order.
class ScanWork : public LinkWork {
public:
    ScanWork(std::unique_ptr<device::Transport> transport, LineScan& scan)
        : scanner_(
              scan.link, [this] { return stopped_ && (*stopped_)(); }, std::move(transport)),
          scan_(scan) {}

    JobEnd run(int unit, const Stopped& stopped) override {
        stopped_ = &stopped;
        const std::size_t index = indexOf(unit);
        const bool last = index + 1 == scan_.units->size();
        if (fault_.empty()) {
            Result<ScanAnswer> answer = scanner_.ask(unit);
            if (answer.ok()) {
                scan_.answers[index] = answer.value();
                // After the last unit the line is read for the answers still on their way.
                if (last) scanner_.finish();
                for (const device::UnitAnswer& late : scanner_.takeLateAnswers())
                    scan_.answers[indexOf(late.unit)] = late.answer;
            } else {
                // The line itself failed: its other units are not asked.
                fault_ = answer.error();
            }
        }
        JobEnd end;
        // No answer can come any more once the line is done or has failed.
        end.lines = scan_.takeLines(index + 1, last || !fault_.empty());
        if (!fault_.empty()) {
            end.kind = JobEnd::Kind::Failed;
            end.failure = fault_;
        }
        return end;
    }

private:
    std::size_t indexOf(int unit) const {
        const std::vector<int>& units = *scan_.units;
        return static_cast<std::size_t>(std::find(units.begin(), units.end(), unit) -
                                        units.begin());
    }

    device::Scanner scanner_;
    LineScan& scan_;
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

// One job a unit of each link. A job's lines name their units themselves (a late answer's line
// comes with a later unit's job), so the jobs have no prefix.
std::vector<Job> scanJobs(const std::vector<device::LinkOptions>& links,
                          const std::vector<int>& units) {
    std::vector<Job> jobs;
    for (std::size_t linkIndex = 0; linkIndex < links.size(); ++linkIndex) {
        for (const int unit : units) jobs.push_back({linkIndex, unit, ""});
    }
    return jobs;
}

struct Counts {
    std::size_t asked = 0, answered = 0, mixers = 0;
};

Counts countAnswers(const std::vector<LineScan>& scans) {
    Counts counts;
    for (const LineScan& scan : scans) {
        for (const auto& answer : scan.answers) {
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

// After late answers, how long a wait would have heard them in time: "20 answered later than
// the 100 ms wait: --timeout 250 waits long enough". Empty when none came late.
std::string lateNote(const std::vector<LineScan>& scans) {
    std::size_t late = 0;
    int slowestMs = 0;
    std::set<int> waits;
    for (const LineScan& scan : scans) {
        for (const auto& answer : scan.answers) {
            if (!answer || !answer->answered() || !answer->late()) continue;
            ++late;
            slowestMs = std::max(slowestMs, answer->afterMs);
            waits.insert(answer->waitMs);
        }
    }
    if (late == 0) return "";
    // Links of different latencies may have had different waits.
    const std::string wait =
        waits.size() == 1 ? "the " + std::to_string(*waits.begin()) + " ms wait" : "their wait";
    return std::to_string(late) + " answered later than " + wait + ": --timeout " +
           std::to_string(device::suggestedScanTimeoutMs(slowestMs)) + " waits long enough";
}

}  // namespace

Ending runScan(const std::vector<device::LinkOptions>& links, const std::vector<int>& units,
               const JobsOptions& options, const MakeTransport& makeTransport, bool waitGiven) {
    const std::vector<Job> jobs = scanJobs(links, units);
    std::vector<LineScan> scans;
    for (const device::LinkOptions& link : links)
        scans.push_back({link, &units, links.size() > 1, Answers(units.size())});
    const JobsRun run = runJobs(
        jobs,
        [&](std::size_t linkIndex) {
            return workOnLine(links[linkIndex], makeTransport, !waitGiven, [&](auto line) {
                return std::make_unique<ScanWork>(std::move(line), scans[linkIndex]);
            });
        },
        options);
    // Nothing is owed that a second signal could lose: it may end the program at once.
    releaseTerminationSignals();

    // A line stopped by a signal before its last unit still holds the lines of the units that
    // answered after one that had not.
    std::vector<std::string> notes;
    for (LineScan& scan : scans) {
        const std::vector<std::string> held = scan.takeLines(scan.answers.size(), true);
        notes.insert(notes.end(), held.begin(), held.end());
    }
    for (std::size_t linkIndex = 0; linkIndex < links.size(); ++linkIndex) {
        const device::LinkOptions& link = links[linkIndex];
        if (!ignoresUnits(link, scans[linkIndex].answers)) continue;
        const bool gateway = std::holds_alternative<device::RtuTcpGateway>(link.endpoint);
        notes.push_back(device::describeEndpoint(link) +
                        ": every unit asked answered with the same registers: the " +
                        (gateway ? "gateway" : "server") +
                        " ignores unit numbers, so one controller may be answering for all");
    }
    Error lost = writeLines(options.out, notes);
    const bool linkFailed = reportFailedLinks(jobs, run, options.err);
    std::vector<std::string> closing{summary(countAnswers(scans), jobs.size(), run)};
    if (std::string late = lateNote(scans); !late.empty()) closing.push_back(std::move(late));
    Error last = writeLines(options.out, closing);
    const int status = linkFailed ? ExitFault : ExitOk;
    return {statusAfterOutput(run, lost.empty() ? last : lost, options, status, ExitFault),
            run.signal};
}

}  // namespace mixer
