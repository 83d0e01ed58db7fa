// The settings form: its rows described once, as tables, and used to build, fill, list in the
// focus cycle and read back.
#include "app/screens/settings_form.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "settings/fields.hpp"
#include "settings/value_check.hpp"
#include "tui/widgets/box.hpp"
#include "tui/widgets/button.hpp"
#include "tui/widgets/grid.hpp"
#include "tui/widgets/label.hpp"

namespace mixer {
namespace {

using tui::Button;
using tui::Checkbox;
using tui::Color;
using tui::InputField;
using tui::Key;
using tui::KeyEvent;
using tui::Mod;

constexpr int SingleFieldWidth = 6;
constexpr int HopperFieldWidth = 7;

const Button::Colors GreenButton{Color::rgb(0, 128, 0), Color::rgb(0, 255, 0),
                                 Color::rgb(255, 255, 255), Color::rgb(255, 255, 255)};
const Button::Colors RedButton{Color::rgb(128, 0, 0), Color::rgb(255, 0, 0),
                               Color::rgb(255, 255, 255), Color::rgb(255, 255, 255)};

struct ButtonEntry {
    const char* label;
    const Button::Colors* colors;
    FormChoice choice;
    int column, columnSpan;
    bool takesFocusMark;
};
const ButtonEntry Buttons[] = {
    {"Set factory defaults", &GreenButton, ChoiceFactoryDefaults, 0, 1, false},
    {"Apply", &GreenButton, ChoiceApply, 3, 2, false},
    {"Quit", &RedButton, ChoiceQuit, 5, 2, true},
};

// How many unreadable fields the refusal names; the rest are counted.
constexpr std::size_t FieldsNamed = 4;

// Only a key with no modifiers counts, so a Tab held with Ctrl or Alt goes on to the focused
// control untouched.
bool isPlain(const KeyEvent& key, Key which) {
    return key.key == which && key.mods == Mod::None;
}

InputField& makeNumericField(tui::Screen& screen, int width) {
    InputField& field = screen.make<InputField>(width);
    field.setAcceptRule(FloatTextRule{});  // acceptFloatText, checked as the text grows
    // A comma is the decimal point of many locales: "4,5" typed is 4.5, never 45.
    field.setCharacterMap(numericFieldCharacter);
    return field;
}

tui::Label& makeLabel(tui::Screen& screen, std::string_view text) {
    return screen.make<tui::Label>(std::string(text), tui::colors::White, tui::colors::Black);
}

}  // namespace

// Walks the field table and the texts side by side, with i counting only the Tenths fields, so a
// field's place among them is its index in texts. The walk ends early when texts holds fewer
// entries than there are such fields, and each refused text keeps its index so focusField can
// return to it.
std::vector<UnreadableField> unreadableFields(const FormContents& contents) {
    std::vector<UnreadableField> found;
    std::size_t i = 0;
    for (const Field& field : settingsFields()) {
        if (field.kind() != FieldKind::Tenths) continue;
        if (i >= contents.texts.size()) break;
        if (readValueText(contents.texts[i]).problem != ValueTextProblem::None)
            found.push_back({field.name, contents.texts[i], i});
        ++i;
    }
    return found;
}

// Names at most FieldsNamed fields, joined by "; ", then counts the rest: six unreadable fields
// give four reasons and "; and 2 other fields", five give "; and 1 other field".
std::string refusedApplyText(const std::vector<UnreadableField>& fields) {
    std::string text = "Nothing was written: ";
    for (std::size_t i = 0; i < fields.size() && i < FieldsNamed; ++i) {
        if (i > 0) text += "; ";
        text += valueTextProblem(fields[i].name, fields[i].text);
    }
    if (fields.size() > FieldsNamed) {
        const std::size_t others = fields.size() - FieldsNamed;
        text +=
            "; and " + std::to_string(others) + (others == 1 ? " other field" : " other fields");
    }
    return text;
}

// setFocus reads the first entry of the cycle, so build must fill it first; the capture and every
// button action hold `this`, so the form must stay alive while the screen runs.
SettingsForm::SettingsForm(tui::Screen& screen, const Settings& settings) : screen_(screen) {
    build(settings);
    screen_.setFocus(focusCycle_.front());
    screen_.setInputCapture([this](const KeyEvent& key) { return captureKey(key); });
}

// Walks the table of fields: each row of it gets its label and its controls, a field alone in
// column 1 and hopper fields under the headings, which stand over the first row with hopper
// columns, a blank row above them; the buttons come last.
void SettingsForm::build(const Settings& settings) {
    screen_.enableMouse(true);
    tui::Grid& grid = screen_.make<tui::Grid>();
    grid.setColumns({0, 7, 7, 7, 7, 7, 7});
    grid.setLines(true);

    // row starts at -1 so the first field's row lands on 0. Example: two rows of one field take
    // rows 0 and 1; the first hopper row then moves row to 2, leaves it blank, puts the headings
    // on 3 and its own label on 4; the buttons go one row below the last.
    int row = -1;
    const FieldRow* labelled = nullptr;
    bool headings = false;
    for (const Field& field : settingsFields()) {
        // Only a change of row pointer starts a new grid row, so the fields of one table row must
        // stand next to each other in settingsFields() to share a line.
        if (field.row != labelled) {
            ++row;
            if (field.row->hasHopperColumns() && !headings) {
                row += 1;
                for (int hopper = 0; hopper < HopperCount; ++hopper)
                    grid.add(makeLabel(screen_, HopperHeadings[static_cast<std::size_t>(hopper)]),
                             row, hopper + 1);
                row += 1;
                headings = true;
            }
            grid.add(makeLabel(screen_, field.row->label), row, 0);
            labelled = field.row;
        }
        addControl(grid, field, row, settings);
    }

    for (const ButtonEntry& entry : Buttons) {
        Button& button = screen_.make<Button>(entry.label);
        button.setColors(*entry.colors);
        // The action records this button's choice and stops the screen, so run returns it.
        button.setSelectedAction([this, choice = entry.choice] {
            choice_ = choice;
            screen_.stop();
        });
        grid.add(button, row + 1, entry.column, 1, entry.columnSpan, entry.takesFocusMark);
        focusCycle_.push_back(&button);
    }

    tui::Box& box = screen_.make<tui::Box>(grid);
    box.setRect({0, 0, 80, 25});
    box.setBorder(true);
    box.setTitle("Settings");
    screen_.setRoot(box);
}

void SettingsForm::addControl(tui::Grid& grid, const Field& field, int row,
                              const Settings& settings) {
    // A field with no hopper (negative) goes in column 1; hopper 0 also lands in column 1 and
    // hopper 5 in column 6, under the heading placed at hopper + 1.
    const int column = field.hopper < 0 ? 1 : field.hopper + 1;
    // Exactly one of box and input gets set; the field kept here is what read writes back through.
    Control control{&field};
    if (field.kind() == FieldKind::Flag) {
        control.box = &screen_.make<Checkbox>();
        control.box->setChecked(field.checked(settings));
        grid.add(*control.box, row, column);
        focusCycle_.push_back(control.box);
    } else {
        control.input =
            &makeNumericField(screen_, field.hopper < 0 ? SingleFieldWidth : HopperFieldWidth);
        // A record with fewer entries than hoppers leaves the fields without one empty.
        if (field.isHeld(settings)) control.input->setText(formatTenths(field.tenths(settings)));
        grid.add(*control.input, row, column);
        focusCycle_.push_back(control.input);
    }
    controls_.push_back(control);
}

void SettingsForm::moveFocus(int step) {
    const int count = static_cast<int>(focusCycle_.size());
    // Adding count keeps the left side non-negative, since % keeps the sign of a negative
    // dividend: with 10 controls, Back-tab from 0 gives (0 - 1 + 10) % 10 = 9, and Tab from 9
    // gives 0.
    focusIndex_ = (focusIndex_ + step + count) % count;
    screen_.setFocus(focusCycle_[static_cast<std::size_t>(focusIndex_)]);
}

std::optional<KeyEvent> SettingsForm::captureKey(const KeyEvent& key) {
    if (isPlain(key, Key::Tab)) {
        moveFocus(1);
        return std::nullopt;
    }
    if (isPlain(key, Key::Backtab)) {
        moveFocus(-1);
        return std::nullopt;
    }
    // The q or Q is still returned, so the focused control gets it as well once stop has been
    // asked for.
    if (key.character() == U'q' || key.character() == U'Q') screen_.stop();
    return key;
}

Result<FormChoice> SettingsForm::run() {
    // Reset first, so a close by q, Q or a signal, which pushes no button, reports Quit and not an
    // earlier run's choice.
    choice_ = ChoiceQuit;
    if (Error failure = screen_.run(); !failure.empty()) return failure;
    return choice_;
}

Settings SettingsForm::read() const {
    // Starts from a default-constructed record, not the one the form was built from, so only what
    // the controls hold reaches the result.
    Settings result;
    for (const Control& control : controls_) {
        if (control.box)
            control.field->setChecked(result, control.box->checked());
        else
            control.field->setTenths(result, parseTenths(control.input->text()));
    }
    return result;
}

std::vector<InputField*> SettingsForm::numericFields() const {
    std::vector<InputField*> fields;
    for (const Control& control : controls_) {
        if (control.input) fields.push_back(control.input);
    }
    return fields;
}

// Each control adds to exactly one list, in controls_ order, so each list keeps Tab order and a
// text's index matches numericFields().
FormContents SettingsForm::contents() const {
    FormContents result;
    for (const Control& control : controls_) {
        if (control.input) result.texts.push_back(control.input->text());
        if (control.box) result.marks.push_back(control.box->checked());
    }
    return result;
}

void SettingsForm::restore(const FormContents& contents) {
    // Separate counters walk texts and marks; a list shorter than the controls leaves the rest as
    // built, and extra entries are ignored.
    std::size_t text = 0;
    std::size_t mark = 0;
    for (const Control& control : controls_) {
        if (control.input && text < contents.texts.size())
            control.input->setText(contents.texts[text++]);
        if (control.box && mark < contents.marks.size())
            control.box->setChecked(contents.marks[mark++]);
    }
}

void SettingsForm::focusField(std::size_t field) {
    const std::vector<InputField*> fields = numericFields();
    if (field >= fields.size()) return;
    // Every numeric field was pushed into focusCycle_ in addControl, so find lands on it and the
    // next Tab goes on from this field.
    const auto at = std::find(focusCycle_.begin(), focusCycle_.end(), fields[field]);
    focusIndex_ = static_cast<int>(at - focusCycle_.begin());
    screen_.setFocus(fields[field]);
}

namespace {

Result<FormResult> runForm(tui::Screen& screen, SettingsForm& form) {
    Result<FormChoice> choice = form.run();
    if (!choice.ok()) return choice.error();
    // read and contents run after the screen stops, so the result holds what the controls were
    // left with, also after q or a signal.
    return FormResult{choice.value(), form.read(), form.contents(), screen.stoppedBySignal()};
}

}  // namespace

Result<FormResult> showForm(const Settings& settings, tui::TerminalFactory factory) {
    tui::Screen screen(std::move(factory));
    SettingsForm form(screen, settings);
    return runForm(screen, form);
}

Result<FormResult> showForm(const FormContents& contents, std::size_t focus,
                            tui::TerminalFactory factory) {
    tui::Screen screen(std::move(factory));
    // Every control is overwritten: the record built from only lays the form out.
    SettingsForm form(screen, factoryDefaults());
    form.restore(contents);
    // An out-of-range focus changes nothing, leaving the focus on the first control, as the
    // constructor set it.
    form.focusField(focus);
    return runForm(screen, form);
}

}  // namespace mixer
