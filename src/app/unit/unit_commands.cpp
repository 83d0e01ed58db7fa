// The commands on one unit without a form: which job, on the unit or on the factory defaults,
// and the lines each leaves on stdout and stderr.
#include "app/unit/unit_commands.hpp"

#include "app/console/console.hpp"
#include "app/unit/unit_jobs.hpp"
#include "app/unit/unit_session.hpp"
#include "base/printable_text.hpp"
#include "device/serial_ports.hpp"
#include "store/atomic_file.hpp"

namespace mixer {
namespace {

using Kind = FileCommand::Kind;

// What a stdout that failed makes of a command: --diff's trouble, any other command's fault.
int stdoutFailedStatus(Kind kind) {
    return kind == Kind::Diff ? DiffTrouble : ExitFault;
}

// The job's lines, stdout's checked: a stdout that takes them not whole is a fault after the
// job's own, and the status `failed`.
int print(JobReport report, int failed) {
    if (Error lost = printLinesToStdout(report.out); !lost.empty()) {
        const std::vector<std::string> lines = faultLines(lost);
        report.err.insert(report.err.end(), lines.begin(), lines.end());
        report.status = failed;
    }
    printLines(report.err);
    return report.status;
}

// The warning for a file given to be written to the unit, as the first line of the job's, and a
// comment as they are once field lines follow.
void warnOfRecordFile(const std::optional<std::string>& warning, JobReport& report) {
    if (!warning) return;
    const std::string line = std::string(FaultPrefix) + *warning;
    report.err.insert(report.err.begin(),
                      report.fieldLines ? std::string(CommentPrefix) + line : line);
}

// --write: the differences are printed between the read and the write, with no signal held
// while stdout may block, and a stdout that takes them not stops the write before anything is
// sent.
JobReport writeFile(UnitSession& session, const SettingsFile& file, const std::string& path,
                    const RecordKeeping& keeping) {
    const std::optional<std::string> warning = recordFileWarning(path, keeping);
    JobReport report =
        session.run([&](device::Link& link) { return compareForWrite(link, file, path, keeping); },
                    "Reading the settings from");
    if (report.status == ExitOk) {
        if (Error lost = printLinesToStdout(report.out); !lost.empty()) {
            report.fault = Error::fault(lost.message() + ", so nothing was written to " +
                                        device::describeLink(session.options()));
            report.err = faultLines(report.fault);
            report.status = ExitFault;
        } else {
            report =
                session.run([&](device::Link& link) { return writeCompared(link, file, keeping); },
                            "Writing the settings to");
        }
        report.out.clear();
    }
    warnOfRecordFile(warning, report);
    return report;
}

Ending onDevice(const CommandLine& command, const RecordKeeping& keeping) {
    UnitSession session(*command.link, keeping);
    const std::string& path = command.file.path;
    const int failed = stdoutFailedStatus(command.file.kind);
    const auto finish = [&](const JobReport& report) {
        return Ending{print(report, failed), session.heldSignal()};
    };
    if (command.file.kind == Kind::Save)
        return finish(session.run([&](device::Link& link) { return saveUnit(link, path, keeping); },
                                  "Reading the settings from"));
    Result<SettingsFile> file = loadSettingsFile(path);
    if (!file.ok()) return refuseFile(file.error());
    if (command.file.kind == Kind::Diff)
        return finish(session.run([&](device::Link& link) { return diffUnit(link, file.value()); },
                                  "Reading the settings from"));
    return finish(writeFile(session, file.value(), path, keeping));
}

// With no device the factory defaults stand in for the unit.
Ending withoutDevice(const CommandLine& command, const RecordKeeping& keeping) {
    const std::string& path = command.file.path;
    const int failed = stdoutFailedStatus(command.file.kind);
    if (command.file.kind == Kind::Save) return {print(saveDefaults(path, keeping), failed)};
    Result<SettingsFile> file = loadSettingsFile(path);
    if (!file.ok()) return refuseFile(file.error());
    return {print(diffDefaults(file.value()), failed)};
}

}  // namespace

Ending runUnitCommand(const CommandLine& command, const RecordKeeping& keeping) {
    if (command.link) return onDevice(command, keeping);
    return withoutDevice(command, keeping);
}

Result<SettingsFile> loadSettingsFile(const std::string& path) {
    Result<std::string> bytes = store::readFile(path == "-" ? "/dev/stdin" : path);
    if (!bytes.ok()) return bytes.error();
    return readSettingsText(bytes.value(), path);
}

Result<SettingsFile> readSettingsText(std::string_view bytes, const std::string& path) {
    // Named in its problems as any name from outside is printed.
    return readSettingsFile(bytes, printableText(path));
}

Ending refuseFile(const Error& problems) {
    printLines(faultLines(problems));
    return {ExitUsage};
}

int listPorts() {
    Result<std::vector<device::SerialPort>> ports = device::listSerialPorts();
    if (!ports.ok()) {
        reportFault(ports.error());
        return ExitFault;
    }
    if (ports.value().empty()) {
        reportFault(Error::fault("no serial ports found"));
        return ExitOk;
    }
    std::vector<std::string> lines;
    for (const device::SerialPort& port : ports.value())
        lines.push_back(device::describePort(port));
    if (Error lost = printLinesToStdout(lines); !lost.empty()) {
        reportFault(lost);
        return ExitFault;
    }
    return ExitOk;
}

}  // namespace mixer
