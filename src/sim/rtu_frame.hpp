// Modbus RTU framing on the simulator's side: how long a request frame is, its CRC, and the
// answer frame around a PDU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/controller.hpp"

namespace mixer::sim {

// CRC-16 of Modbus: reflected polynomial 0xA001, starting at 0xFFFF; sent low byte first.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length);

// The length of the request frame that begins with `frame`, as far as its bytes so far tell:
// more than `frame.size()` while incomplete, and the whole length once the function code (and
// for writes of several values, the byte count) has arrived.
std::size_t requestLength(const std::vector<std::uint8_t>& frame);

// Whether the last two bytes of `frame` are the CRC of the rest.
bool checksumMatches(const std::vector<std::uint8_t>& frame);

// The answer frame: the unit, the PDU and its CRC, damaged on purpose when `damageCrc`.
std::vector<std::uint8_t> answerFrame(int unit, const Pdu& pdu, bool damageCrc);

}  // namespace mixer::sim
