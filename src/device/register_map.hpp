// The mixer controller's register map: the settings record as holding registers, and back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "settings/settings.hpp"

namespace mixer::device {

inline constexpr std::uint16_t MapIdentifier = 0x4D58;  // register 0
inline constexpr std::uint16_t MapVersion = 1;          // register 1
inline constexpr int RegisterCount = 56;                // wire addresses 0..55, read at once
inline constexpr int FirstWritten = 2;                  // a write covers addresses 2..55

// Holding registers at wire addresses 0..55, each as the 16-bit word on the wire.
using Registers = std::array<std::uint16_t, RegisterCount>;

// The record the registers hold (six entries a list, autoClosing 0 or 1), or why they are not
// this map's: "register 0 holds 0x1234, expected 0x4D58", "register 1 holds 2, expected 1",
// "register 3 holds 0x0140: bits above hopper 6 are set".
Result<Settings> decodeRegisters(const Registers& registers);

// The registers for `settings`, identifier and version included, or the first value (in the
// form's order) that does not fit 32 bits, named in the form's words with the range:
// "Stage 2 threshold, kg, Hopper3: 300000000.0 does not fit the controller's range
// (-214748364.8 to 214748364.7)". Lists shorter than six entries count as 0 where missing.
Result<Registers> encodeRegisters(const Settings& settings);

// One line for every value and flag, in the form's words and order:
// "Mixer auto closing disabled: no", "Measure time, s: 3.5",
// "Stage 2 threshold, kg, Hopper3: 5.5", "Hopper disabled, Hopper6: yes".
std::vector<std::string> describeSettings(const Settings& settings);

// A field whose registers differ between two blocks, in the form's words and text:
// {"Measure time, s", "3.5", "4.0"}; flags read "yes" and "no".
struct FieldChange {
    std::string field;
    std::string before;
    std::string after;
    bool operator==(const FieldChange&) const = default;
};

// Whether `held` holds what `expected` does, by the one rule for a read-back and for the read
// just before a write: every register alike, but the auto-closing register alike as 0 or not 0
// (a unit may keep 5 for the 1 written, and that is no change).
bool holdsSame(const Registers& expected, const Registers& held);

// Every field, in the form's order, whose registers differ between `before` and `after`
// (registers 0 and 1 are no field; an auto-closing register is compared as 0 or not 0).
std::vector<FieldChange> compareRegisters(const Registers& before, const Registers& after);

}  // namespace mixer::device
