// The settings form: one full-screen box of labels, numeric fields, checkboxes and buttons,
// built on a screen from a settings record, run, and read back into a new record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "settings/settings.hpp"
#include "tui/screen.hpp"
#include "tui/widgets/checkbox.hpp"
#include "tui/widgets/input_field.hpp"

namespace mixer {

// How the form was closed.
enum class FormChoice : std::uint8_t {
    ChoiceQuit = 0,
    ChoiceApply = 1,
    ChoiceFactoryDefaults = 2,
};
using enum FormChoice;

class SettingsForm {
public:
    // Builds the form on `screen`, which holds nothing else, filled from `settings`: the focus
    // on the first control and the form's key handling installed as the screen's capture.
    SettingsForm(tui::Screen& screen, const Settings& settings);
    SettingsForm(const SettingsForm&) = delete;
    SettingsForm& operator=(const SettingsForm&) = delete;

    // Runs the screen until a button, q or Q (with or without Shift or Alt) or Ctrl-C closes
    // the form, and returns how; a fault when the screen cannot start or its terminal goes away.
    Result<FormChoice> run();

    // The values the form holds now, as a record: an empty or unreadable field reads 0.
    Settings read() const;

    // The form's own key handling, before the focused control sees the key: Tab and Back-tab
    // walk the focus cycle and are used up; q and Q close the form and are passed on.
    std::optional<tui::KeyEvent> captureKey(const tui::KeyEvent& key);

    // The controls in the order Tab walks them.
    const std::vector<tui::Widget*>& focusCycle() const { return focusCycle_; }

private:
    void build(const Settings& settings);
    void moveFocus(int step);

    tui::Screen& screen_;
    tui::Checkbox* autoClosingDisabled_ = nullptr;
    std::vector<tui::InputField*> singleFields_;  // one per single-value row
    std::vector<std::array<tui::InputField*, HopperCount>> hopperFields_;  // one row per member
    std::array<tui::Checkbox*, HopperCount> hopperDisabled_{};
    std::vector<tui::Widget*> focusCycle_;
    int focusIndex_ = 0;  // a click moves the focus but not this place in the cycle
    FormChoice choice_ = ChoiceQuit;
};

struct FormResult {
    FormChoice choice;
    Settings settings;
};

// Builds, runs and reads back the form on a screen of its own.
Result<FormResult> showForm(const Settings& settings, tui::TerminalFactory factory = tui::openTty);

}  // namespace mixer
