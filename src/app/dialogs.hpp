// The program's two dialogs: the fault report, after which the program ends, and the
// confirmation of a factory reset.
#pragma once

#include "base/error.hpp"
#include "tui/term/terminal.hpp"

namespace mixer {

// ExitOk at once for an empty error, showing nothing. Otherwise shows "Fault: " and the message
// with a Close button, and returns ExitFault once the dialog has closed and the terminal is
// given back, whether by Close, Enter, Escape or Ctrl-C; ExitScreenFailed, with the reason on
// stderr, when the dialog's screen cannot run. The caller ends the program with what it gets
// unless that is ExitOk.
[[nodiscard]] int checkError(const Error& error, tui::TerminalFactory factory = tui::openTty);

// Asks whether to set the factory defaults: true only when "Yes" is chosen (Ctrl-C, Escape and
// "No" say no). A fault when the dialog's screen cannot run.
[[nodiscard]] Result<bool> areYouSure(tui::TerminalFactory factory = tui::openTty);

}  // namespace mixer
