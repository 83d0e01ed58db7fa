// The program's side of the device link: the read at start and the writes after Apply and a
// confirmed reset, with the wait notice, the signals held and remembered during an exchange, and
// the lines left for stderr once the terminal is given back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/records.hpp"
#include "app/run_sequence.hpp"
#include "app/unit_jobs.hpp"
#include "base/error.hpp"
#include "device/link.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"

namespace mixer {

class DeviceLink {
public:
    // Without a transport, libmodbus on the options' endpoint. Backups and unsent records go
    // where `keeping` says.
    explicit DeviceLink(device::LinkOptions options, RecordKeeping keeping = {},
                        std::unique_ptr<device::Transport> line = {})
        : keeping_(std::move(keeping)),
          link_(
              std::move(options), [this] { return signalArrived(); }, std::move(line)) {}

    // The form is to open on `file` (named `fileName`) instead of the values read; the unit is
    // still read first, and a file of another map is refused.
    void openOn(SettingsFile file, std::string fileName);

    // The settings source: the controller's settings (or the file's), or the fault that stopped
    // the read.
    Result<Settings> read();
    // A write point: `settings` written and read back, the unit's values backed up before, or
    // the fault; `reset` writes even when nothing changed.
    Error write(const Settings& settings, bool reset);

    // One job on the link with the interrupt signals held and a notice saying `doing` when it
    // takes long; a signal that arrives is kept for heldSignal().
    JobReport run(const std::function<JobReport(device::Link&)>& job, const std::string& doing);

    // The SIGINT, SIGTERM or SIGHUP that arrived during an exchange, 0 when none.
    int heldSignal() const { return signal_; }
    // The form was left by a termination signal holding `held`, other values than those read:
    // they go to the report, so that nothing typed is lost.
    void formLeftBySignal(const Settings& held, const std::vector<TypedText>& unreadable = {});

    // The run sequence's read and write points on this link; it must outlive them.
    SettingsLink settingsLink();

    // What to print on stderr after the last screen: what became of the settings asked to be
    // written, with them when they were not verified. Empty when nothing was asked to be written.
    const std::vector<std::string>& report() const { return report_; }
    // Whether the report holds the field lines: then every other line on stderr is a comment.
    bool linesOwed() const { return fieldLines_; }

private:
    // Takes the held signals that arrived off the pending set, remembering the first.
    bool signalArrived();
    // Runs one exchange, `doing` ("Reading the settings from") naming it in the wait notice,
    // with the interrupt signals held and one that arrived taken off for the run sequence.
    template <class Exchange>
    auto whileHeld(const std::string& doing, Exchange exchange);

    int signal_ = 0;
    RecordKeeping keeping_;
    device::Link link_;
    std::optional<SettingsFile> file_;
    std::string fileName_;
    std::vector<std::string> report_;
    bool fieldLines_ = false;
};

// Prints the serial ports on stdout, one a line; returns the exit status.
int listPorts();

// Prints lines on stderr, each ended by a newline, on to the end when stderr is gone.
void printLines(const std::vector<std::string>& lines);

}  // namespace mixer
