// The simulator's own account of the controller's holding registers, written from the register
// map document rather than taken from the program's codec, and the --set grammar that fills them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mixer::sim {

inline constexpr int BlockSize = 56;     // wire addresses 0..55
inline constexpr int FirstWritable = 2;  // registers 0 and 1 name the map and are read-only
inline constexpr int Hoppers = 6;

using Block = std::array<std::uint16_t, BlockSize>;

// The factory defaults as the map document lists them, map identifier and version included.
Block factoryBlock();

// Applies one assignment ("measure-time=3.5", "hopper-disabled.6=yes", "reg.3=0x0140") to
// `block`; the fault says what is wrong with it ("unknown field").
Error applySetting(Block& block, std::string_view assignment);

// A whole number in decimal or, after 0x, hexadecimal, within [least, most]; false otherwise.
bool readInteger(std::string_view text, long least, long most, long& value);

}  // namespace mixer::sim
