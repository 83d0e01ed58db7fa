// Which form a run shows: on the unit, on the unit with a file's values, on a file alone.
#include "app/screens/form_commands.hpp"

#include "app/console/console.hpp"
#include "app/screens/device_settings.hpp"
#include "app/screens/file_editor.hpp"
#include "app/screens/run_sequence.hpp"
#include "app/unit/unit_commands.hpp"
#include "app/unit/unit_session.hpp"
#include "store/atomic_file.hpp"

namespace mixer {
namespace {

using Kind = FileCommand::Kind;

// The form on the unit, or with --load on the file's values; Apply and a confirmed reset write.
Ending onDevice(const CommandLine& command, const RecordKeeping& keeping,
                tui::TerminalFactory factory) {
    DeviceSettings device(*command.link, keeping);
    std::optional<std::string> warning;
    if (command.file.kind == Kind::Load) {
        Result<SettingsFile> file = loadSettingsFile(command.file.path);
        if (!file.ok()) return refuseFile(file.error());
        device.openOn(std::move(file.value()), command.file.path);
        warning = recordFileWarning(command.file.path, keeping);
    }
    const Ending end = runDeviceSequence(device.settingsSource(), std::move(factory));
    // The terminal is given back by now, and a record that did not reach the unit is saved: a
    // second signal may end the program at once, while what was or was not written goes below
    // the last screen, after a warning that, printed before the form, would have gone with the
    // screen it cleared.
    releaseTerminationSignals();
    if (warning) {
        const std::string line = std::string(FaultPrefix) + *warning;
        printLines({device.linesOwed() ? std::string(CommentPrefix) + line : line});
    }
    printLines(device.report());
    return end;
}

// --edit: the form on the file (the factory defaults when it does not exist yet); Apply writes
// it back when it is still what was read here.
Ending editFile(const std::string& path, const RecordKeeping& keeping,
                tui::TerminalFactory factory) {
    std::optional<std::string> read;
    SettingsFile file{factoryDefaults(), "", std::nullopt, {}};
    if (!store::isMissing(path)) {
        Result<std::string> bytes = store::readFile(path);
        if (!bytes.ok()) return refuseFile(bytes.error());
        Result<SettingsFile> parsed = readSettingsText(bytes.value(), path);
        if (!parsed.ok()) return refuseFile(parsed.error());
        read = std::move(bytes.value());
        file = std::move(parsed.value());
    }
    FileEditor editor(path, std::move(file), std::move(read), keeping);
    const Ending end = runDeviceSequence(editor.settingsSource(), std::move(factory));
    releaseTerminationSignals();
    printLines(editor.report());
    return end;
}

// With no device: --edit writes the file back; --load shows its values and writes nothing.
Ending withoutDevice(const CommandLine& command, const RecordKeeping& keeping,
                     tui::TerminalFactory factory) {
    const std::string& path = command.file.path;
    if (command.file.kind == Kind::Edit) return editFile(path, keeping, std::move(factory));
    Result<SettingsFile> file = loadSettingsFile(path);
    if (!file.ok()) return refuseFile(file.error());
    SettingsSource source = noDeviceSource();
    source.read = [settings = file.value().settings]() -> Result<Settings> { return settings; };
    return {runSequence(source, std::move(factory))};
}

}  // namespace

Ending runFormCommand(const CommandLine& command, const RecordKeeping& keeping,
                      tui::TerminalFactory factory) {
    if (command.link) return onDevice(command, keeping, std::move(factory));
    return withoutDevice(command, keeping, std::move(factory));
}

}  // namespace mixer
