// Each exchange with a unit runs with the termination signals held and a notice that appears if
// it takes long; a signal that arrived meanwhile is taken off and kept for the caller.
#include "app/unit/unit_session.hpp"

#include <pthread.h>

#include "device/line_transport.hpp"
#include "tui/term/delayed_notice.hpp"

namespace mixer {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    return set;
}

int takePendingSignal() {
    const sigset_t set = terminationSignals();
    const timespec now{};
    const int taken = sigtimedwait(&set, nullptr, &now);
    return taken > 0 ? taken : 0;
}

void releaseTerminationSignals() {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

HeldSignals::HeldSignals() {
    const sigset_t held = terminationSignals();
    sigprocmask(SIG_BLOCK, &held, &before_);
}

HeldSignals::~HeldSignals() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

UnitSession::UnitSession(device::LinkOptions options, RecordKeeping keeping,
                         std::unique_ptr<device::Transport> transport)
    : keeping_(std::move(keeping)),
      link_(
          options, [this] { return signalArrived(); },
          holdLine(transport ? std::move(transport) : device::makeLineTransport(options))) {}

template <class Exchange>
auto UnitSession::whileHeld(const std::string& doing, Exchange exchange) {
    HeldSignals held;
    auto result = [&] {
        tui::DelayedNotice notice(doing + " " + device::describeLink(link_.options()) + "...");
        return exchange();
    }();
    // Taken off before they are let go: the caller ends the program by it.
    signalArrived();
    return result;
}

bool UnitSession::signalArrived() {
    for (int taken; (taken = takePendingSignal()) != 0;) {
        if (signal_ == 0) signal_ = taken;
    }
    return signal_ != 0;
}

JobReport UnitSession::run(const std::function<JobReport(device::Link&)>& job,
                           const std::string& doing) {
    return whileHeld(doing, [&] { return job(link_); });
}

Result<Settings> UnitSession::read() {
    return whileHeld("Reading the settings from", [this]() -> Result<Settings> {
        Result<Settings> settings = link_.readSettings();
        if (!settings.ok()) return readFaultAdvised(link_, settings.error());
        return settings;
    });
}

GuardedWrite UnitSession::write(const Settings& settings, bool reset) {
    return whileHeld("Writing the settings to",
                     // Apply stands for the changes made on the form; a reset for the whole record.
                     [&] { return guardedWrite(link_, settings, reset, keeping_, !reset); });
}

}  // namespace mixer
