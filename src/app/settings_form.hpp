// The settings form: one full-screen frame of labels, numeric fields, checkboxes and buttons.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "settings/settings.hpp"
#include "tui/screen.hpp"
#include "tui/widgets/grid.hpp"
#include "tui/widgets/input_field.hpp"
#include "tui/widgets/label.hpp"

namespace mixer {

// How the form was closed.
using FormChoice = std::uint8_t;
inline constexpr FormChoice ChoiceQuit = 0;
inline constexpr FormChoice ChoiceApply = 1;
inline constexpr FormChoice ChoiceFactoryDefaults = 2;

// Runs the form on `settings` until a button, q or Q, or Ctrl-C closes it, and returns how it
// was closed with the values read back from the form.
std::pair<FormChoice, Settings> showForm(const Settings& settings,
                                         tui::TerminalFactory factory = tui::openTty);

// The six numeric fields of one per-hopper row, in column order, placed at columns 1 to 6.
std::vector<tui::InputField*> addInputRow(tui::Screen& screen, tui::Grid& grid, int row);

tui::Label& makeLabel(tui::Screen& screen, std::string text);

}  // namespace mixer
