// The commands of many units as jobs: --save into a folder, --diff against one file and --write
// of one file, each unit read, compared or written with the guards of a single unit on a Link
// of its own over its line's one transport; then the summary and the exit status.
#include "app/fleet/many_units.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/console/console.hpp"
#include "app/fleet/scan_command.hpp"
#include "app/unit/unit_commands.hpp"
#include "app/unit/unit_jobs.hpp"
#include "base/printable_text.hpp"
#include "device/link.hpp"
#include "device/modbus_transport.hpp"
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

JobEnd endOf(const JobReport& report, const UnitWork& work, const device::LinkOptions& options) {
    JobEnd end;
    end.lines = report.out;
    end.errLines = report.err;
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
    UnitsWork(const device::LinkOptions& options, std::unique_ptr<device::Transport> transport,
              const UnitWork& work)
        : options_(options),
          transport_(transport ? std::move(transport) : device::makeModbusTransport(options)),
          work_(work) {}

    JobEnd run(int unit, const Stopped& stopped) override {
        device::LinkOptions options = options_;
        options.unit = unit;
        device::Link link(options, stopped, device::borrowTransport(*transport_));
        JobReport report;
        switch (work_.kind) {
            case Kind::Save: {
                const std::string path =
                    work_.path + "/" + store::unitFileName(device::recordLinkName(options), unit);
                report = saveUnit(link, path, *work_.keeping);
                if (report.status == ExitOk)
                    report.out.push_back("saved in " + printableText(path));
                break;
            }
            case Kind::Diff:
                report = diffUnit(link, *work_.file);
                break;
            default:
                report = writeUnit(link, *work_.file, work_.path, *work_.keeping);
                break;
        }
        return endOf(report, work_, options);
    }

private:
    device::LinkOptions options_;
    std::unique_ptr<device::Transport> transport_;
    const UnitWork& work_;
};

std::string failures(const JobsRun& run) {
    std::vector<std::string> named;
    std::size_t count = 0;
    for (const auto& end : run.ends) {
        if (!end || end->failure.empty()) continue;
        if (++count <= FailuresNamed) named.push_back(end->failure.message());
    }
    std::string text;
    for (const std::string& failure : named) text += (text.empty() ? "" : "; ") + failure;
    if (count > FailuresNamed) text += "; and " + std::to_string(count - FailuresNamed) + " more";
    return text;
}

// "12 units: 11 written and read back, 1 failed: unit 7 on /dev/ttyUSB0 did not answer ..."
std::string summary(const JobsRun& run, const UnitWork& work) {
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
    if (const std::size_t left = run.notStarted(); left > 0)
        text += "; " + std::to_string(left) + " not done: a signal arrived";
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
    if (command.scan) return runScan(command.links, command.units, options, makeTransport);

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

    const JobsRun run = runJobs(
        unitJobs(command),
        [&](std::size_t linkIndex) {
            const device::LinkOptions& link = command.links[linkIndex];
            return std::make_unique<UnitsWork>(link, makeTransport ? makeTransport(link) : nullptr,
                                               work);
        },
        options);
    const Error last = writeLines(options.out, {summary(run, work)});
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
