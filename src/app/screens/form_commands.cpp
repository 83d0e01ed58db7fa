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
    if (command.file.kind == Kind::Load) {
        Result<SettingsFile> file = loadSettingsFile(command.file.path);
        if (!file.ok()) return refuseFile(file.error());
        device.openOn(std::move(file.value()), command.file.path);
    }
    const Ending end = runDeviceSequence(device.settingsSource(), std::move(factory));
    // The terminal is given back by now, and a record that did not reach the unit is saved: a
    // second signal may end the program at once, while what was or was not written goes below
    // the last screen.
    releaseTerminationSignals();
    printLines(device.report());
    return end;
}

// With no device: --edit writes the file back; --load shows its values and writes nothing.
Ending withoutDevice(const CommandLine& command, const RecordKeeping& keeping,
                     tui::TerminalFactory factory) {
    const std::string& path = command.file.path;
    // A file to edit that does not exist yet opens on the factory defaults.
    const bool newFile = command.file.kind == Kind::Edit && store::isMissing(path);
    Result<SettingsFile> file =
        newFile ? SettingsFile{factoryDefaults(), "", std::nullopt, {}} : loadSettingsFile(path);
    if (!file.ok()) return refuseFile(file.error());
    if (command.file.kind == Kind::Edit) {
        FileEditor editor(path, std::move(file.value()), keeping);
        const Ending end = runDeviceSequence(editor.settingsSource(), std::move(factory));
        releaseTerminationSignals();
        printLines(editor.report());
        return end;
    }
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
