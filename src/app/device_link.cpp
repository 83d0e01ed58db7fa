// The program's side of the device link: each exchange runs with the interrupt signals held
// and a notice that appears if it takes long; what became of a write goes to stderr.
#include "app/device_link.hpp"

#include <signal.h>

#include <cstdio>

#include "device/serial_ports.hpp"
#include "tui/term/delayed_notice.hpp"

namespace mixer {
namespace {

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    return set;
}

// Holds SIGINT, SIGTERM and SIGHUP while it lives, so that an exchange is never cut in half:
// a write cut short would leave the operator not knowing what the unit holds. The link asks
// whether one arrived and then starts no further request.
class HeldSignals {
public:
    HeldSignals() {
        const sigset_t held = interruptSignals();
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_;
};

std::string linkName(const device::Link& link) {
    return device::describeLink(link.options());
}

std::vector<std::string> headedLines(std::string heading, const Settings& settings) {
    std::vector<std::string> lines{std::move(heading)};
    for (std::string& line : device::describeSettings(settings)) lines.push_back(std::move(line));
    return lines;
}

// What stderr says of a write: no more than the last read of the unit showed.
std::vector<std::string> reportOf(const device::WriteResult& result, const std::string& name,
                                  const Settings& settings) {
    using device::WriteOutcome;
    const std::string written = "Settings written to " + name + " and read back unchanged.";
    switch (result.outcome) {
        case WriteOutcome::Written:
            return {written};
        case WriteOutcome::WrittenAnswerLost:
            return {written,
                    "The unit's answer to the write was lost; the values read back are those "
                    "written."};
        case WriteOutcome::WrittenReadBackLost:
            return {written,
                    "The unit's answer to the first read-back was lost; a second read shows the "
                    "values written."};
        case WriteOutcome::Unchanged:
            return {"Nothing changed: nothing was written to " + name + "."};
        case WriteOutcome::NotWritten:
            return headedLines("The settings were not written to " + name + "; they were:",
                               settings);
        case WriteOutcome::NotVerified:
            return headedLines("The settings were not verified on " + name + "; they were:",
                               settings);
        case WriteOutcome::Unknown:
            break;
    }
    return headedLines("The settings may or may not have been written to " + name + "; they were:",
                       settings);
}

}  // namespace

bool DeviceLink::signalArrived() {
    const sigset_t held = interruptSignals();
    const timespec now{};
    for (int taken; (taken = sigtimedwait(&held, nullptr, &now)) > 0;) {
        if (signal_ == 0) signal_ = taken;
    }
    return signal_ != 0;
}

Result<Settings> DeviceLink::read() {
    HeldSignals held;
    Result<Settings> settings = [this] {
        tui::DelayedNotice notice("Reading the settings from " + linkName(link_) + "...");
        return link_.readSettings();
    }();
    // Taken off before they are let go: the run sequence ends the program by it.
    signalArrived();
    return settings;
}

Error DeviceLink::write(const Settings& settings, bool reset) {
    const std::string name = linkName(link_);
    device::WriteResult result;
    {
        HeldSignals held;
        {
            tui::DelayedNotice notice("Writing the settings to " + name + "...");
            result = link_.writeSettings(settings, reset);
        }
        signalArrived();
    }
    report_ = reportOf(result, name, settings);
    return result.fault;
}

void DeviceLink::formLeftBySignal(const Settings& held) {
    report_ = headedLines(
        "The settings were not written to " + linkName(link_) + "; the form held:", held);
}

SettingsLink DeviceLink::settingsLink() {
    return {
        [this] { return read(); },
        [this](const Settings& edited) { return write(edited, false); },
        [this](const Settings& defaults) { return write(defaults, true); },
        [this] { return heldSignal(); },
        [this](const Settings& held) { formLeftBySignal(held); },
    };
}

int listPorts() {
    Result<std::vector<device::SerialPort>> ports = device::listSerialPorts();
    if (!ports.ok()) {
        std::fprintf(stderr, "mixer-settings: %s\n", ports.error().message().c_str());
        return 1;
    }
    if (ports.value().empty()) {
        std::fputs("mixer-settings: no serial ports found\n", stderr);
        return 0;
    }
    for (const device::SerialPort& port : ports.value())
        std::printf("%s\n", device::describePort(port).c_str());
    return 0;
}

void printLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace mixer
