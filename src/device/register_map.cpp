// The register map codec: each row's wire address, the 32-bit word order and the range rule; the
// words of faults, change lists and the lines printed when a write did not happen come from the
// table of fields.
#include "device/register_map.hpp"

#include <cstdio>
#include <utility>

#include "settings/fields.hpp"

namespace mixer::device {

namespace {

constexpr int AutoClosingRegister = 2;
constexpr int DisabledHoppersRegister = 3;
constexpr std::uint16_t HopperBits = (1u << HopperCount) - 1;

// Where each row of the table of fields sits on the wire: a value's high word (in a hopper row
// the first hopper's, the others following two by two), or a flag's register.
struct RowAddress {
    std::int64_t Settings::*value;
    std::vector<std::int64_t> Settings::*perHopper;
    int address;
};
constexpr RowAddress Addresses[] = {
    {&Settings::autoClosing, nullptr, AutoClosingRegister},
    {&Settings::disabledHoppers, nullptr, DisabledHoppersRegister},
    {&Settings::measureTime, nullptr, 4},
    {&Settings::loadTimeout, nullptr, 6},
    {nullptr, &Settings::stage2Threshold, 8},
    {nullptr, &Settings::stage2Impulse, 20},
    {nullptr, &Settings::stage3Threshold, 32},
    {nullptr, &Settings::stage3Impulse, 44},
};

constexpr const RowAddress* addressOf(const FieldRow& row) {
    for (const RowAddress& entry : Addresses) {
        if (entry.value == row.value && entry.perHopper == row.perHopper) return &entry;
    }
    return nullptr;
}
static_assert(
    [] {
        for (const FieldRow& row : FieldRows) {
            if (addressOf(row) == nullptr) return false;
        }
        return true;
    }(),
    "every row of the table of fields has its registers");

int addressOf(const Field& field) {
    return addressOf(*field.row)->address + (field.hopper < 0 ? 0 : 2 * field.hopper);
}

// A 32-bit value of the record: where its high word sits, and the field.
struct ValueField {
    int address;
    const Field* field;
};

// The 26 values in the form's order: the two times, then the four rows of six hoppers.
const std::vector<ValueField>& valueFields() {
    static const std::vector<ValueField> fields = [] {
        std::vector<ValueField> list;
        for (const Field& field : settingsFields()) {
            if (field.kind() == FieldKind::Tenths) list.push_back({addressOf(field), &field});
        }
        return list;
    }();
    return fields;
}

std::int32_t wordsToValue(std::uint16_t high, std::uint16_t low) {
    const std::uint32_t bits = (std::uint32_t{high} << 16) | low;
    // Two's complement by arithmetic: the upper half of the unsigned range is negative.
    return bits <= 0x7FFFFFFFu ? static_cast<std::int32_t>(bits)
                               : static_cast<std::int32_t>(bits - 0x80000000u) - 0x7FFFFFFF - 1;
}

std::int32_t readValue(const Registers& registers, int address) {
    return wordsToValue(registers[static_cast<std::size_t>(address)],
                        registers[static_cast<std::size_t>(address) + 1]);
}

void writeValue(Registers& registers, int address, std::int32_t value) {
    const std::uint32_t bits = static_cast<std::uint32_t>(value);  // modulo 2^32, well defined
    registers[static_cast<std::size_t>(address)] = static_cast<std::uint16_t>(bits >> 16);
    registers[static_cast<std::size_t>(address) + 1] = static_cast<std::uint16_t>(bits & 0xFFFFu);
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The fields the registers hold, unchecked: the auto-closing register as 0 or 1, every bit of
// the hopper register.
Settings readFields(const Registers& registers) {
    Settings settings;
    settings.autoClosing = registers[AutoClosingRegister] != 0 ? 1 : 0;
    settings.disabledHoppers = registers[DisabledHoppersRegister];
    for (const ValueField& value : valueFields()) {
        value.field->setTenths(settings, readValue(registers, value.address));
    }
    return settings;
}

}  // namespace

Result<Settings> decodeRegisters(const Registers& registers) {
    if (registers[0] != MapIdentifier) {
        return Error::fault("register 0 holds " + hex4(registers[0]) + ", expected " +
                            hex4(MapIdentifier));
    }
    if (registers[1] != MapVersion) {
        return Error::fault("register 1 holds " + std::to_string(registers[1]) + ", expected " +
                            std::to_string(MapVersion));
    }
    const std::uint16_t disabled = registers[DisabledHoppersRegister];
    if ((disabled & ~HopperBits) != 0) {
        return Error::fault("register 3 holds " + hex4(disabled) + ": bits above hopper " +
                            std::to_string(HopperCount) + " are set");
    }
    return readFields(registers);
}

Result<Registers> encodeRegisters(const Settings& settings) {
    Registers registers{};
    registers[0] = MapIdentifier;
    registers[1] = MapVersion;
    registers[AutoClosingRegister] = settings.autoClosing != 0 ? 1 : 0;
    // Bits above the last hopper belong to no checkbox; the form drops them as well.
    registers[DisabledHoppersRegister] = static_cast<std::uint16_t>(
        static_cast<std::uint64_t>(settings.disabledHoppers) & HopperBits);
    if (Error range = checkControllerRange(settings); !range.empty()) return range;
    for (const ValueField& value : valueFields()) {
        writeValue(registers, value.address,
                   static_cast<std::int32_t>(value.field->tenths(settings)));
    }
    return registers;
}

std::vector<std::string> describeSettings(const Settings& settings) {
    return fieldLines(settings);
}

bool holdsSame(const Registers& expected, const Registers& held) {
    for (int i = 0; i < RegisterCount; ++i) {
        const bool same = i == AutoClosingRegister ? (expected[i] != 0) == (held[i] != 0)
                                                   : expected[i] == held[i];
        if (!same) return false;
    }
    return true;
}

std::vector<FieldChange> compareRegisters(const Registers& before, const Registers& after) {
    const Settings was = readFields(before);
    const Settings is = readFields(after);
    std::vector<FieldChange> changes;
    for (const Field& field : settingsFields()) {
        std::string textBefore = field.text(was);
        std::string textAfter = field.text(is);
        if (textBefore != textAfter)
            changes.push_back({field.name, std::move(textBefore), std::move(textAfter)});
    }
    return changes;
}

}  // namespace mixer::device
