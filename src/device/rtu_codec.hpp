// Modbus RTU frames on the program's side: the requests of functions 3 and 16 with their CRC,
// how long an answer is from its first bytes, what a whole answer says, and an adapter's echo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/transport.hpp"

namespace mixer::device {

using RtuFrame = std::vector<std::uint8_t>;

// The largest RTU frame: unit, function, 252 bytes of data, CRC.
inline constexpr std::size_t RtuMaxFrame = 256;

// CRC-16 of Modbus: reflected polynomial 0xA001 from 0xFFFF; it goes low byte first.
std::uint16_t rtuCrc(std::span<const std::uint8_t> bytes);

// Read Holding Registers: `count` registers from `address` of `unit`.
RtuFrame readRequestFrame(int unit, int address, int count);
// Write Multiple Registers: `values` from `address` of `unit`.
RtuFrame writeRequestFrame(int unit, int address, std::span<const std::uint16_t> values);

// The length of the answer to `request` that begins with `head`, as an RTU master reads it from
// the function code and the byte count: 0 while too few bytes have come to tell. For a function
// the request did not ask, the bytes that came are all the frame there is.
std::size_t answerLength(std::span<const std::uint8_t> request, std::span<const std::uint8_t> head);

// What the whole answer `frame` to `request` says: CRC, unit, function, exception, and the
// count and addresses it echoes; a read's registers go to `into`.
LineStatus checkAnswer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame,
                       std::span<std::uint16_t> into);

// Whether `heard` could still turn out to be `request` coming back: it holds the request's
// first bytes, as many as it has.
bool mayBeEcho(std::span<const std::uint8_t> request, std::span<const std::uint8_t> heard);

// The part of an echoed `request` that is still to come once a master has taken its first
// bytes for an answer (as long as answerLength() makes that): empty when it took all of it.
std::span<const std::uint8_t> echoLeftAfterAnswer(std::span<const std::uint8_t> request);

}  // namespace mixer::device
