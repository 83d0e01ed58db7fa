// The settings form: built from a settings record, run, and read back into a new one.
#include "app/settings_form.hpp"

#include <array>

#include "app/panic.hpp"
#include "tui/widgets/box.hpp"
#include "tui/widgets/button.hpp"
#include "tui/widgets/checkbox.hpp"

namespace mixer {
namespace {

using tui::Button;
using tui::Checkbox;
using tui::Color;
using tui::InputField;
using tui::KeyEvent;

constexpr int ShortFieldWidth = 6;
constexpr int HopperFieldWidth = 7;

const Button::Colors GreenButton{Color::rgb(0, 128, 0), Color::rgb(0, 255, 0),
                                 Color::rgb(255, 255, 255), Color::rgb(255, 255, 255)};
const Button::Colors RedButton{Color::rgb(128, 0, 0), Color::rgb(255, 0, 0),
                               Color::rgb(255, 255, 255), Color::rgb(255, 255, 255)};

InputField& makeNumericField(tui::Screen& screen, int width) {
    InputField& field = screen.make<InputField>(width);
    field.setAcceptRule(FloatTextRule{});  // acceptFloatText, checked as the text grows
    return field;
}

// Fills a row's fields from the first entries of `values`; fields without an entry stay empty.
void fillRow(const std::vector<InputField*>& fields, const std::vector<std::int64_t>& values) {
    for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
        fields[i]->setText(formatTenths(values[i]));
    }
}

std::vector<std::int64_t> readRow(const std::vector<InputField*>& fields) {
    std::vector<std::int64_t> values;
    for (const InputField* field : fields) values.push_back(parseTenths(field->text()));
    return values;
}

}  // namespace

tui::Label& makeLabel(tui::Screen& screen, std::string text) {
    return screen.make<tui::Label>(std::move(text), tui::colors::White, tui::colors::Black);
}

std::vector<InputField*> addInputRow(tui::Screen& screen, tui::Grid& grid, int row) {
    std::vector<InputField*> fields;
    for (int column = 1; column <= HopperCount; ++column) {
        InputField& field = makeNumericField(screen, HopperFieldWidth);
        grid.add(field, row, column);
        fields.push_back(&field);
    }
    return fields;
}

std::pair<FormChoice, Settings> showForm(const Settings& settings, tui::TerminalFactory factory) {
    tui::Screen screen(std::move(factory));
    screen.enableMouse(true);

    tui::Grid& grid = screen.make<tui::Grid>();
    grid.setColumns({0, 7, 7, 7, 7, 7, 7});
    grid.setLines(true);

    grid.add(makeLabel(screen, "Mixer auto closing disabled"), 0, 0);
    Checkbox& autoClosingDisabled = screen.make<Checkbox>();
    autoClosingDisabled.setChecked(settings.autoClosing == 0);
    grid.add(autoClosingDisabled, 0, 1);

    grid.add(makeLabel(screen, "Measure time, s"), 1, 0);
    InputField& measureTime = makeNumericField(screen, ShortFieldWidth);
    measureTime.setText(formatTenths(settings.measureTime));
    grid.add(measureTime, 1, 1);

    grid.add(makeLabel(screen, "Load timeout, s"), 2, 0);
    InputField& loadTimeout = makeNumericField(screen, ShortFieldWidth);
    loadTimeout.setText(formatTenths(settings.loadTimeout));
    grid.add(loadTimeout, 2, 1);

    for (int hopper = 1; hopper <= HopperCount; ++hopper) {
        grid.add(makeLabel(screen, "Hopper" + std::to_string(hopper)), 4, hopper);
    }

    grid.add(makeLabel(screen, "Stage 2 threshold, kg"), 5, 0);
    std::vector<InputField*> stage2Threshold = addInputRow(screen, grid, 5);
    fillRow(stage2Threshold, settings.stage2Threshold);

    grid.add(makeLabel(screen, "Stage 2 impulse, s"), 6, 0);
    std::vector<InputField*> stage2Impulse = addInputRow(screen, grid, 6);
    fillRow(stage2Impulse, settings.stage2Impulse);

    grid.add(makeLabel(screen, "Stage 3 threshold, kg"), 7, 0);
    std::vector<InputField*> stage3Threshold = addInputRow(screen, grid, 7);
    fillRow(stage3Threshold, settings.stage3Threshold);

    grid.add(makeLabel(screen, "Stage 3 impulse, s"), 8, 0);
    std::vector<InputField*> stage3Impulse = addInputRow(screen, grid, 8);
    fillRow(stage3Impulse, settings.stage3Impulse);

    grid.add(makeLabel(screen, "Hopper disabled"), 9, 0);
    std::array<Checkbox*, HopperCount> hopperDisabled{};
    for (int i = 0; i < HopperCount; ++i) {
        Checkbox& box = screen.make<Checkbox>();
        box.setChecked(((settings.disabledHoppers >> i) & 1) != 0);
        grid.add(box, 9, i + 1);
        hopperDisabled[static_cast<std::size_t>(i)] = &box;
    }

    FormChoice choice = ChoiceQuit;
    auto closeWith = [&](FormChoice c) {
        return [&screen, &choice, c] {
            choice = c;
            screen.stop();
        };
    };
    Button& factoryDefaults = screen.make<Button>("Set factory defaults");
    factoryDefaults.setColors(GreenButton);
    factoryDefaults.setSelectedAction(closeWith(ChoiceFactoryDefaults));
    grid.add(factoryDefaults, 10, 0);
    Button& apply = screen.make<Button>("Apply");
    apply.setColors(GreenButton);
    apply.setSelectedAction(closeWith(ChoiceApply));
    grid.add(apply, 10, 3, 1, 2);
    Button& quit = screen.make<Button>("Quit");
    quit.setColors(RedButton);
    quit.setSelectedAction(closeWith(ChoiceQuit));
    grid.add(quit, 10, 5, 1, 2, true);

    tui::Box& box = screen.make<tui::Box>(grid);
    box.setRect({0, 0, 80, 25});
    box.setBorder(true);
    box.setTitle("Settings");

    // The focus cycle, in the order Tab walks it.
    std::vector<tui::Widget*> focusList{&autoClosingDisabled, &measureTime, &loadTimeout};
    for (const auto* row : {&stage2Threshold, &stage2Impulse, &stage3Threshold, &stage3Impulse}) {
        focusList.insert(focusList.end(), row->begin(), row->end());
    }
    focusList.insert(focusList.end(), hopperDisabled.begin(), hopperDisabled.end());
    focusList.insert(focusList.end(), {&factoryDefaults, &apply, &quit});
    int focusIndex = 0;

    auto captureKeys = [&](const KeyEvent& key) -> std::optional<KeyEvent> {
        const std::string name = tui::keyName(key);
        const int count = static_cast<int>(focusList.size());
        if (name == "Tab") {
            focusIndex = (focusIndex + 1) % count;
            screen.setFocus(focusList[static_cast<std::size_t>(focusIndex)]);
            return std::nullopt;
        }
        if (name == "Backtab") {
            focusIndex = (focusIndex == 0 ? count : focusIndex) - 1;
            screen.setFocus(focusList[static_cast<std::size_t>(focusIndex)]);
            return std::nullopt;
        }
        if (key.character() == U'q' || key.character() == U'Q') screen.stop();
        return key;
    };

    screen.setRoot(box);
    screen.setFocus(focusList[0]);
    screen.setInputCapture(captureKeys);
    if (std::optional<std::string> error = screen.run()) panic(*error);

    Settings result;
    result.autoClosing = autoClosingDisabled.checked() ? 0 : 1;
    result.measureTime = parseTenths(measureTime.text());
    result.loadTimeout = parseTenths(loadTimeout.text());
    for (int i = 0; i < HopperCount; ++i) {
        if (hopperDisabled[static_cast<std::size_t>(i)]->checked()) {
            result.disabledHoppers |= std::int64_t{1} << i;
        }
    }
    result.stage2Threshold = readRow(stage2Threshold);
    result.stage2Impulse = readRow(stage2Impulse);
    result.stage3Threshold = readRow(stage3Threshold);
    result.stage3Impulse = readRow(stage3Impulse);
    return {choice, result};
}

}  // namespace mixer
