// The commands of many units as jobs: --save into a folder, --diff against one file and --write
// of one file, each unit read, compared or written with the guards of a single unit on a Link
// of its own over its line's one transport; then the summary and the exit status.
#include "app/fleet/many_units.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/console/console.hpp"
#include "app/fleet/link_line.hpp"
#include "app/fleet/scan_command.hpp"
#include "app/unit/held_line.hpp"
#include "app/unit/unit_commands.hpp"
#include "app/unit/unit_jobs.hpp"
#include "base/printable_text.hpp"
#include "device/link.hpp"
#include "store/atomic_file.hpp"
#include "store/state_folder.hpp"

namespace mixer {
namespace {

using Kind = FileCommand::Kind;

// How many failures the summary names before it counts the rest.
constexpr std::size_t FailuresNamed = 3;

// What every job of a run does, shared by all of them and read only.
struct UnitWork {
    Kind kind = Kind::None;
    std::string path;  // --save: the folder; --diff, --write: the file as typed
    const SettingsFile* file = nullptr;
    const RecordKeeping* keeping = nullptr;
};

// The unit's fault for the summary, naming the unit: "unit 7 on /dev/ttyUSB0: ...".
Error failureOf(const JobReport& report, const device::LinkOptions& options) {
    const std::string unit = device::unitOnLink(options);
    if (report.fault.empty()) return Error::fault(unit + " failed");
    const std::string& message = report.fault.message();
    const std::string first = message.substr(0, message.find('\n'));
    if (first.rfind(device::unitName(options.unit) + " on ", 0) == 0) return Error::fault(first);
    return Error::fault(unit + ": " + first);
}

// A job's line for stderr without what its prefix already says: the program's name, and the unit
// and link at the start of a fault ("unit 2 on tcp:...: did not answer", not "unit 2 on tcp:...:
// mixer-settings: unit 2 on tcp:... did not answer"). A comment stays a comment.
std::string jobLine(std::string_view line, const device::LinkOptions& options) {
    std::string comment;
    if (line.rfind(CommentPrefix, 0) == 0) {
        comment = CommentPrefix;
        line.remove_prefix(CommentPrefix.size());
    }
    if (line.rfind(FaultPrefix, 0) != 0) return comment + std::string(line);
    line.remove_prefix(FaultPrefix.size());
    for (const std::string& unit : {device::describeLink(options), device::unitOnLink(options)}) {
        if (line.rfind(unit, 0) != 0) continue;
        line.remove_prefix(unit.size());
        if (line.rfind(": ", 0) == 0 || line.rfind(" ", 0) == 0)
            line.remove_prefix(line.front() == ':' ? 2 : 1);
        break;
    }
    return comment + std::string(line);
}

JobEnd endOf(const JobReport& report, const UnitWork& work, const device::LinkOptions& options) {
    JobEnd end;
    end.lines = report.out;
    end.unanswered = report.unanswered;
    for (const std::string& line : report.err) end.errLines.push_back(jobLine(line, options));
    if (work.kind == Kind::Diff) {
        end.kind = report.status == DiffSame      ? JobEnd::Kind::Succeeded
                   : report.status == DiffDiffers ? JobEnd::Kind::Failed
                                                  : JobEnd::Kind::Trouble;
        if (end.kind == JobEnd::Kind::Trouble) end.failure = failureOf(report, options);
        return end;
    }
    end.kind = report.status == ExitOk ? JobEnd::Kind::Succeeded : JobEnd::Kind::Failed;
    if (end.kind == JobEnd::Kind::Failed) end.failure = failureOf(report, options);
    return end;
}

// The jobs of one line, each unit on a Link of its own that borrows the line's one transport:
// a serial port opened and locked once for all of its units.
class UnitsWork : public LinkWork {
public:
    // `fileLinkName` is the link's part of the names of the files saved for its units: unique in
    // the run.
    UnitsWork(const device::LinkOptions& options, std::unique_ptr<device::Transport> transport,
              const UnitWork& work, std::string fileLinkName)
        : options_(options),
          transport_(std::move(transport)),
          work_(work),
          fileLinkName_(std::move(fileLinkName)) {}

    JobEnd run(int unit, const Stopped& stopped) override {
        device::LinkOptions options = options_;
        options.unit = unit;
        device::Link link(options, stopped, device::borrowTransport(*transport_));
        JobReport report;
        switch (work_.kind) {
            case Kind::Save: {
                const std::string path =
                    work_.path + "/" + store::unitFileName(fileLinkName_, unit);
                report = saveUnit(link, path, *work_.keeping, JobScope::OfMany);
                if (report.status == ExitOk)
                    report.out.push_back("saved in " + printableText(path));
                break;
            }
            case Kind::Diff:
                report = diffUnit(link, *work_.file, JobScope::OfMany);
                break;
            default:
                report = writeUnit(link, *work_.file, work_.path, *work_.keeping, JobScope::OfMany);
                break;
        }
        return endOf(report, work_, options);
    }

private:
    device::LinkOptions options_;
    std::unique_ptr<device::Transport> transport_;
    const UnitWork& work_;
    std::string fileLinkName_;
};

// The link part of each link's file names: its record name, with "-2", "-3"... for a link whose
// name an earlier one of the run has (two ports of one base name in different folders), so that
// no job replaces a file another job of the run wrote.
std::vector<std::string> fileLinkNames(const std::vector<device::LinkOptions>& links) {
    std::vector<std::string> names;
    for (const device::LinkOptions& link : links) {
        const std::string name = device::recordLinkName(link);
        std::string unique = name;
        for (int n = 2; std::find(names.begin(), names.end(), unique) != names.end(); ++n)
            unique = name + "-" + std::to_string(n);
        names.push_back(unique);
    }
    return names;
}

// The first few of `names`, then how many more: "a; b; c; and 45 more".
std::string firstNamed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < FailuresNamed; ++i)
        text += (text.empty() ? "" : "; ") + names[i];
    if (names.size() > FailuresNamed) {
        // Formatted from one literal: appended piece by piece, " more" is stored in the code as
        // " mor" and "e", which spelling checkers of packages take for a typing error.
        char more[32];
        std::snprintf(more, sizeof more, "; and %zu more", names.size() - FailuresNamed);
        text += more;
    }
    return text;
}

// The failures named, and once after them how to find the units that answer when any of the
// failed ones did not.
std::string failures(const JobsRun& run) {
    std::vector<std::string> named;
    bool unanswered = false;
    for (const auto& end : run.ends) {
        if (end && !end->failure.empty()) named.push_back(end->failure.message());
        if (end && end->kind != JobEnd::Kind::Succeeded && end->unanswered) unanswered = true;
    }
    return firstNamed(named) + (unanswered ? "; --scan lists the units that answer" : "");
}

// The units whose jobs a signal kept from starting.
std::string notDone(const JobsRun& run, const std::vector<Job>& jobs,
                    const std::vector<device::LinkOptions>& links) {
    std::vector<std::string> named;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (run.ends[i]) continue;
        device::LinkOptions options = links[jobs[i].linkIndex];
        options.unit = jobs[i].unit;
        named.push_back(device::unitOnLink(options));
    }
    return firstNamed(named);
}

// "12 units: 11 written and read back, 1 failed: unit 7 on /dev/ttyUSB0 did not answer ..."
std::string summary(const JobsRun& run, const UnitWork& work, const std::vector<Job>& jobs,
                    const std::vector<device::LinkOptions>& links) {
    using JobKind = JobEnd::Kind;
    const std::size_t all = run.ends.size();
    std::string text = std::to_string(all) + (all == 1 ? " unit: " : " units: ");
    const std::size_t succeeded = run.count(JobKind::Succeeded);
    std::size_t failed = run.count(JobKind::Failed) + run.count(JobKind::Trouble);
    switch (work.kind) {
        case Kind::Save:
            text += std::to_string(succeeded) + " saved in " + printableText(work.path);
            break;
        case Kind::Diff:
            text += std::to_string(succeeded) + " the same as " + printableText(work.path) + ", " +
                    std::to_string(run.count(JobKind::Failed)) + " different";
            failed = run.count(JobKind::Trouble);
            break;
        default: {
            std::size_t unchanged = 0;
            for (const auto& end : run.ends)
                if (end && end->kind == JobKind::Succeeded && end->lines.empty()) ++unchanged;
            text += std::to_string(succeeded - unchanged) + " written and read back";
            if (unchanged > 0) text += ", " + std::to_string(unchanged) + " unchanged";
        }
    }
    if (failed > 0) text += ", " + std::to_string(failed) + " failed: " + failures(run);
    if (const std::size_t left = run.notStarted(); left > 0) {
        text += "; " + std::to_string(left) +
                " not done: a signal arrived: " + notDone(run, jobs, links);
        // Nothing was sent to them: the file given is the record meant for them.
        if (work.kind == Kind::Write)
            text += "; " + work.path + " still holds the record meant for them";
    }
    return text;
}

int statusOf(const JobsRun& run, Kind kind) {
    if (kind == Kind::Diff) {
        if (run.count(JobEnd::Kind::Trouble) > 0) return DiffTrouble;
        return run.count(JobEnd::Kind::Failed) > 0 ? DiffDiffers : DiffSame;
    }
    return run.count(JobEnd::Kind::Succeeded) == run.ends.size() ? ExitOk : ExitFault;
}

// One job for each unit of each link, in the order given.
std::vector<Job> unitJobs(const CommandLine& command) {
    std::vector<Job> jobs;
    for (std::size_t linkIndex = 0; linkIndex < command.links.size(); ++linkIndex) {
        for (const int unit : command.units) {
            device::LinkOptions options = command.links[linkIndex];
            options.unit = unit;
            jobs.push_back({linkIndex, unit, device::unitOnLink(options) + ": "});
        }
    }
    return jobs;
}

}  // namespace

Ending runManyUnits(const CommandLine& command, const RecordKeeping& keeping, JobsOptions options,
                    const MakeTransport& makeTransport) {
    const LatencyOnFatalPath fatalPath;
    if (command.scan)
        return runScan(command.links, command.units, options, makeTransport, command.timeoutGiven);

    UnitWork work{command.file.kind, command.file.path, nullptr, &keeping};
    std::optional<SettingsFile> file;
    if (work.kind == Kind::Diff || work.kind == Kind::Write) {
        Result<SettingsFile> loaded = loadSettingsFile(command.file.path);
        if (!loaded.ok()) return refuseFile(loaded.error());
        file = std::move(loaded.value());
        work.file = &*file;
        if (const auto warning =
                work.kind == Kind::Write ? recordFileWarning(work.path, keeping) : std::nullopt)
            (void)writeLines(options.err, {std::string(FaultPrefix) + *warning});
    } else if (Error made = store::createFolders(work.path); !made.empty()) {
        reportFault(made);
        return {ExitFault};
    }

    const std::vector<Job> jobs = unitJobs(command);
    const std::vector<std::string> fileNames = fileLinkNames(command.links);
    const JobsRun run = runJobs(
        jobs,
        [&](std::size_t linkIndex) {
            const device::LinkOptions& link = command.links[linkIndex];
            return workOnLine(link, makeTransport, false, [&](auto line) {
                return std::make_unique<UnitsWork>(link, std::move(line), work,
                                                   fileNames[linkIndex]);
            });
        },
        options);
    // Every record that did not reach its unit is saved by now: a second signal may end the
    // program at once, even while it waits on a stalled stream below.
    releaseTerminationSignals();
    const Error last = writeLines(options.out, {summary(run, work, jobs, command.links)});
    const int failed = work.kind == Kind::Diff ? DiffTrouble : ExitFault;
    return {statusAfterOutput(run, last, options, statusOf(run, work.kind), failed), run.signal};
}

Ending runManyUnits(const CommandLine& command, const RecordKeeping& keeping) {
    JobsOptions options;
    options.parallel = command.jobs;
    options.progress = progressTerminal();
    return runManyUnits(command, keeping, options, {});
}

}  // namespace mixer
