// The register map codec: each field's wire address, the 32-bit word order, the range rule and
// the form's words for faults, change lists and the lines printed when a write did not happen.
#include "device/register_map.hpp"

#include <cstdio>
#include <limits>

namespace mixer::device {

namespace {

constexpr int AutoClosingRegister = 2;
constexpr int DisabledHoppersRegister = 3;
constexpr std::uint16_t HopperBits = (1u << HopperCount) - 1;

// A 32-bit value of the record: where its high word sits and what the form calls it.
struct ValueField {
    int address;
    std::string name;
};

// The 26 values in the form's order: the two times, then the four rows of six hoppers.
const std::vector<ValueField>& valueFields() {
    static const std::vector<ValueField> fields = [] {
        std::vector<ValueField> list{{4, "Measure time, s"}, {6, "Load timeout, s"}};
        const char* const rows[] = {"Stage 2 threshold, kg", "Stage 2 impulse, s",
                                    "Stage 3 threshold, kg", "Stage 3 impulse, s"};
        int address = 8;
        for (const char* row : rows) {
            for (int hopper = 1; hopper <= HopperCount; ++hopper) {
                list.push_back({address, std::string(row) + ", Hopper" + std::to_string(hopper)});
                address += 2;
            }
        }
        return list;
    }();
    return fields;
}

const char* const AutoClosingName = "Mixer auto closing disabled";

std::string hopperDisabledName(int hopper) {
    return "Hopper disabled, Hopper" + std::to_string(hopper);
}

const char* yesNo(bool flag) {
    return flag ? "yes" : "no";
}

// The record's value for the field at `address`, a missing list entry counting as 0.
std::int64_t valueAt(const Settings& settings, int address) {
    if (address == 4) return settings.measureTime;
    if (address == 6) return settings.loadTimeout;
    const std::vector<std::int64_t>* const rows[] = {
        &settings.stage2Threshold, &settings.stage2Impulse, &settings.stage3Threshold,
        &settings.stage3Impulse};
    const int index = (address - 8) / 2;
    const std::vector<std::int64_t>& row = *rows[index / HopperCount];
    const std::size_t hopper = static_cast<std::size_t>(index % HopperCount);
    return hopper < row.size() ? row[hopper] : 0;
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

    Settings settings;
    settings.autoClosing = registers[AutoClosingRegister] != 0 ? 1 : 0;
    settings.disabledHoppers = disabled;
    settings.measureTime = readValue(registers, 4);
    settings.loadTimeout = readValue(registers, 6);
    std::vector<std::int64_t>* const rows[] = {&settings.stage2Threshold, &settings.stage2Impulse,
                                               &settings.stage3Threshold, &settings.stage3Impulse};
    int address = 8;
    for (std::vector<std::int64_t>* row : rows) {
        for (int hopper = 0; hopper < HopperCount; ++hopper, address += 2) {
            row->push_back(readValue(registers, address));
        }
    }
    return settings;
}

Result<Registers> encodeRegisters(const Settings& settings) {
    Registers registers{};
    registers[0] = MapIdentifier;
    registers[1] = MapVersion;
    registers[AutoClosingRegister] = settings.autoClosing != 0 ? 1 : 0;
    // Bits above the last hopper belong to no checkbox; the form drops them as well.
    registers[DisabledHoppersRegister] = static_cast<std::uint16_t>(
        static_cast<std::uint64_t>(settings.disabledHoppers) & HopperBits);
    for (const ValueField& field : valueFields()) {
        const std::int64_t value = valueAt(settings, field.address);
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
            return Error::fault(field.name + ": " + formatTenths(value) +
                                " does not fit the controller's range (" +
                                formatTenths(std::numeric_limits<std::int32_t>::min()) + " to " +
                                formatTenths(std::numeric_limits<std::int32_t>::max()) + ")");
        }
        writeValue(registers, field.address, static_cast<std::int32_t>(value));
    }
    return registers;
}

std::vector<std::string> describeSettings(const Settings& settings) {
    std::vector<std::string> lines;
    lines.push_back(std::string(AutoClosingName) + ": " + yesNo(settings.autoClosing == 0));
    for (const ValueField& field : valueFields()) {
        lines.push_back(field.name + ": " + formatTenths(valueAt(settings, field.address)));
    }
    for (int hopper = 1; hopper <= HopperCount; ++hopper) {
        const bool disabled =
            (static_cast<std::uint64_t>(settings.disabledHoppers) >> (hopper - 1) & 1u) != 0;
        lines.push_back(hopperDisabledName(hopper) + ": " + yesNo(disabled));
    }
    return lines;
}

std::vector<FieldChange> compareRegisters(const Registers& before, const Registers& after) {
    std::vector<FieldChange> changes;
    const bool closingDisabledBefore = before[AutoClosingRegister] == 0;
    const bool closingDisabledAfter = after[AutoClosingRegister] == 0;
    if (closingDisabledBefore != closingDisabledAfter) {
        changes.push_back(
            {AutoClosingName, yesNo(closingDisabledBefore), yesNo(closingDisabledAfter)});
    }
    for (const ValueField& field : valueFields()) {
        const std::int32_t was = readValue(before, field.address);
        const std::int32_t is = readValue(after, field.address);
        if (was != is) changes.push_back({field.name, formatTenths(was), formatTenths(is)});
    }
    for (int hopper = 1; hopper <= HopperCount; ++hopper) {
        const unsigned bit = 1u << (hopper - 1);
        const bool was = (before[DisabledHoppersRegister] & bit) != 0;
        const bool is = (after[DisabledHoppersRegister] & bit) != 0;
        if (was != is) changes.push_back({hopperDisabledName(hopper), yesNo(was), yesNo(is)});
    }
    return changes;
}

}  // namespace mixer::device
