// The commands on one unit without a form: which job, on the unit or on the factory defaults,
// and the lines each leaves on stdout and stderr.
#include "app/unit/unit_commands.hpp"

#include "app/console/console.hpp"
#include "app/unit/unit_jobs.hpp"
#include "app/unit/unit_session.hpp"
#include "device/serial_ports.hpp"
#include "store/atomic_file.hpp"

namespace mixer {
namespace {

using Kind = FileCommand::Kind;

void print(const JobReport& report) {
    printLinesToStdout(report.out);
    printLines(report.err);
}

Ending onDevice(const CommandLine& command, const RecordKeeping& keeping) {
    UnitSession session(*command.link, keeping);
    const std::string& path = command.file.path;
    const auto finish = [&](const JobReport& report) {
        print(report);
        return Ending{report.status, session.heldSignal()};
    };
    if (command.file.kind == Kind::Save)
        return finish(session.run([&](device::Link& link) { return saveUnit(link, path, keeping); },
                                  "Reading the settings from"));
    Result<SettingsFile> file = loadSettingsFile(path);
    if (!file.ok()) return refuseFile(file.error());
    if (command.file.kind == Kind::Diff)
        return finish(session.run([&](device::Link& link) { return diffUnit(link, file.value()); },
                                  "Reading the settings from"));
    return finish(session.run(
        [&](device::Link& link) { return writeUnit(link, file.value(), path, keeping); },
        "Writing the settings to"));
}

// With no device the factory defaults stand in for the unit.
Ending withoutDevice(const CommandLine& command, const RecordKeeping& keeping) {
    const std::string& path = command.file.path;
    if (command.file.kind == Kind::Save) {
        const JobReport report = saveDefaults(path, keeping);
        print(report);
        return {report.status};
    }
    Result<SettingsFile> file = loadSettingsFile(path);
    if (!file.ok()) return refuseFile(file.error());
    const JobReport report = diffDefaults(file.value());
    print(report);
    return {report.status};
}

}  // namespace

Ending runUnitCommand(const CommandLine& command, const RecordKeeping& keeping) {
    if (command.link) return onDevice(command, keeping);
    return withoutDevice(command, keeping);
}

Result<SettingsFile> loadSettingsFile(const std::string& path) {
    Result<std::string> bytes = store::readFile(path == "-" ? "/dev/stdin" : path);
    if (!bytes.ok()) return bytes.error();
    return readSettingsFile(bytes.value(), path);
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
    printLinesToStdout(lines);
    return ExitOk;
}

}  // namespace mixer
