// The settings form: its rows described once, as tables, and used to build, fill, list in the
// focus cycle and read back.
#include "app/settings_form.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "settings/number_grammar.hpp"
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

// A row of one numeric field.
struct SingleRow {
    const char* label;
    // A pointer to member, so build reads and read writes the same Settings field through the one
    // table entry.
    std::int64_t Settings::*member;
};
constexpr SingleRow SingleRows[] = {
    {"Measure time, s", &Settings::measureTime},
    {"Load timeout, s", &Settings::loadTimeout},
};

// A row of six numeric fields, one per hopper, in columns 1 to 6.
struct HopperRow {
    const char* label;
    // Points at a per-hopper vector: build fills column i + 1 from entry i, and read appends one
    // value per column.
    std::vector<std::int64_t> Settings::*member;
};
constexpr HopperRow HopperRows[] = {
    {"Stage 2 threshold, kg", &Settings::stage2Threshold},
    {"Stage 2 impulse, s", &Settings::stage2Impulse},
    {"Stage 3 threshold, kg", &Settings::stage3Threshold},
    {"Stage 3 impulse, s", &Settings::stage3Impulse},
};

// Grid rows: auto closing, then the single rows, a gap, the hopper headings, the hopper rows,
// the hopper flags and the buttons.
constexpr int AutoClosingRow = 0;
constexpr int FirstSingleRow = 1;
// With two single rows these give: auto closing 0, single rows 1 and 2, gap 3, headings 4, hopper
// rows 5 to 8, hopper flags 9 and buttons 10; a row added to either table moves everything below
// it.
constexpr int HeadingRow = FirstSingleRow + static_cast<int>(std::size(SingleRows)) + 1;
constexpr int FirstHopperRow = HeadingRow + 1;
constexpr int HopperDisabledRow = FirstHopperRow + static_cast<int>(std::size(HopperRows));
constexpr int ButtonRow = HopperDisabledRow + 1;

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
// Apply spans columns 3 and 4, Quit 5 and 6; the buttons join the end of the focus cycle in this
// order.
const ButtonEntry Buttons[] = {
    {"Set factory defaults", &GreenButton, ChoiceFactoryDefaults, 0, 1, false},
    {"Apply", &GreenButton, ChoiceApply, 3, 2, false},
    {"Quit", &RedButton, ChoiceQuit, 5, 2, true},
};

// The numeric fields' words in the order Tab walks them: the single rows, then each hopper row
// hopper by hopper.
std::vector<std::string> numericFieldNames() {
    // Must follow numericFields() exactly, single fields first and then each hopper row in turn,
    // because unreadableFields pairs a name with a text by index alone; that gives 2 + 4 ×
    // HopperCount names.
    std::vector<std::string> names;
    for (const SingleRow& entry : SingleRows) names.emplace_back(entry.label);
    for (const HopperRow& entry : HopperRows) {
        for (int hopper = 1; hopper <= HopperCount; ++hopper)
            names.push_back(std::string(entry.label) + ", Hopper" + std::to_string(hopper));
    }
    return names;
}

// Only a Decimal or Hexadecimal reading not flagged outOfRange passes; any other kind readNumber
// reports is refused.
bool readsAsFiniteNumber(std::string_view text) {
    const NumberReading reading = readNumber(text);
    const bool number =
        reading.kind == NumberKind::Decimal || reading.kind == NumberKind::Hexadecimal;
    return number && !reading.outOfRange;
}

// How many unreadable fields the refusal names; the rest are counted.
constexpr std::size_t FieldsNamed = 4;

bool isPlain(const KeyEvent& key, Key which) {
    return key.key == which && key.mods == Mod::None;
}

InputField& makeNumericField(tui::Screen& screen, int width) {
    InputField& field = screen.make<InputField>(width);
    field.setAcceptRule(FloatTextRule{});  // acceptFloatText, checked as the text grows
    return field;
}

tui::Label& makeLabel(tui::Screen& screen, std::string text) {
    return screen.make<tui::Label>(std::move(text), tui::colors::White, tui::colors::Black);
}

}  // namespace

// Pairs each text with the name at the same index and stops at the shorter list; each refused text
// keeps its index so the form can reopen with the focus on it.
std::vector<UnreadableField> unreadableFields(const FormContents& contents) {
    const std::vector<std::string> names = numericFieldNames();
    std::vector<UnreadableField> found;
    for (std::size_t i = 0; i < contents.texts.size() && i < names.size(); ++i) {
        if (!readsAsFiniteNumber(contents.texts[i]))
            found.push_back({names[i], contents.texts[i], i});
    }
    return found;
}

// Names at most FieldsNamed fields and counts the rest: six give four reasons and "; and 2 other
// fields", five give "; and 1 other field". An empty text is called empty, any other not a number.
std::string refusedApplyText(const std::vector<UnreadableField>& fields) {
    std::string text = "Nothing was written: ";
    for (std::size_t i = 0; i < fields.size() && i < FieldsNamed; ++i) {
        if (i > 0) text += "; ";
        const UnreadableField& field = fields[i];
        text += field.text.empty() ? field.name + " is empty"
                                   : field.name + ": \"" + field.text + "\" is not a number";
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

void SettingsForm::build(const Settings& settings) {
    screen_.enableMouse(true);
    tui::Grid& grid = screen_.make<tui::Grid>();
    grid.setColumns({0, 7, 7, 7, 7, 7, 7});
    grid.setLines(true);

    grid.add(makeLabel(screen_, "Mixer auto closing disabled"), AutoClosingRow, 0);
    autoClosingDisabled_ = &screen_.make<Checkbox>();
    // Marked when autoClosing is 0; read gives 0 when marked and 1 otherwise, so an autoClosing of
    // 2 reads back as 1.
    autoClosingDisabled_->setChecked(settings.autoClosing == 0);
    grid.add(*autoClosingDisabled_, AutoClosingRow, 1);
    // The push order (auto closing, single fields, hopper rows, hopper flags, buttons) is the Tab
    // order that contents, restore and numericFieldNames assume.
    focusCycle_.push_back(autoClosingDisabled_);

    int row = FirstSingleRow;
    for (const SingleRow& entry : SingleRows) {
        grid.add(makeLabel(screen_, entry.label), row, 0);
        InputField& field = makeNumericField(screen_, SingleFieldWidth);
        field.setText(formatTenths(settings.*entry.member));
        grid.add(field, row++, 1);
        singleFields_.push_back(&field);
        focusCycle_.push_back(&field);
    }

    for (int hopper = 1; hopper <= HopperCount; ++hopper) {
        grid.add(makeLabel(screen_, "Hopper" + std::to_string(hopper)), HeadingRow, hopper);
    }
    row = FirstHopperRow;
    for (const HopperRow& entry : HopperRows) {
        grid.add(makeLabel(screen_, entry.label), row, 0);
        // A record with fewer entries than hoppers leaves the fields without one empty.
        const std::vector<std::int64_t>& values = settings.*entry.member;
        // emplace_back value-initialises the array, so its pointers start null until the loop sets
        // each; fields.size() is HopperCount.
        auto& fields = hopperFields_.emplace_back();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            InputField& field = makeNumericField(screen_, HopperFieldWidth);
            if (i < values.size()) field.setText(formatTenths(values[i]));
            grid.add(field, row, static_cast<int>(i) + 1);
            fields[i] = &field;
            focusCycle_.push_back(&field);
        }
        ++row;
    }

    grid.add(makeLabel(screen_, "Hopper disabled"), HopperDisabledRow, 0);
    for (std::size_t i = 0; i < hopperDisabled_.size(); ++i) {
        Checkbox& box = screen_.make<Checkbox>();
        // Bit i of disabledHoppers marks the box in column i + 1: a value of 5 (binary 101) checks
        // columns 1 and 3.
        box.setChecked(((settings.disabledHoppers >> i) & 1) != 0);
        grid.add(box, HopperDisabledRow, static_cast<int>(i) + 1);
        hopperDisabled_[i] = &box;
        focusCycle_.push_back(&box);
    }

    for (const ButtonEntry& entry : Buttons) {
        Button& button = screen_.make<Button>(entry.label);
        button.setColors(*entry.colors);
        button.setSelectedAction([this, choice = entry.choice] {
            choice_ = choice;
            screen_.stop();
        });
        grid.add(button, ButtonRow, entry.column, 1, entry.columnSpan, entry.takesFocusMark);
        focusCycle_.push_back(&button);
    }

    tui::Box& box = screen_.make<tui::Box>(grid);
    box.setRect({0, 0, 80, 25});
    box.setBorder(true);
    box.setTitle("Settings");
    screen_.setRoot(box);
}

void SettingsForm::moveFocus(int step) {
    const int count = static_cast<int>(focusCycle_.size());
    // Adding count keeps the left side non-negative, since % keeps a negative dividend's sign:
    // with 10 controls, Back-tab from 0 gives (0 - 1 + 10) % 10 = 9, and Tab from 9 gives 0.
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
    // Reset first, so a close by q, Q or a signal reports Quit and not an earlier run's choice.
    choice_ = ChoiceQuit;
    if (Error failure = screen_.run(); !failure.empty()) return failure;
    return choice_;
}

Settings SettingsForm::read() const {
    Settings result;
    result.autoClosing = autoClosingDisabled_->checked() ? 0 : 1;
    for (std::size_t i = 0; i < singleFields_.size(); ++i) {
        // SingleRows[i] goes with singleFields_[i], and HopperRows[i] below with hopperFields_[i],
        // since build filled both by walking those tables in order.
        result.*SingleRows[i].member = parseTenths(singleFields_[i]->text());
    }
    for (std::size_t i = 0; i < hopperFields_.size(); ++i) {
        std::vector<std::int64_t>& values = result.*HopperRows[i].member;
        // Appends one value per hopper column, HopperCount for each row, whatever length the
        // record the form was built from had.
        for (const InputField* field : hopperFields_[i])
            values.push_back(parseTenths(field->text()));
    }
    for (std::size_t i = 0; i < hopperDisabled_.size(); ++i) {
        // The reverse of build: bit i is set for a checked box i, and bits at HopperCount and
        // above in the first record are not carried over.
        if (hopperDisabled_[i]->checked()) result.disabledHoppers |= std::int64_t{1} << i;
    }
    return result;
}

std::vector<InputField*> SettingsForm::numericFields() const {
    std::vector<InputField*> fields = singleFields_;
    for (const auto& row : hopperFields_) fields.insert(fields.end(), row.begin(), row.end());
    return fields;
}

FormContents SettingsForm::contents() const {
    FormContents result;
    // Texts in numericFields() order, single fields first and then each hopper row left to right,
    // the order numericFieldNames names them.
    for (const InputField* field : numericFields()) result.texts.push_back(field->text());
    // The auto-closing mark comes first, then one per hopper, the order restore puts them back in.
    result.marks.push_back(autoClosingDisabled_->checked());
    for (const Checkbox* box : hopperDisabled_) result.marks.push_back(box->checked());
    return result;
}

void SettingsForm::restore(const FormContents& contents) {
    const std::vector<InputField*> fields = numericFields();
    for (std::size_t i = 0; i < fields.size() && i < contents.texts.size(); ++i)
        fields[i]->setText(contents.texts[i]);
    std::vector<Checkbox*> boxes{autoClosingDisabled_};
    boxes.insert(boxes.end(), hopperDisabled_.begin(), hopperDisabled_.end());
    // Stops at the shorter list, so a short contents leaves the remaining boxes as built and extra
    // marks are ignored.
    for (std::size_t i = 0; i < boxes.size() && i < contents.marks.size(); ++i)
        boxes[i]->setChecked(contents.marks[i]);
}

void SettingsForm::focusField(std::size_t field) {
    const std::vector<InputField*> fields = numericFields();
    if (field >= fields.size()) return;
    // Every numeric field was pushed into focusCycle_ in build, so find lands on it and the next
    // Tab goes on from this field.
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
