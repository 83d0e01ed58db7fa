// The program's life from start to exit: settings read, fault check, form, the writes its
// buttons call for, and the exit status it all comes to.
#pragma once

#include <functional>

#include "app/console/exit_status.hpp"
#include "base/error.hpp"
#include "settings/fields.hpp"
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
//   heldSignal        asked after the read and after a write: the SIGINT, SIGTERM or SIGHUP
//                     that arrived during that exchange and was held back, 0 when none; then
//                     no further screen is shown and the program ends by it;
//   formLeftBySignal  told the record the form held when a termination signal stopped it with
//                     values other than those read, or with fields that cannot go as they stand
//                     (given as typed, see unreadableFields), for the source to say they were
//                     not written.
//   formLeftByQuit    told the same by runDeviceSequence (a unit, or --edit's file) whenever
//                     Quit, q, Q or Ctrl-C closed the form, changed or not: the source knows
//                     what the form opened on (with --load the unit's values, not the file's)
//                     and keeps a changed record.
//   linesOwed         asked before a line goes to stderr: whether the source will print the 33
//                     field lines after the last screen, so that every other line is to start
//                     with "# " for stderr to read as a settings file.
// Each may be left empty: no signal is ever held, nothing is told, no field lines follow.
struct SettingsSource {
    std::function<Result<Settings>()> read;
    std::function<Error(const Settings&)> writeApplied;
    std::function<Error(const Settings&)> writeDefaults;
    std::function<int()> heldSignal = nullptr;
    std::function<void(const Settings& held, const std::vector<TypedText>& unreadable)>
        formLeftBySignal = nullptr;
    std::function<bool()> linesOwed = nullptr;
    std::function<void(const Settings& held, const std::vector<TypedText>& unreadable)>
        formLeftByQuit = nullptr;
};

// No device: reads the factory defaults and writes nowhere, without fault.
SettingsSource noDeviceSource();

// Runs the sequence on `source` and returns the exit status for main: ExitOk, ExitFault once a
// fault has been shown (nothing follows it), ExitScreenFailed when a screen cannot run (the
// reason is on stderr).
[[nodiscard]] int runSequence(const SettingsSource& source,
                              tui::TerminalFactory factory = tui::openTty);

// The same with a device attached, where what was typed and what the unit holds must survive a
// slip of the hand:
// - Apply with a numeric field that is empty or reads as no finite number sends nothing: a
//   dialog names the fields, and closing it opens the form again as it was, the focus on the
//   first of them. So does a value that would reach the unit as another one: more decimals
//   than tenths, or beyond the controller's range.
// - Quit, q and Ctrl-C tell the source what the form held (see formLeftByQuit).
// - SIGINT, SIGTERM and SIGHUP (and a terminal that hangs up) stop the screen that is open;
//   the sequence then shows nothing more, and the Ending says to end by that signal once the
//   lines owed are printed. A signal held during an exchange ends it the same way.
// - A screen that opens after an exchange drops the keys typed while it ran.
// - Each fault shown is also written on stderr once its dialog has closed, or after the
//   reason a screen could not run.
[[nodiscard]] Ending runDeviceSequence(const SettingsSource& source,
                                       tui::TerminalFactory factory = tui::openTty);

}  // namespace mixer
