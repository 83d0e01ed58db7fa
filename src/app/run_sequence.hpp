// The program's life from start to exit: settings, fault check, form, and the choice it returns.
#pragma once

#include <utility>

#include "base/error.hpp"
#include "settings/settings.hpp"
#include "tui/term/terminal.hpp"

namespace mixer {

using SettingsSource = std::pair<Settings, Error> (*)();

// Returns the exit status of a run that reaches its end; the fault dialog and a screen that
// cannot start end the process themselves.
int runSequence(SettingsSource source, tui::TerminalFactory factory = tui::openTty);

}  // namespace mixer
