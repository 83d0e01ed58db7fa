// One unit's link as the program works it: each exchange with the termination signals held and
// remembered, and a notice on the terminal when it takes long.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>
#include <string>

#include "app/unit/held_line.hpp"
#include "app/unit/records.hpp"
#include "app/unit/unit_jobs.hpp"
#include "base/error.hpp"
#include "device/link.hpp"
#include "device/transport.hpp"
#include "settings/settings.hpp"

namespace mixer {

// SIGINT, SIGTERM and SIGHUP: the signals that ask the program to end, taken as events.
sigset_t terminationSignals();
// Takes a pending termination signal off the pending set and gives it; 0 when none is pending.
int takePendingSignal();

// Lets the termination signals through again, once whatever they would cut short is saved: a
// second signal after the first then ends the program at once, whatever it is waiting on.
void releaseTerminationSignals();

// Holds the termination signals while it lives, so that an exchange is never cut in half: a
// write cut short would leave the operator not knowing what the unit holds.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_;
};

// The transport of a line; by default (empty, or one that gives none) the one for its endpoint
// (device::makeLineTransport()).
using MakeTransport = std::function<std::unique_ptr<device::Transport>(const device::LinkOptions&)>;

class UnitSession {
public:
    // Without a transport, the one for the options' endpoint; either way held (holdLine()), and
    // the fatal path puts its port's latency back while the session lives. Backups and unsent
    // records go where `keeping` says.
    explicit UnitSession(device::LinkOptions options, RecordKeeping keeping = {},
                         std::unique_ptr<device::Transport> transport = {});

    const device::LinkOptions& options() const { return link_.options(); }
    const RecordKeeping& keeping() const { return keeping_; }

    // One job on the link with the termination signals held and a notice saying `doing`
    // ("Reading the settings from") when it takes long; a signal that arrives is kept.
    JobReport run(const std::function<JobReport(device::Link&)>& job, const std::string& doing);
    // The unit's settings, read the same way; a unit that did not answer is told how to find
    // the units that do.
    Result<Settings> read();
    // `settings` written as a guarded write, the same way: after Apply it stands for the form's
    // changes, which a unit changed meanwhile keeps over its own values in the record kept; a
    // `reset` writes the whole record, even when nothing changed.
    GuardedWrite write(const Settings& settings, bool reset);

    // The SIGINT, SIGTERM or SIGHUP that arrived during an exchange, 0 when none.
    int heldSignal() const { return signal_; }

private:
    // Takes the held signals that arrived off the pending set, remembering the first.
    bool signalArrived();
    template <class Exchange>
    auto whileHeld(const std::string& doing, Exchange exchange);

    int signal_ = 0;
    RecordKeeping keeping_;
    LatencyOnFatalPath fatalPath_;  // outlives the link, which lets the port go
    device::Link link_;
};

}  // namespace mixer
