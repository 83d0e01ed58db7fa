// The program's side of the device link: each exchange runs with the interrupt signals held
// and a notice that appears if it takes long; what became of a write goes to stderr.
#include "app/device_link.hpp"

#include <signal.h>

#include <cstdio>

#include "app/panic.hpp"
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

}  // namespace

template <class Exchange>
auto DeviceLink::whileHeld(const std::string& doing, Exchange exchange) {
    HeldSignals held;
    auto result = [&] {
        tui::DelayedNotice notice(doing + " " + linkName(link_) + "...");
        return exchange();
    }();
    // Taken off before they are let go: the run sequence ends the program by it.
    signalArrived();
    return result;
}

bool DeviceLink::signalArrived() {
    const sigset_t held = interruptSignals();
    const timespec now{};
    for (int taken; (taken = sigtimedwait(&held, nullptr, &now)) > 0;) {
        if (signal_ == 0) signal_ = taken;
    }
    return signal_ != 0;
}

void DeviceLink::openOn(SettingsFile file, std::string fileName) {
    file_ = std::move(file);
    fileName_ = std::move(fileName);
}

Result<Settings> DeviceLink::read() {
    Result<Settings> settings =
        whileHeld("Reading the settings from", [this] { return link_.readSettings(); });
    if (!settings.ok() || !file_) return settings;
    // The unit's values stay the base of the check for changes made there meanwhile.
    if (Error foreign = checkFileMap(*file_, fileName_, link_.options()); !foreign.empty())
        return foreign;
    return file_->settings;
}

Error DeviceLink::write(const Settings& settings, bool reset) {
    GuardedWrite written = whileHeld(
        "Writing the settings to", [&] { return guardedWrite(link_, settings, reset, keeping_); });
    report_ = std::move(written.lines);
    fieldLines_ = written.fieldLines;
    return written.result.fault;
}

JobReport DeviceLink::run(const std::function<JobReport(device::Link&)>& job,
                          const std::string& doing) {
    return whileHeld(doing, [&] { return job(link_); });
}

void DeviceLink::formLeftBySignal(const Settings& held, const std::vector<TypedText>& unreadable) {
    report_ = unsentLines(
        "The settings were not written to " + linkName(link_) + "; the form held:", held,
        link_.options(), keeping_, unreadable);
    fieldLines_ = true;
}

SettingsLink DeviceLink::settingsLink() {
    return {
        [this] { return read(); },
        [this](const Settings& edited) { return write(edited, false); },
        [this](const Settings& defaults) { return write(defaults, true); },
        [this] { return heldSignal(); },
        [this](const Settings& held, const std::vector<TypedText>& unreadable) {
            formLeftBySignal(held, unreadable);
        },
        [this] { return linesOwed(); },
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
    writeLines(lines, DeviceStyle);
}

}  // namespace mixer
