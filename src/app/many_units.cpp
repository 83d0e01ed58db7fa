// The commands of many units as jobs: --save into a folder, --diff against one file and --write
// of one file, each unit read, compared or written with the guards of a single unit on a Link
// of its own over its line's one transport; then the summary and the exit status.
#include "app/many_units.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/file_commands.hpp"
#include "app/unit_jobs.hpp"
#include "device/link.hpp"
#include "device/modbus_transport.hpp"
#include "store/atomic_file.hpp"
#include "store/state_folder.hpp"

namespace mixer {
namespace {

using Kind = FileCommand::Kind;

// How many failures the summary names before it counts the rest.
constexpr std::size_t FailuresNamed = 3;

constexpr std::string_view FaultPrefix = "mixer-settings: ";

// What every job of a run does, shared by all of them and read only.
struct UnitWork {
    Kind kind = Kind::None;
    std::string path;  // --save: the folder; --diff, --write: the file as typed
    const SettingsFile* file = nullptr;
    const RecordKeeping* keeping = nullptr;
};

// "<link>-unit<N>.settings": a backup's name without its time.
std::string unitFileName(const device::LinkOptions& options) {
    const std::string link =
        std::holds_alternative<device::TcpServer>(options.endpoint)
            ? store::tcpLinkName(std::get<device::TcpServer>(options.endpoint).host,
                                 std::get<device::TcpServer>(options.endpoint).port)
            : store::serialLinkName(std::get<device::SerialLine>(options.endpoint).path);
    // The backups' name is "TIME-<link>-unit<N>.settings", and the time holds no '-'.
    const std::string named = store::recordFileName({}, link, options.unit);
    return named.substr(named.find('-') + 1);
}

// The first fault among a job's stderr lines, naming the unit, for the summary.
std::string firstFault(const std::vector<std::string>& lines, const device::LinkOptions& options) {
    for (std::string_view line : lines) {
        if (line.rfind("# ", 0) == 0) line.remove_prefix(2);
        if (line.rfind(FaultPrefix, 0) != 0) continue;
        line.remove_prefix(FaultPrefix.size());
        const std::string unit = "unit " + std::to_string(options.unit) + " on ";
        if (line.rfind(unit, 0) == 0) return std::string(line);
        return unit + linkLabel(options) + ": " + std::string(line);
    }
    return "unit " + std::to_string(options.unit) + " on " + linkLabel(options) + " failed";
}

JobEnd endOf(const JobReport& report, const UnitWork& work, const device::LinkOptions& options) {
    JobEnd end;
    end.lines = report.out;
    end.errLines = report.err;
    if (work.kind == Kind::Diff) {
        end.kind = report.status == DiffSame      ? JobEnd::Kind::Succeeded
                   : report.status == DiffDiffers ? JobEnd::Kind::Failed
                                                  : JobEnd::Kind::Trouble;
        if (end.kind == JobEnd::Kind::Trouble) end.failure = firstFault(report.err, options);
        return end;
    }
    end.kind = report.status == ExitOk ? JobEnd::Kind::Succeeded : JobEnd::Kind::Failed;
    if (end.kind == JobEnd::Kind::Failed) end.failure = firstFault(report.err, options);
    return end;
}

// The jobs of one line, each unit on a Link of its own that borrows the line's one transport:
// a serial port opened and locked once for all of its units.
class UnitJobs : public LinkJobs {
public:
    UnitJobs(const device::LinkOptions& options, std::unique_ptr<device::Transport> line,
             const UnitWork& work)
        : options_(options),
          line_(line ? std::move(line) : device::makeModbusTransport(options)),
          work_(work) {}

    JobEnd run(int unit, const Stopped& stopped) override {
        device::LinkOptions options = options_;
        options.unit = unit;
        device::Link link(options, stopped, device::borrowTransport(*line_));
        JobReport report;
        switch (work_.kind) {
            case Kind::Save: {
                const std::string path = work_.path + "/" + unitFileName(options);
                report = saveUnit(link, path, *work_.keeping);
                if (report.status == ExitOk) report.out.push_back("saved in " + path);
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
    std::unique_ptr<device::Transport> line_;
    const UnitWork& work_;
};

std::string failures(const JobsRun& run) {
    std::vector<std::string> named;
    std::size_t count = 0;
    for (const auto& end : run.ends) {
        if (!end || end->failure.empty()) continue;
        if (++count <= FailuresNamed) named.push_back(end->failure);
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
            text += std::to_string(succeeded) + " saved in " + work.path;
            break;
        case Kind::Diff:
            text += std::to_string(succeeded) + " the same as " + work.path + ", " +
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

void printFault(const Error& fault) {
    for (const std::string& line : faultLines(fault)) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

Ending runManyUnits(const CommandLine& line, const RecordKeeping& keeping, JobsOptions options,
                    const MakeTransport& makeTransport) {
    if (line.scan) return runScan(line.links, line.units, options, makeTransport);

    UnitWork work{line.file.kind, line.file.path, nullptr, &keeping};
    std::optional<SettingsFile> file;
    if (work.kind == Kind::Diff || work.kind == Kind::Write) {
        Result<SettingsFile> loaded = loadSettingsFile(line.file.path);
        // A bad file is part of what was asked: nothing else happens.
        if (!loaded.ok()) {
            printFault(loaded.error());
            return {ExitUsage};
        }
        file = std::move(loaded.value());
        work.file = &*file;
    } else if (Error made = store::createFolders(work.path); !made.empty()) {
        printFault(made);
        return {ExitFault};
    }

    std::vector<Job> jobs;
    for (std::size_t link = 0; link < line.links.size(); ++link) {
        for (const int unit : line.units)
            jobs.push_back(
                {link, unit,
                 "unit " + std::to_string(unit) + " on " + linkLabel(line.links[link]) + ": "});
    }
    const JobsRun run = runJobs(
        jobs,
        [&](std::size_t link) {
            auto transport = makeTransport ? makeTransport(line.links[link]) : nullptr;
            return std::make_unique<UnitJobs>(line.links[link], std::move(transport), work);
        },
        options);
    std::fprintf(options.out, "%s\n", summary(run, work).c_str());
    std::fflush(options.out);
    return {statusOf(run, work.kind), run.signal};
}

Ending runManyUnits(const CommandLine& line, const RecordKeeping& keeping) {
    JobsOptions options;
    options.parallel = line.jobs;
    options.progress = progressTerminal();
    return runManyUnits(line, keeping, options, {});
}

}  // namespace mixer
