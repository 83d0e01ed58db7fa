// The program's two dialogs: the fault report that ends the program, and the confirmation of a
// factory reset.
#pragma once

#include "base/error.hpp"
#include "tui/term/terminal.hpp"

namespace mixer {

// The exit status after a fault has been shown.
inline constexpr int ExitFault = 1;

// Returns at once for an empty error. Otherwise shows "Fault: " and the message with a Close
// button and ends the program with ExitFault once the dialog has closed and the terminal is
// given back, whether by Close, Enter, Escape or Ctrl-C.
void checkError(const Error& error, tui::TerminalFactory factory = tui::openTty);

// Asks whether to set the factory defaults; true only when "Yes" is chosen.
bool areYouSure(tui::TerminalFactory factory = tui::openTty);

}  // namespace mixer
