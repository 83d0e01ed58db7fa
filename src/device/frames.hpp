// Modbus frames as the session sends and takes them: the two requests it makes, the RTU check
// and answer length, the TCP header, and what an answer says to the request it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/transport.hpp"

namespace mixer::device {

inline constexpr std::uint8_t ReadHoldingRegisters = 3;
inline constexpr std::uint8_t WriteMultipleRegisters = 16;
inline constexpr std::uint8_t ExceptionFlag = 0x80;  // set in the function code of a refusal
inline constexpr std::size_t TcpHeaderLength = 7;    // transaction, protocol, length, unit
inline constexpr std::size_t MaxPduLength = 253;
inline constexpr std::size_t RtuCrcLength = 2;

using Bytes = std::vector<std::uint8_t>;

// One request: the unit it goes to, what it asks for (so that an answer can be judged against
// it), and its PDU (function code and data).
struct Request {
    int unit = 0;
    std::uint8_t function = 0;
    int address = 0;
    int count = 0;
    Bytes pdu;
};

Request readRequest(int unit, int address, int count);
Request writeRequest(int unit, int address, std::span<const std::uint16_t> values);

// The RTU check: CRC-16 with the reflected polynomial 0xA001 from 0xFFFF, sent low byte first.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);
// The unit and the PDU with their CRC after them.
Bytes rtuFrame(int unit, std::span<const std::uint8_t> pdu);
bool rtuCrcMatches(std::span<const std::uint8_t> frame);

// How many bytes the RTU answer starting with `head` has, its CRC included: NeedMore while its
// first bytes do not tell yet, UnknownLength for a function code no answer of ours has.
inline constexpr std::size_t NeedMore = 0;
inline constexpr std::size_t UnknownLength = static_cast<std::size_t>(-1);
std::size_t rtuAnswerLength(std::span<const std::uint8_t> head);

struct TcpHeader {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;  // the bytes after the length field: the unit and the PDU
    std::uint8_t unit = 0;
};

// The TCP frame of `request` under `transaction`.
Bytes tcpFrame(const Request& request, std::uint16_t transaction);
TcpHeader tcpHeader(std::span<const std::uint8_t, TcpHeaderLength> head);
// Whether a header's length can be a frame's at all; when not, the stream is out of step.
bool tcpLengthPossible(const TcpHeader& header);

// What the answer `pdu` says to `request`: answered (a read's registers go to `into`, which
// holds `request.count` of them), the unit's exception, or how it is damaged.
LineStatus judgeAnswer(const Request& request, std::span<const std::uint8_t> pdu,
                       std::span<std::uint16_t> into);

}  // namespace mixer::device
