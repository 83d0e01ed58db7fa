// The scan as jobs: a Scanner for each line on its worker thread, one job a unit, the answers
// kept for the summary and for the note on a TCP server that ignores unit numbers.
#include "app/scan_command.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "device/scan.hpp"

namespace mixer {
namespace {

using device::ScanAnswer;

// The jobs of one line. The answers go to the slot of this line alone, read once the run is over.
class ScanJobs : public LinkJobs {
public:
    // The scanner's stop check reads `stopped_`, which is null until the first run, so it reports
    // false until then; `answers` and `units` are held by reference and must outlive the jobs.
    ScanJobs(const device::LinkOptions& options, std::unique_ptr<device::Transport> line,
             std::vector<std::optional<ScanAnswer>>& answers, const std::vector<int>& units)
        : scanner_(
              options, [this] { return stopped_ && (*stopped_)(); }, std::move(line)),
          answers_(answers),
          units_(units) {}

    // `stopped_` is set again on each run; `fault_` stays set, so once the line fails, every later
    // unit on it fails with the same message without being asked.
    JobEnd run(int unit, const Stopped& stopped) override {
        stopped_ = &stopped;
        if (!fault_.empty()) return {JobEnd::Kind::Failed, {}, {}, fault_};
        Result<ScanAnswer> answer = scanner_.ask(unit);
        if (!answer.ok()) {
            // The line itself failed: its other units are not asked.
            fault_ = answer.error().message();
            return {JobEnd::Kind::Failed, {}, {}, fault_};
        }
        // Each answer goes to its unit's position in `units`, filling only this line's row.
        answers_[indexOf(unit)] = answer.value();
        if (!answer.value().answered()) return {};
        return {JobEnd::Kind::Succeeded, {device::describeScanAnswer(answer.value())}, {}, ""};
    }

private:
    // A linear search that returns the first position holding `unit`.
    std::size_t indexOf(int unit) const {
        std::size_t i = 0;
        while (i < units_.size() && units_[i] != unit) ++i;
        return i;
    }

    device::Scanner scanner_;
    std::vector<std::optional<ScanAnswer>>& answers_;
    const std::vector<int>& units_;
    const Stopped* stopped_ = nullptr;
    std::string fault_;
};

// Mixer, OtherVersion and NotMixer are the only kinds that count as having registers.
bool hasRegisters(const ScanAnswer& answer) {
    using Kind = ScanAnswer::Kind;
    return answer.kind == Kind::Mixer || answer.kind == Kind::OtherVersion ||
           answer.kind == Kind::NotMixer;
}

// Every unit asked of a TCP server answered, with the same registers: one controller behind a
// server that answers whatever unit is named.
bool ignoresUnits(const device::LinkOptions& link,
                  const std::vector<std::optional<ScanAnswer>>& answers) {
    // This only applies to a TCP server asked at least two units.
    if (!std::holds_alternative<device::TcpServer>(link.endpoint) || answers.size() < 2)
        return false;
    for (const auto& answer : answers) {
        // Any unit with no answer, no registers, or registers other than the first answer's rules
        // the case out; units 1, 2 and 3 that all report the same registers make it true.
        if (!answer || !hasRegisters(*answer) || answer->held != answers.front()->held)
            return false;
    }
    return true;
}

// counted(1, "unit", "units") gives "1 unit"; counted(3, ...) gives "3 units".
std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// 1234 ms gives "1.2 s".
std::string seconds(std::chrono::milliseconds took) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(took.count()) / 1000.0);
    return text;
}

}  // namespace

std::string linkLabel(const device::LinkOptions& options) {
    if (const auto* line = std::get_if<device::SerialLine>(&options.endpoint)) return line->path;
    return device::describeEndpoint(options);
}

Ending runScan(const std::vector<device::LinkOptions>& links, const std::vector<int>& units,
               const JobsOptions& options, const MakeTransport& makeTransport) {
    // The jobs are ordered by line, each line's units in a row; the failure loop below relies on
    // this order.
    std::vector<Job> jobs;
    for (std::size_t link = 0; link < links.size(); ++link) {
        for (const int unit : units) {
            std::string prefix = "unit " + std::to_string(unit);
            // The line is named in the prefix only when there is more than one line.
            if (links.size() > 1) prefix += " on " + linkLabel(links[link]);
            jobs.push_back({link, unit, prefix + ": "});
        }
    }
    std::vector<std::vector<std::optional<ScanAnswer>>> answers(
        links.size(), std::vector<std::optional<ScanAnswer>>(units.size()));
    const JobsRun run = runJobs(
        jobs,
        [&](std::size_t link) {
            // When no transport maker is given, the scanner gets a null line.
            auto line = makeTransport ? makeTransport(links[link]) : nullptr;
            return std::make_unique<ScanJobs>(links[link], std::move(line), answers[link], units);
        },
        options);

    // `asked` counts the recorded answers; `mixers` counts Mixer and OtherVersion.
    std::size_t asked = 0, answered = 0, mixers = 0;
    for (std::size_t link = 0; link < links.size(); ++link) {
        for (const auto& answer : answers[link]) {
            if (!answer) continue;
            ++asked;
            if (answer->answered()) ++answered;
            if (answer->kind == ScanAnswer::Kind::Mixer ||
                answer->kind == ScanAnswer::Kind::OtherVersion)
                ++mixers;
        }
        if (ignoresUnits(links[link], answers[link]))
            std::fprintf(options.out,
                         "%s: every unit asked answered with the same registers: the server "
                         "ignores unit numbers, so one controller may be answering for all\n",
                         device::describeEndpoint(links[link]).c_str());
    }
    // A line that failed is named once, with its fault.
    bool linkFailed = false;
    // A failed job right after a failed job on the same line is skipped, so each line's sticky
    // fault is printed once.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!run.ends[i] || run.ends[i]->kind != JobEnd::Kind::Failed) continue;
        if (i > 0 && jobs[i - 1].link == jobs[i].link && run.ends[i - 1] &&
            run.ends[i - 1]->kind == JobEnd::Kind::Failed)
            continue;
        std::fprintf(options.err, "mixer-settings: %s\n", run.ends[i]->failure.c_str());
        linkFailed = true;
    }
    std::fflush(options.err);

    std::string summary =
        std::to_string(answered) + " of " + counted(asked, "unit", "units") + " answered";
    if (answered > 0)
        summary += " (" + counted(mixers, "mixer controller", "mixer controllers") + ")";
    summary += " in " + seconds(run.took);
    // Jobs left unasked are put down to a signal whenever one arrived, and otherwise to a failed
    // line; for example, 2 lines of 3 units with 4 asked add "; 2 not asked: the line failed".
    if (const std::size_t left = jobs.size() - asked; left > 0)
        summary += "; " + std::to_string(left) + " not asked" +
                   (run.signal != 0 ? ": a signal arrived" : ": the line failed");
    std::fprintf(options.out, "%s\n", summary.c_str());
    std::fflush(options.out);
    // Any line that failed makes the exit status ExitFault; the signal is handed on with it.
    return {linkFailed ? ExitFault : ExitOk, run.signal};
}

}  // namespace mixer
