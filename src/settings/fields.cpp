// The fields of the record expanded from the table of rows, and how each one reads and writes its
// place in the record.
#include "settings/fields.hpp"

#include "base/printable_text.hpp"


namespace mixer {

// A hopper field indexes HopperHeadings by its 0-based hopper; a row of one field has hopper -1
// and gets an empty view.
std::string_view Field::heading() const {
    return hopper < 0 ? std::string_view{} : HopperHeadings[static_cast<std::size_t>(hopper)];
}

// A row whose value sits in one member is always held. A hopper field is held only when its list
// reaches its entry: hopper 4 needs at least 5 entries.
bool Field::isHeld(const Settings& settings) const {
    if (row->place != FieldPlace::PerHopper) return true;
    return static_cast<std::size_t>(hopper) < (settings.*row->perHopper).size();
}

// Only Value and PerHopper rows read here. A list shorter than hopper + 1 reads 0 and is left as
// it is.
std::int64_t Field::tenths(const Settings& settings) const {
    if (row->place == FieldPlace::Value) return settings.*row->value;
    const std::vector<std::int64_t>& list = settings.*row->perHopper;
    const std::size_t entry = static_cast<std::size_t>(hopper);
    return entry < list.size() ? list[entry] : 0;
}

void Field::setTenths(Settings& settings, std::int64_t tenths) const {
    if (row->place == FieldPlace::Value) {
        settings.*row->value = tenths;
        return;
    }
    std::vector<std::int64_t>& list = settings.*row->perHopper;
    const std::size_t entry = static_cast<std::size_t>(hopper);
    // With 2 entries, setting hopper 4 resizes the list to 5, and entries 2 and 3 become 0.
    if (list.size() <= entry) list.resize(entry + 1, 0);
    list[entry] = tenths;
}

// For BitPerHopper, hopper h reads bit h of the value. The cast to unsigned makes the shift
// bitwise even for a negative value. A value of 5 checks hoppers 0 and 2.
bool Field::checked(const Settings& settings) const {
    const std::int64_t value = settings.*row->value;
    if (row->place == FieldPlace::CheckedWhenZero) return value == 0;
    return (static_cast<std::uint64_t>(value) >> hopper & 1u) != 0;
}

void Field::setChecked(Settings& settings, bool checked) const {
    std::int64_t& value = settings.*row->value;
    if (row->place == FieldPlace::CheckedWhenZero) {
        // Unchecking writes 1, whatever nonzero value the record held before.
        value = checked ? 0 : 1;
        return;
    }
    const std::int64_t bit = std::int64_t{1} << hopper;
    value = checked ? (value | bit) : (value & ~bit);
}

std::string Field::text(const Settings& settings) const {
    if (kind() == FieldKind::Flag) return checked(settings) ? "yes" : "no";
    return formatTenths(tenths(settings));
}

// Built once, on the first call, holding pointers into FieldRows. Each hopper row expands to
// HopperCount fields named like "Stage 2 impulse, s, Hopper1", in hopper order.
const std::vector<Field>& settingsFields() {
    static const std::vector<Field> fields = [] {
        std::vector<Field> list;
        for (const FieldRow& row : FieldRows) {
            if (!row.hasHopperColumns()) {
                list.push_back({&row, -1, std::string(row.label)});
                continue;
            }
            for (int hopper = 0; hopper < HopperCount; ++hopper) {
                list.push_back({&row, hopper,
                                std::string(row.label) + ", " +
                                    std::string(HopperHeadings[static_cast<std::size_t>(hopper)])});
            }
        }
        return list;
    }();
    return fields;
}

std::string quotedText(std::string_view text) {
    constexpr std::size_t Limit = 60;  // bytes of the text shown
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cut comes only when a 61st byte exists, so a text of exactly 60 bytes is shown
        // whole, with no "...".
        if (i == Limit) {
            out += "...";
            break;
        }
        // Printable as any name from outside: no terminal control from a file's bytes.
        if (text[i] == '"')
            out += "\\\"";
        else
            appendPrintable(out, text[i]);
    }
    return out + "\"";
}

std::string controllerRangeText() {
    return formatTenths(LeastTenths) + " to " + formatTenths(GreatestTenths);
}

std::string outOfRangeMessage(std::string_view name, std::string_view valueText) {
    return std::string(name) + ": " + std::string(valueText) +
           " does not fit the controller's range (" + controllerRangeText() + ")";
}

Error checkControllerRange(const Settings& settings) {
    for (const Field& field : settingsFields()) {
        // Flags carry no range; a missing hopper entry reads 0, which fits.
        if (field.kind() != FieldKind::Tenths) continue;
        const std::int64_t value = field.tenths(settings);
        if (value < LeastTenths || value > GreatestTenths)
            return Error::fault(outOfRangeMessage(field.name, formatTenths(value)));
    }
    return {};
}

std::vector<std::string> fieldLines(const Settings& settings, const std::vector<TypedText>& typed) {
    std::vector<std::string> lines;
    lines.reserve(FieldCount);
    for (const Field& field : settingsFields()) {
        std::string value = field.text(settings);
        // When several typed entries name one field, the last one wins, since each match
        // overwrites the value.
        for (const TypedText& entry : typed)
            if (entry.field == field.name) value = entry.text;
        lines.push_back(field.name + ": " + value);
    }
    return lines;
}

}  // namespace mixer
