// Fuzz target for the judgement of a unit's answer: any bytes as the answer to a read or a
// write are answered only when they are exactly that answer, a read's registers are its bytes,
// and an RTU answer's length never asks for fewer bytes than it was told by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "device/frames.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

// The first byte chooses the request (a read, or a write of registers 2-55) and how many
// registers a read asks for; the rest is the answer's PDU.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mixer::device;
    if (size == 0) return 0;
    const bool read = (data[0] & 0x80) == 0;
    const int count = 1 + (data[0] & 0x3F);
    const std::span<const std::uint8_t> pdu(data + 1, size - 1);

    const Request request = read ? readRequest(1, 0, count)
                                 : writeRequest(1, 2, std::vector<std::uint16_t>(54, 0x1234));
    std::vector<std::uint16_t> into(read ? static_cast<std::size_t>(count) : 0);
    const LineStatus status = judgeAnswer(request, pdu, into);
    if (status.ok()) {
        require(!pdu.empty() && pdu[0] == request.function);
        if (read) {
            require(pdu.size() == 2 + 2 * static_cast<std::size_t>(count));
            require(pdu[1] == 2 * count);
            for (std::size_t i = 0; i < into.size(); ++i)
                require(into[i] == (pdu[2 + 2 * i] << 8 | pdu[3 + 2 * i]));
        } else {
            require(pdu.size() == 5 && pdu[1] == 0 && pdu[2] == 2 && pdu[3] == 0 && pdu[4] == 54);
        }
    } else if (status.fault == LineFault::Exception) {
        require(pdu.size() == 2 && pdu[0] == (request.function | ExceptionFlag) && pdu[1] != 0 &&
                status.code == pdu[1]);
    }

    // The same bytes as an RTU frame from their start.
    const std::span<const std::uint8_t> frame(data, size);
    const std::size_t length = rtuAnswerLength(frame);
    if (length != NeedMore && length != UnknownLength) {
        require(length >= 5);
        require(rtuAnswerLength(frame.first(std::min(size, length))) == length);
    }
    if (size >= 3 && rtuCrcMatches(frame)) {
        require(crc16(frame.first(size - 2)) == (frame[size - 2] | frame[size - 1] << 8));
    }
    return 0;
}
