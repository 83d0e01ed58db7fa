// The settings source of the form with a device: the read at start and the writes after Apply
// and a confirmed reset, each a guarded exchange on the unit, and the lines left for stderr once
// the terminal is given back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/run_sequence.hpp"
#include "app/unit/records.hpp"
#include "app/unit/unit_session.hpp"
#include "base/error.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"

namespace mixer {

class DeviceSettings {
public:
    // Without a transport, libmodbus on the options' endpoint. Backups and unsent records go
    // where `keeping` says.
    explicit DeviceSettings(device::LinkOptions options, RecordKeeping keeping = {},
                            std::unique_ptr<device::Transport> transport = {})
        : session_(std::move(options), std::move(keeping), std::move(transport)) {}

    // The form is to open on `file` (named `fileName`) instead of the values read; the unit is
    // still read first, and a file of another map is refused.
    void openOn(SettingsFile file, std::string fileName);

    // The controller's settings (or the file's), or the fault that stopped the read.
    Result<Settings> read();
    // A write point: `settings` written and read back, the unit's values backed up before, or
    // the fault; `reset` writes even when nothing changed.
    Error write(const Settings& settings, bool reset);

    // The SIGINT, SIGTERM or SIGHUP that arrived during an exchange, 0 when none.
    int heldSignal() const { return session_.heldSignal(); }
    // The form was left by a termination signal holding `held`, other values than those read:
    // they go to the report, so that nothing typed is lost.
    void formLeftBySignal(const Settings& held, const std::vector<TypedText>& unreadable = {});
    // The form was closed by Quit holding `held`: when it differs from the unit's values (with
    // --load too: so the file's values survive a Quit), it is kept in the unsent folder and the
    // report names it in one line.
    void formLeftByQuit(const Settings& held, const std::vector<TypedText>& unreadable = {});

    // The run sequence's read and write points on this unit; it must outlive them.
    SettingsSource settingsSource();

    // What to print on stderr after the last screen: what became of the settings asked to be
    // written, with them when they were not verified. Empty when nothing was asked to be written.
    const std::vector<std::string>& report() const { return report_; }
    // Whether the report holds the field lines: then every other line on stderr is a comment.
    bool linesOwed() const { return fieldLines_; }

private:
    UnitSession session_;
    std::optional<Settings> unitHeld_;  // as read at start
    std::optional<SettingsFile> file_;
    std::string fileName_;
    std::vector<std::string> report_;
    bool fieldLines_ = false;
};

}  // namespace mixer
