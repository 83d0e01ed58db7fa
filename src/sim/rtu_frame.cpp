// RTU frame lengths follow from the function code, as a unit on a line reads them: the fixed
// size of each request, or for the writes of several values the byte count they carry.
#include "sim/rtu_frame.hpp"

namespace mixer::sim {

namespace {

constexpr std::size_t ChecksumLength = 2;
constexpr std::size_t HeadLength = 2;  // unit and function code

}  // namespace

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

std::size_t requestLength(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < HeadLength) return HeadLength;
    // The fixed part after the function code, and where a byte count of the data sits in it.
    std::size_t fixed = 0;
    std::size_t countAt = 0;
    switch (frame[1]) {
        case 1:  // read coils, discrete inputs, holding and input registers: first and count
        case 2:
        case 3:
        case 4:
        case 5:  // write a single coil or register: address and value
        case 6:
            fixed = 4;
            break;
        case 15:  // write several coils or registers: first, count, byte count
        case 16:
            fixed = 5;
            countAt = HeadLength + 4;
            break;
        case 22:  // mask write: address, and mask, or mask
            fixed = 6;
            break;
        case 23:  // read and write registers: read first and count, write first, count, bytes
            fixed = 9;
            countAt = HeadLength + 8;
            break;
        default:  // a function without data, or one unknown: answered with an exception
            break;
    }
    const std::size_t withoutData = HeadLength + fixed + ChecksumLength;
    if (countAt == 0) return withoutData;
    if (frame.size() <= countAt) return countAt + 1;
    return withoutData + frame[countAt];
}

bool checksumMatches(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < HeadLength + ChecksumLength) return false;
    const std::size_t end = frame.size() - ChecksumLength;
    const std::uint16_t crc = crc16(frame.data(), end);
    return frame[end] == (crc & 0xFF) && frame[end + 1] == crc >> 8;
}

std::vector<std::uint8_t> answerFrame(int unit, const Pdu& pdu, bool damageCrc) {
    std::vector<std::uint8_t> frame;
    frame.reserve(pdu.size() + HeadLength + ChecksumLength);
    frame.push_back(static_cast<std::uint8_t>(unit));
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    std::uint16_t crc = crc16(frame.data(), frame.size());
    if (damageCrc) crc = static_cast<std::uint16_t>(crc ^ 0xFFFF);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));  // low byte first
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

}  // namespace mixer::sim
