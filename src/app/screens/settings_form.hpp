// The settings form: one full-screen box of labels, numeric fields, checkboxes and buttons,
// built on a screen from a settings record, run, and read back into a new record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "settings/fields.hpp"
#include "settings/settings.hpp"
#include "tui/screen.hpp"
#include "tui/widgets/checkbox.hpp"
#include "tui/widgets/grid.hpp"
#include "tui/widgets/input_field.hpp"

namespace mixer {

// How the form was closed.
enum class FormChoice : std::uint8_t {
    ChoiceQuit = 0,
    ChoiceApply = 1,
    ChoiceFactoryDefaults = 2,
};
using enum FormChoice;

// What the form's controls hold, as typed: the text of each numeric field and the mark of each
// checkbox, each in the order Tab walks them.
struct FormContents {
    std::vector<std::string> texts;
    std::vector<bool> marks;

    bool operator==(const FormContents&) const = default;
};

// A numeric field whose text cannot go to a unit or a file as it stands.
struct UnreadableField {
    std::string name;   // the form's words for it: "Stage 2 threshold, kg, Hopper3"
    std::string text;   // as typed
    std::size_t field;  // its place in FormContents::texts

    bool operator==(const UnreadableField&) const = default;
};

// Every numeric field of `contents` whose text readValueText refuses, in the order Tab walks
// them: empty, no finite number (infinity and nan included), no whole count of tenths ("4.36"),
// or beyond the controller's range ("3e8"). Each of those would reach the unit as another value
// than the one typed, or not at all.
std::vector<UnreadableField> unreadableFields(const FormContents& contents);

// What the form says when Apply is refused for `fields` (not empty): "Nothing was written: "
// and why for each field, as valueTextProblem words it, at most four of them.
std::string refusedApplyText(const std::vector<UnreadableField>& fields);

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
    // What the controls hold now, and the same put back, texts exactly as given.
    FormContents contents() const;
    void restore(const FormContents& contents);
    // Moves the focus, and the place in the focus cycle, to the numeric field `field` (its
    // place in FormContents::texts).
    void focusField(std::size_t field);

    // The form's own key handling, before the focused control sees the key: Tab and Back-tab
    // walk the focus cycle and are used up; q and Q close the form and are passed on.
    std::optional<tui::KeyEvent> captureKey(const tui::KeyEvent& key);

    // The controls in the order Tab walks them.
    const std::vector<tui::Widget*>& focusCycle() const { return focusCycle_; }

private:
    // One control for each field of the table: a numeric field or a checkbox.
    struct Control {
        const Field* field;
        tui::InputField* input = nullptr;
        tui::Checkbox* box = nullptr;
    };

    void build(const Settings& settings);
    void addControl(tui::Grid& grid, const Field& field, int row, const Settings& settings);
    void moveFocus(int step);
    std::vector<tui::InputField*> numericFields() const;

    tui::Screen& screen_;
    std::vector<Control> controls_;  // in the table's order, which Tab walks
    std::vector<tui::Widget*> focusCycle_;
    int focusIndex_ = 0;  // a click moves the focus but not this place in the cycle
    FormChoice choice_ = ChoiceQuit;
};

struct FormResult {
    FormChoice choice;
    Settings settings;
    FormContents contents;  // the controls as they were left, texts as typed
    int signal = 0;         // the termination signal that stopped the form, 0 when none
};

// Builds, runs and reads back the form on a screen of its own.
Result<FormResult> showForm(const Settings& settings, tui::TerminalFactory factory = tui::openTty);
// The same, the form opened again as it was left: every control as in `contents`, the focus on
// the numeric field `focus`.
Result<FormResult> showForm(const FormContents& contents, std::size_t focus,
                            tui::TerminalFactory factory = tui::openTty);

}  // namespace mixer
