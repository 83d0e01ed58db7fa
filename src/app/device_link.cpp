// The program's side of the device link: each exchange runs with the interrupt signals held
// and a notice that appears if it takes long; what was or was not written goes to stderr.
#include "app/device_link.hpp"

#include <signal.h>

#include <cstdio>
#include <iostream>

#include "device/serial_ports.hpp"
#include "tui/term/delayed_notice.hpp"

namespace mixer {
namespace {

// Holds SIGINT, SIGTERM and SIGHUP while it lives, so that an exchange is never cut in half:
// a write cut short would leave the operator not knowing what the unit holds.
class HeldSignals {
public:
    HeldSignals() {
        sigemptyset(&held_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held_, signal);
        sigprocmask(SIG_BLOCK, &held_, &before_);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    bool anyArrived() const {
        sigset_t pending;
        sigpending(&pending);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            if (sigismember(&pending, signal)) return true;
        }
        return false;
    }

private:
    sigset_t held_;
    sigset_t before_;
};

std::string linkName(const device::Link& link) {
    return device::describeLink(link.options());
}

}  // namespace

Result<Settings> DeviceLink::read() {
    // The notice is erased first, then the signals are let go: one that arrived meanwhile
    // ends the program then, by its own default action.
    HeldSignals held;
    tui::DelayedNotice notice("Reading the settings from " + linkName(link_) + "...");
    return link_.readSettings();
}

Error DeviceLink::write(const Settings& settings, bool reset) {
    const std::string name = linkName(link_);
    Result<device::WriteOutcome> outcome = Error{};
    HeldSignals held;
    {
        tui::DelayedNotice notice("Writing the settings to " + name + "...");
        outcome = link_.writeSettings(settings, reset);
    }
    if (outcome.ok()) {
        report_ = {outcome.value() == device::WriteOutcome::Written
                       ? "Settings written to " + name + " and read back unchanged."
                       : "Nothing changed: nothing was written to " + name + "."};
    } else {
        report_ = {"The settings were not written to " + name + "; they were:"};
        for (std::string& line : device::describeSettings(settings))
            report_.push_back(std::move(line));
    }
    if (held.anyArrived()) {
        // The signal takes its course once let go; say first what became of the settings.
        printLines(report_);
        report_.clear();
    }
    return outcome.ok() ? Error{} : outcome.error();
}

void DeviceLink::formLeft(const Settings& held) {
    report_ = {"The settings were not written to " + linkName(link_) + "; the form held:"};
    for (std::string& line : device::describeSettings(held)) report_.push_back(std::move(line));
}

SettingsLink DeviceLink::settingsLink() {
    return {
        [this] { return read(); },
        [this](const Settings& edited) { return write(edited, false); },
        [this](const Settings& defaults) { return write(defaults, true); },
        {},
        [this](const Settings& held) { formLeft(held); },
    };
}

int listPorts() {
    Result<std::vector<device::SerialPort>> ports = device::listSerialPorts();
    if (!ports.ok()) {
        std::cerr << "mixer-settings: " << ports.error().message() << "\n";
        return 1;
    }
    if (ports.value().empty()) {
        std::cerr << "mixer-settings: no serial ports found\n";
        return 0;
    }
    for (const device::SerialPort& port : ports.value())
        std::cout << device::describePort(port) << "\n";
    return 0;
}

void printLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::cerr << line << "\n";
    std::cerr.flush();
}

}  // namespace mixer
