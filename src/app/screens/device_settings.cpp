// The form's settings source on a unit: the read, the guarded writes, and what became of them
// for stderr.
#include "app/screens/device_settings.hpp"

#include "app/unit/unit_jobs.hpp"

namespace mixer {

void DeviceSettings::openOn(SettingsFile file, std::string fileName) {
    file_ = std::move(file);
    fileName_ = std::move(fileName);
}

Result<Settings> DeviceSettings::read() {
    Result<Settings> settings = session_.read();
    // Only a successful read sets unitHeld_, so a Quit after a failed read keeps nothing; with a
    // file opened, a Quit still compares the form with the unit's values, not the file's.
    if (settings.ok()) unitHeld_ = settings.value();
    // A failed read returns its fault even when a file is set; without a file, the unit's values
    // go to the form.
    if (!settings.ok() || !file_) return settings;
    // The unit's values stay the base of the check for changes made there meanwhile.
    if (Error foreign = checkFileMap(*file_, fileName_, session_.options()); !foreign.empty())
        return foreign;
    // The file's values reach the form only when checkFileMap finds nothing against them.
    return file_->settings;
}

Error DeviceSettings::write(const Settings& settings, bool reset) {
    GuardedWrite written = session_.write(settings, reset);
    // The write's lines replace any earlier report, whether the write succeeded or not.
    report_ = std::move(written.lines);
    fieldLines_ = written.fieldLines;
    return written.result.fault;
}

void DeviceSettings::formLeftBySignal(const Settings& held,
                                      const std::vector<TypedText>& unreadable) {
    // Field lines follow this heading, so fieldLines_ is set to make every other stderr line a
    // comment.
    report_ = unsentLines("The settings were not written to " +
                              device::describeLink(session_.options()) + "; the form held:",
                          held, session_.options(), session_.keeping(), unreadable);
    fieldLines_ = true;
}

void DeviceSettings::formLeftByQuit(const Settings& held,
                                    const std::vector<TypedText>& unreadable) {
    if (!unitHeld_) return;
    const std::size_t changed = changedFieldCount(*unitHeld_, held, unreadable);
    // An unchanged form keeps nothing and leaves the report as it was.
    if (changed == 0) return;
    const Result<std::string> kept =
        saveUnsent(held, session_.options(), session_.keeping(), unreadable);
    // quitLines gets the save's result even when it failed, so the report can name either outcome.
    FormLeftLines left =
        quitLines(device::describeLink(session_.options()), changed, kept, held, unreadable);
    report_ = std::move(left.lines);
    fieldLines_ = left.fieldLines;
}

// Apply writes with reset false; the confirmed defaults write with reset true, so they are sent
// even when nothing changed.
SettingsSource DeviceSettings::settingsSource() {
    return {
        [this] { return read(); },
        [this](const Settings& edited) { return write(edited, false); },
        [this](const Settings& defaults) { return write(defaults, true); },
        [this] { return heldSignal(); },
        [this](const Settings& held, const std::vector<TypedText>& unreadable) {
            formLeftBySignal(held, unreadable);
        },
        [this] { return linesOwed(); },
        [this](const Settings& held, const std::vector<TypedText>& unreadable) {
            formLeftByQuit(held, unreadable);
        },
    };
}

}  // namespace mixer
