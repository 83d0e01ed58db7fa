// The one table of the record's fields: each row's words on the form, where its values sit in the
// record and what kind they are; the form, the register map, printed lines and files all read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "settings/settings.hpp"

namespace mixer {

// What a field holds and how the form shows it.
enum class FieldKind : std::uint8_t {
    Tenths,  // a numeric field: a whole count of tenths
    Flag,    // a checkbox: "yes" when checked, "no" otherwise
};

// Where the values of a row sit in the record.
enum class FieldPlace : std::uint8_t {
    Value,            // `value` holds the count of tenths
    PerHopper,        // entry h of `perHopper` holds hopper h + 1's tenths
    CheckedWhenZero,  // one flag, checked exactly when `value` is 0 (auto closing "disabled")
    BitPerHopper,     // bit h of `value` is hopper h + 1's flag
};

// A row of the form: one field, or one field per hopper under the column headings.
struct FieldRow {
    std::string_view label;
    FieldKind kind;
    FieldPlace place;
    std::int64_t Settings::*value = nullptr;
    std::vector<std::int64_t> Settings::*perHopper = nullptr;

    constexpr bool hasHopperColumns() const {
        return place == FieldPlace::PerHopper || place == FieldPlace::BitPerHopper;
    }
};

// The rows in the form's order, which is also the order of printed lines and settings files.
inline constexpr std::array<FieldRow, 8> FieldRows{{
    {"Mixer auto closing disabled", FieldKind::Flag, FieldPlace::CheckedWhenZero,
     &Settings::autoClosing},
    {"Measure time, s", FieldKind::Tenths, FieldPlace::Value, &Settings::measureTime},
    {"Load timeout, s", FieldKind::Tenths, FieldPlace::Value, &Settings::loadTimeout},
    {"Stage 2 threshold, kg", FieldKind::Tenths, FieldPlace::PerHopper, nullptr,
     &Settings::stage2Threshold},
    {"Stage 2 impulse, s", FieldKind::Tenths, FieldPlace::PerHopper, nullptr,
     &Settings::stage2Impulse},
    {"Stage 3 threshold, kg", FieldKind::Tenths, FieldPlace::PerHopper, nullptr,
     &Settings::stage3Threshold},
    {"Stage 3 impulse, s", FieldKind::Tenths, FieldPlace::PerHopper, nullptr,
     &Settings::stage3Impulse},
    {"Hopper disabled", FieldKind::Flag, FieldPlace::BitPerHopper, &Settings::disabledHoppers},
}};

// The column headings over the hopper rows.
inline constexpr std::array<std::string_view, HopperCount> HopperHeadings{
    "Hopper1", "Hopper2", "Hopper3", "Hopper4", "Hopper5", "Hopper6"};

// The rows of one kind, with or without hopper columns, in the form's order (the form lays out
// each group of rows in a place of its own).
template <FieldKind Kind, bool HopperColumns>
constexpr auto fieldRowsOf() {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (const FieldRow& row : FieldRows)
            n += row.kind == Kind && row.hasHopperColumns() == HopperColumns;
        return n;
    }();
    std::array<FieldRow, count> rows{};
    std::size_t next = 0;
    for (const FieldRow& row : FieldRows) {
        if (row.kind == Kind && row.hasHopperColumns() == HopperColumns) rows[next++] = row;
    }
    return rows;
}

// One value or flag of the record: a row, and for hopper rows the hopper (0-based).
struct Field {
    const FieldRow* row;
    int hopper;        // -1 in a row of one field
    std::string name;  // the words of lines and files: the label, then ", " and the heading

    FieldKind kind() const { return row->kind; }
    std::string_view heading() const;  // empty in a row of one field

    // Whether the record holds this field's value: a list may have fewer entries than hoppers.
    bool isHeld(const Settings& settings) const;
    // A missing list entry reads 0; setting one fills the list with 0 up to it.
    std::int64_t tenths(const Settings& settings) const;
    void setTenths(Settings& settings, std::int64_t tenths) const;
    // As the form's checkbox shows it.
    bool checked(const Settings& settings) const;
    void setChecked(Settings& settings, bool checked) const;
    // The value as the form shows it: formatTenths, or "yes" and "no".
    std::string text(const Settings& settings) const;
};

// Every field, in the form's order: 33 for six hoppers.
const std::vector<Field>& settingsFields();
inline constexpr std::size_t FieldCount = [] {
    std::size_t n = 0;
    for (const FieldRow& row : FieldRows) n += row.hasHopperColumns() ? HopperCount : 1;
    return n;
}();

// The range of a value on the controller (a 32-bit register pair), in tenths.
inline constexpr std::int64_t LeastTenths = -2147483648LL;
inline constexpr std::int64_t GreatestTenths = 2147483647LL;

// Text from outside (a file, a field) in quotes for a message, as plain printable ASCII whatever
// bytes it holds, and cut short after 60 bytes: a message must not carry a terminal's control
// sequences or a whole binary file.
std::string quotedText(std::string_view text);

// "-214748364.8 to 214748364.7"
std::string controllerRangeText();

// The first value, in the form's order, outside the controller's range, named in the form's
// words: "Stage 2 threshold, kg, Hopper3: 300000000.0 does not fit the controller's range
// (-214748364.8 to 214748364.7)"; empty when every value fits.
Error checkControllerRange(const Settings& settings);
// The message above for any value text: "<name>: <text> does not fit the controller's range (...)".
std::string outOfRangeMessage(std::string_view name, std::string_view valueText);

// A numeric field's text as the user typed it, where it reads as no number:
// {"Measure time, s", "1e"}.
struct TypedText {
    std::string field;
    std::string text;
    bool operator==(const TypedText&) const = default;
};

// One line for every field, in the form's words and order: "Mixer auto closing disabled: no",
// "Measure time, s: 3.5", "Stage 2 threshold, kg, Hopper3: 5.5", "Hopper disabled, Hopper6: yes".
// The fields of `typed` are shown as typed ("Measure time, s: 1e") instead of the value the
// record holds for them, so that a text that reads as no number is kept as it is and never
// passes for 0.0.
std::vector<std::string> fieldLines(const Settings& settings,
                                    const std::vector<TypedText>& typed = {});

}  // namespace mixer
