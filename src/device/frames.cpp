// The Modbus frame codec of the session: requests built, answers measured and judged against
// the request they answer, every word big-endian as Modbus sends it.
#include "device/frames.hpp"

namespace mixer::device {
namespace {

// Writes the low 16 bits high byte first: 0x012C becomes 0x01, 0x2C.
void putWord(Bytes& bytes, unsigned word) {
    bytes.push_back(static_cast<std::uint8_t>((word >> 8) & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

// Reads bytes `at` and `at + 1` as one big-endian word; callers keep `at + 1` inside the span.
unsigned wordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (unsigned{bytes[at]} << 8) | bytes[at + 1];
}

// The answers of the functions whose length the byte after the function code gives.
bool countsBytes(std::uint8_t function) {
    return function >= 1 && function <= 4;
}

// The answers that echo an address and a count or value: fixed length.
bool echoes(std::uint8_t function) {
    return function == 5 || function == 6 || function == 15 || function == 16;
}

}  // namespace

Request readRequest(int unit, int address, int count) {
    // The PDU is the function code, then address and count as words: address 0, count 10 gives 03
    // 00 00 00 0A.
    Request request{unit, ReadHoldingRegisters, address, count, {ReadHoldingRegisters}};
    putWord(request.pdu, static_cast<unsigned>(address));
    putWord(request.pdu, static_cast<unsigned>(count));
    return request;
}

Request writeRequest(int unit, int address, std::span<const std::uint16_t> values) {
    const int count = static_cast<int>(values.size());
    Request request{unit, WriteMultipleRegisters, address, count, {WriteMultipleRegisters}};
    putWord(request.pdu, static_cast<unsigned>(address));
    putWord(request.pdu, static_cast<unsigned>(count));
    // The byte count follows the count: three values give 6, then the six data bytes.
    request.pdu.push_back(static_cast<std::uint8_t>(2 * values.size()));
    for (const std::uint16_t value : values) putWord(request.pdu, value);
    return request;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        // Each byte is XORed in, then eight shifts fold in 0xA001 whenever the bit shifted out is
        // 1.
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

Bytes rtuFrame(int unit, std::span<const std::uint8_t> pdu) {
    Bytes frame{static_cast<std::uint8_t>(unit)};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const std::uint16_t crc = crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

bool rtuCrcMatches(std::span<const std::uint8_t> frame) {
    // A frame needs a unit byte before its CRC; the sent CRC, low byte first, must equal the CRC
    // of the bytes before it.
    if (frame.size() < 1 + RtuCrcLength) return false;
    const std::size_t body = frame.size() - RtuCrcLength;
    const unsigned sent = frame[body] | (unsigned{frame[body + 1]} << 8);
    return crc16(frame.first(body)) == sent;
}

std::size_t rtuAnswerLength(std::span<const std::uint8_t> head) {
    if (head.size() < 2) return NeedMore;
    const std::uint8_t function = head[1];
    // An exception is unit, function and code: 5 bytes with the CRC; an echo is unit, function and
    // two words: 8 bytes.
    if ((function & ExceptionFlag) != 0) return 3 + RtuCrcLength;
    if (echoes(function)) return 6 + RtuCrcLength;
    if (!countsBytes(function)) return UnknownLength;
    if (head.size() < 3) return NeedMore;
    // A counted answer is unit, function, count and the data: a byte count of 20 makes 25 bytes.
    return 3 + std::size_t{head[2]} + RtuCrcLength;
}

Bytes tcpFrame(const Request& request, std::uint16_t transaction) {
    Bytes frame;
    putWord(frame, transaction);
    putWord(frame, 0);  // the Modbus protocol
    // The length counts the unit and the PDU: a 5-byte read PDU gives 6, a 12-byte frame in all.
    putWord(frame, static_cast<unsigned>(request.pdu.size() + 1));
    frame.push_back(static_cast<std::uint8_t>(request.unit));
    frame.insert(frame.end(), request.pdu.begin(), request.pdu.end());
    return frame;
}

TcpHeader tcpHeader(std::span<const std::uint8_t, TcpHeaderLength> head) {
    return {static_cast<std::uint16_t>(wordAt(head, 0)),
            static_cast<std::uint16_t>(wordAt(head, 2)),
            static_cast<std::uint16_t>(wordAt(head, 4)), head[6]};
}

bool tcpLengthPossible(const TcpHeader& header) {
    // The smallest frame is a unit and a function code, length 2; the largest a unit and a full
    // 253-byte PDU, 254.
    return header.length >= 2 && header.length <= 1 + MaxPduLength;
}

LineStatus judgeAnswer(const Request& request, std::span<const std::uint8_t> pdu,
                       std::span<std::uint16_t> into) {
    if (pdu.empty()) return {LineFault::WrongLength};
    if (pdu[0] == (request.function | ExceptionFlag)) {
        // A refusal carries the request's function code with 0x80 set (0x83 for a read) and one
        // code byte; code 0 names no exception.
        if (pdu.size() != 2) return {LineFault::WrongLength};
        if (pdu[1] == 0) return {LineFault::BadExceptionCode};
        return {LineFault::Exception, pdu[1]};
    }
    if (pdu[0] != request.function) return {LineFault::Mismatched};
    if (request.function == ReadHoldingRegisters) {
        const std::size_t expected = 2 * static_cast<std::size_t>(request.count);
        // A read of 10 registers must answer with function, byte count 20 and 20 data bytes: 22 in
        // all.
        if (pdu.size() < 2 || pdu[1] != expected || pdu.size() != 2 + expected)
            return {LineFault::WrongLength};
        for (std::size_t i = 0; i < into.size() && 2 + 2 * i + 1 < pdu.size(); ++i)
            into[i] = static_cast<std::uint16_t>(wordAt(pdu, 2 + 2 * i));
        return {};
    }
    // Otherwise the answer must echo function, address and count: 5 bytes.
    if (pdu.size() != 5) return {LineFault::WrongLength};
    if (wordAt(pdu, 1) != static_cast<unsigned>(request.address) ||
        wordAt(pdu, 3) != static_cast<unsigned>(request.count))
        return {LineFault::Mismatched};
    return {};
}

}  // namespace mixer::device
