// The runs with a device or a settings file: which job, on the unit or on the factory defaults,
// and the lines each leaves on stdout and stderr.
#include "app/file_commands.hpp"

#include "app/device_link.hpp"
#include "app/panic.hpp"
#include "app/unit_jobs.hpp"
#include "settings/fields.hpp"
#include "store/atomic_file.hpp"

namespace mixer {
namespace {

using Kind = FileCommand::Kind;

void print(const JobReport& report, StderrStyle style = DeviceStyle) {
    writeLinesToStdout(report.out);
    writeLines(report.err, style);
}

// A bad file is part of what was asked: nothing else happens, status 2.
Ending badFile(const Error& problems) {
    writeLines(faultLines(problems), DeviceStyle);
    return {ExitUsage};
}

// The form on the unit, or with --load on the file's values; Apply and a confirmed reset write.
Ending runForm(DeviceLink& device, tui::TerminalFactory factory) {
    const Ending end = runDeviceSequence(device.settingsLink(), std::move(factory));
    // The terminal is given back by now: what was or was not written goes below the last screen.
    printLines(device.report());
    return end;
}

Ending runOnDevice(const CommandLine& line, const RecordKeeping& keeping,
                   tui::TerminalFactory factory) {
    DeviceLink device(*line.link, keeping);
    const std::string& path = line.file.path;
    const auto finish = [&](const JobReport& report) {
        print(report);
        return Ending{report.status, device.heldSignal()};
    };
    switch (line.file.kind) {
        case Kind::Save:
            return finish(
                device.run([&](device::Link& link) { return saveUnit(link, path, keeping); },
                           "Reading the settings from"));
        case Kind::Diff: {
            Result<SettingsFile> file = loadSettingsFile(path);
            if (!file.ok()) return badFile(file.error());
            return finish(
                device.run([&](device::Link& link) { return diffUnit(link, file.value()); },
                           "Reading the settings from"));
        }
        case Kind::Write: {
            Result<SettingsFile> file = loadSettingsFile(path);
            if (!file.ok()) return badFile(file.error());
            return finish(device.run(
                [&](device::Link& link) { return writeUnit(link, file.value(), path, keeping); },
                "Writing the settings to"));
        }
        case Kind::Load: {
            Result<SettingsFile> file = loadSettingsFile(path);
            if (!file.ok()) return badFile(file.error());
            device.openOn(std::move(file.value()), path);
            return runForm(device, std::move(factory));
        }
        default:
            return runForm(device, std::move(factory));
    }
}

// With no device the factory defaults stand in for the unit.
Ending runWithoutDevice(const CommandLine& line, const RecordKeeping& keeping,
                        tui::TerminalFactory factory) {
    const std::string& path = line.file.path;
    if (line.file.kind == Kind::Save) {
        const JobReport report = saveDefaults(path, keeping);
        print(report);
        return {report.status};
    }
    // A file to edit that does not exist yet opens on the factory defaults.
    const bool newFile = line.file.kind == Kind::Edit && store::isMissing(path);
    Result<SettingsFile> file =
        newFile ? SettingsFile{factoryDefaults(), "", std::nullopt, {}} : loadSettingsFile(path);
    if (!file.ok()) return badFile(file.error());
    switch (line.file.kind) {
        case Kind::Diff: {
            const JobReport report = diffDefaults(file.value());
            print(report);
            return {report.status};
        }
        case Kind::Edit: {
            FileEditor editor(path, std::move(file.value()), keeping);
            const Ending end = runDeviceSequence(editor.settingsLink(), std::move(factory));
            printLines(editor.report());
            return end;
        }
        default: {
            // --load: the form as without a device, on the file's values; nothing is written.
            SettingsLink link = noDeviceLink();
            link.read = [settings = file.value().settings]() -> Result<Settings> {
                return settings;
            };
            return {runSequence(link, std::move(factory))};
        }
    }
}

}  // namespace

Result<SettingsFile> loadSettingsFile(const std::string& path) {
    Result<std::string> bytes = store::readFile(path == "-" ? "/dev/stdin" : path);
    if (!bytes.ok()) return bytes.error();
    return readSettingsFile(bytes.value(), path);
}

Ending runCommand(const CommandLine& line, const RecordKeeping& keeping,
                  tui::TerminalFactory factory) {
    if (line.link) return runOnDevice(line, keeping, std::move(factory));
    return runWithoutDevice(line, keeping, std::move(factory));
}

SettingsLink FileEditor::settingsLink() {
    return {
        [this]() -> Result<Settings> { return file_.settings; },
        [this](const Settings& edited) { return save(edited); },
        [this](const Settings& defaults) { return save(defaults); },
        [] { return 0; },
        [this](const Settings& held, const std::vector<TypedText>& unreadable) {
            // No unit to keep it for: the lines are the only copy, as the form held them.
            report_ = {"# The settings were not written to " + path_ + "; the form held:"};
            for (std::string& field : fieldLines(held, unreadable))
                report_.push_back(std::move(field));
            fieldLines_ = true;
        },
        [this] { return fieldLines_; },
    };
}

Error FileEditor::save(const Settings& settings) {
    // The file keeps naming the map it came from, so that it is still refused by another.
    const std::string source =
        "edited with no device" + (file_.map ? mapText(*file_.map) : std::string());
    Result<std::string> text = writeSettingsFile(
        settings, {keeping_.version, source, timeNow(keeping_), "saved"}, file_.comments);
    if (!text.ok()) return text.error();
    if (Error failed = store::writeFileAtomically(path_, text.value()); !failed.empty())
        return failed;
    report_ = {"Settings written to " + path_ + "."};
    return {};
}

}  // namespace mixer
