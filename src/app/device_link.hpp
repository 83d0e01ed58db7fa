// The program's side of the device link: the read at start and the writes after Apply and a
// confirmed reset, with the wait notice, the signals held and remembered during an exchange, and
// the lines left for stderr once the terminal is given back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/run_sequence.hpp"
#include "base/error.hpp"
#include "device/link.hpp"
#include "settings/settings.hpp"

namespace mixer {

class DeviceLink {
public:
    // Without a transport, libmodbus on the options' endpoint.
    explicit DeviceLink(device::LinkOptions options, std::unique_ptr<device::Transport> line = {})
        : link_(
              std::move(options), [this] { return signalArrived(); }, std::move(line)) {}

    // The settings source: the controller's settings, or the fault that stopped the read.
    Result<Settings> read();
    // A write point: `settings` written and read back, or the fault; `reset` writes even
    // when nothing changed.
    Error write(const Settings& settings, bool reset);

    // The SIGINT, SIGTERM or SIGHUP that arrived during an exchange, 0 when none.
    int heldSignal() const { return signal_; }
    // The form was left by a termination signal holding `held`, other values than those read:
    // they go to the report, so that nothing typed is lost.
    void formLeftBySignal(const Settings& held);

    // The run sequence's read and write points on this link; it must outlive them.
    SettingsLink settingsLink();

    // What to print on stderr after the last screen: what became of the settings asked to be
    // written, with them when they were not verified. Empty when nothing was asked to be written.
    const std::vector<std::string>& report() const { return report_; }

private:
    // Takes the held signals that arrived off the pending set, remembering the first.
    bool signalArrived();

    int signal_ = 0;
    device::Link link_;
    std::vector<std::string> report_;
};

// Prints the serial ports on stdout, one a line; returns the exit status.
int listPorts();

// Prints lines on stderr, each ended by a newline.
void printLines(const std::vector<std::string>& lines);

}  // namespace mixer
