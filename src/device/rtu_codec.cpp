// RTU frames for the transports that frame requests themselves (RTU over TCP) or need to know
// what an echo of theirs looks like (the serial line): each answer checked as libmodbus checks
// one, so that a fault reads the same whatever carried it.
#include "device/rtu_codec.hpp"

#include <algorithm>

namespace mixer::device {
namespace {

constexpr std::uint8_t ReadHolding = 3;
constexpr std::uint8_t WriteMultiple = 16;
constexpr std::uint8_t ExceptionBit = 0x80;
constexpr std::size_t CrcLength = 2;
constexpr std::size_t ExceptionLength = 5;    // unit, function | 0x80, code, CRC
constexpr std::size_t WriteAnswerLength = 8;  // unit, function, address, count, CRC
constexpr int MostExceptionCode = 11;         // gateway target failed to respond

void putWord(RtuFrame& frame, int word) {
    frame.push_back(static_cast<std::uint8_t>((word >> 8) & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

int wordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] << 8 | bytes[at + 1];
}

void putCrc(RtuFrame& frame) {
    const std::uint16_t crc = rtuCrc(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

RtuFrame head(int unit, std::uint8_t function, int address, int count) {
    RtuFrame frame{static_cast<std::uint8_t>(unit), function};
    putWord(frame, address);
    putWord(frame, count);
    return frame;
}

}  // namespace

std::uint16_t rtuCrc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

RtuFrame readRequestFrame(int unit, int address, int count) {
    RtuFrame frame = head(unit, ReadHolding, address, count);
    putCrc(frame);
    return frame;
}

RtuFrame writeRequestFrame(int unit, int address, std::span<const std::uint16_t> values) {
    RtuFrame frame = head(unit, WriteMultiple, address, static_cast<int>(values.size()));
    frame.push_back(static_cast<std::uint8_t>(values.size() * 2));
    for (const std::uint16_t value : values) putWord(frame, value);
    putCrc(frame);
    return frame;
}

std::size_t answerLength(std::span<const std::uint8_t> request,
                         std::span<const std::uint8_t> head) {
    if (head.size() < 2) return 0;
    const std::uint8_t function = head[1];
    if (function == (request[1] | ExceptionBit)) return ExceptionLength;
    if (function != request[1]) return head.size();
    if (function == WriteMultiple) return WriteAnswerLength;
    if (head.size() < 3) return 0;
    return 3 + head[2] + CrcLength;
}

LineStatus checkAnswer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame,
                       std::span<std::uint16_t> into) {
    // Bytes past the frame would pass the CRC when zero: its length is checked first.
    if (frame.size() < ExceptionLength || answerLength(request, frame) != frame.size())
        return {LineFault::WrongLength};
    const std::size_t body = frame.size() - CrcLength;
    const std::uint16_t crc = rtuCrc(frame.first(body));
    if (frame[body] != (crc & 0xFF) || frame[body + 1] != crc >> 8) return {LineFault::BadCrc};
    if (frame[0] != request[0]) return {LineFault::OtherUnit};
    if (frame[1] == (request[1] | ExceptionBit)) {
        const int code = frame[2];
        if (code < 1 || code > MostExceptionCode) return {LineFault::BadExceptionCode};
        return {LineFault::Exception, code};
    }
    if (frame[1] != request[1]) return {LineFault::WrongLength};
    if (request[1] == WriteMultiple) {
        // The answer names the first register and the count the request gave.
        if (!std::equal(frame.begin() + 2, frame.begin() + 6, request.begin() + 2))
            return {LineFault::WrongLength};
        return {};
    }
    const std::size_t count = static_cast<std::size_t>(wordAt(request, 4));
    if (frame[2] != count * 2 || frame.size() != 3 + count * 2 + CrcLength || into.size() < count)
        return {LineFault::WrongLength};
    for (std::size_t i = 0; i < count; ++i)
        into[i] = static_cast<std::uint16_t>(wordAt(frame, 3 + 2 * i));
    return {};
}

bool mayBeEcho(std::span<const std::uint8_t> request, std::span<const std::uint8_t> heard) {
    const std::size_t compared = std::min(request.size(), heard.size());
    return std::equal(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(compared),
                      request.begin());
}

std::span<const std::uint8_t> echoLeftAfterAnswer(std::span<const std::uint8_t> request) {
    const std::size_t taken = answerLength(request, request);
    if (taken == 0 || taken >= request.size()) return {};
    return request.subspan(taken);
}

}  // namespace mixer::device
