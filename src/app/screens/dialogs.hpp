// The program's two dialogs: the fault report, after which the program ends, and the
// confirmation of a factory reset; and a notice in the fault dialog's look.
#pragma once

#include <string>

#include "app/console/console.hpp"
#include "app/console/exit_status.hpp"
#include "base/error.hpp"
#include "tui/term/terminal.hpp"

namespace mixer {

// ExitOk at once for an empty error, showing nothing. Otherwise shows "Fault: " and the message
// with a Close button, and returns ExitFault once the dialog has closed and the terminal is
// given back, whether by Close, Enter, Escape or Ctrl-C, with the termination signal that
// stopped the dialog if one did; ExitScreenFailed, with the reason on stderr in `style`, when
// the dialog's screen cannot run. The caller ends the program with what it gets unless that is
// ExitOk.
[[nodiscard]] Ending checkError(const Error& error, tui::TerminalFactory factory = tui::openTty,
                                StderrStyle style = {});

// How the confirmation was left: yes only when "Yes" was chosen (Ctrl-C, Escape and "No" say
// no), and the termination signal that stopped it, if one did.
struct Answer {
    bool yes = false;
    int signal = 0;
};
// Asks whether to set the factory defaults. A fault when the dialog's screen cannot run.
[[nodiscard]] Result<Answer> areYouSure(tui::TerminalFactory factory = tui::openTty);

// `text` in the fault dialog's look, with a Close button, until it is closed however; the
// termination signal that stopped it, if one did, else 0.
[[nodiscard]] Result<int> showNotice(std::string text, tui::TerminalFactory factory = tui::openTty);

}  // namespace mixer
