// The program's life from start to exit: settings read, fault check, form, the writes its
// buttons call for, and the exit status it all comes to.
#pragma once

#include <functional>

#include "base/error.hpp"
#include "settings/settings.hpp"
#include "tui/term/terminal.hpp"

namespace mixer {

// Where the settings come from and go to. The run sequence calls `read` once at start, and at
// most one of the two writes once, after the form has closed:
//   read           the record the form starts on, or the fault that stopped it being read
//                  (shown in the fault dialog; the form is not shown then);
//   writeApplied   after Apply, with the record as edited on the form;
//   writeDefaults  after a confirmed "Set factory defaults", with factoryDefaults().
// A write returns an empty error when it succeeded, else the fault to show.
struct SettingsLink {
    std::function<Result<Settings>()> read;
    std::function<Error(const Settings&)> writeApplied;
    std::function<Error(const Settings&)> writeDefaults;
    // The SIGINT, SIGTERM or SIGHUP that arrived during the last exchange, 0 when none.
    std::function<int()> heldSignal = [] { return 0; };
    // The form was stopped by a termination signal holding `held`, other values than those read.
    std::function<void(const Settings& held)> formLeftBySignal = [](const Settings&) {};
};

// No device: reads the factory defaults and writes nowhere, without fault.
SettingsLink noDeviceLink();

// Runs the sequence on `link` and returns the exit status for main: ExitOk, ExitFault once a
// fault has been shown (nothing follows it), ExitScreenFailed when a screen cannot run (the
// reason is on stderr).
[[nodiscard]] int runSequence(const SettingsLink& link,
                              tui::TerminalFactory factory = tui::openTty);

}  // namespace mixer
