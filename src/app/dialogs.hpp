// The program's two dialogs: the fault report, after which the program ends, and the
// confirmation of a factory reset.
#pragma once

#include <string>

#include "app/exit_status.hpp"
#include "app/panic.hpp"
#include "base/error.hpp"
#include "tui/term/terminal.hpp"

namespace mixer {

// ExitOk at once for an empty error, showing nothing. Otherwise shows "Fault: " and the message
// with a Close button, and returns ExitFault once the dialog has closed and the terminal is
// given back, whether by Close, Enter, Escape or Ctrl-C; ExitScreenFailed, with the reason on
// stderr, when the dialog's screen cannot run. The caller ends the program with what it gets
// unless that is ExitOk.
[[nodiscard]] int checkError(const Error& error, tui::TerminalFactory factory = tui::openTty);
// The same, and the termination signal that stopped the dialog, if one did (the status is then
// ExitFault all the same).
// `style` is how the reason goes to stderr when the dialog cannot run.
[[nodiscard]] Ending showFault(const Error& error, tui::TerminalFactory factory = tui::openTty,
                               StderrStyle style = {});

// Asks whether to set the factory defaults: true only when "Yes" is chosen (Ctrl-C, Escape and
// "No" say no). A fault when the dialog's screen cannot run.
[[nodiscard]] Result<bool> areYouSure(tui::TerminalFactory factory = tui::openTty);

// How a dialog was left: the label of the button chosen (empty for Escape and Ctrl-C), or the
// termination signal that stopped it.
struct DialogEnd {
    std::string chosen;
    int signal = 0;
};
// areYouSure, telling a "no" from a termination signal.
[[nodiscard]] Result<DialogEnd> confirmFactoryDefaults(tui::TerminalFactory factory = tui::openTty);
// `text` in the fault dialog's look, with a Close button, until it is closed however.
[[nodiscard]] Result<DialogEnd> showNotice(std::string text,
                                           tui::TerminalFactory factory = tui::openTty);

}  // namespace mixer
