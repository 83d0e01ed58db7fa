// Fuzz target for the program's reading of RTU answers: the length told from the first bytes
// stays told, an answer taken whole is one the request asked for (CRC, unit, function, count),
// and no byte string is read past its end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "device/rtu_codec.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// The first byte chooses the request: the scan's read, the block read or the write, of unit 1
// or 2; the rest is what came back.
mixer::device::RtuFrame requestFor(std::uint8_t choice) {
    const int unit = 1 + (choice & 1);
    switch ((choice >> 1) % 3) {
        case 0:
            return mixer::device::readRequestFrame(unit, 0, 2);
        case 1:
            return mixer::device::readRequestFrame(unit, 0, 56);
        default:
            return mixer::device::writeRequestFrame(unit, 2, std::vector<std::uint16_t>(54, 1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mixer::device;
    if (size < 1 || size > 400) return 0;
    const RtuFrame request = requestFor(data[0]);
    const std::vector<std::uint8_t> heard(data + 1, data + size);

    std::size_t told = 0;
    for (std::size_t n = 0; n <= heard.size(); ++n) {
        const std::size_t length =
            answerLength(request, std::span<const std::uint8_t>(heard.data(), n));
        if (told != 0) require(length == told || length == n);
        if (told == 0 && length != 0 && length <= n) told = length;
    }

    std::array<std::uint16_t, 56> into{};
    const LineStatus status = checkAnswer(request, heard, into);
    if (status.ok()) {
        require(heard.size() >= 5);
        const std::uint16_t crc = rtuCrc(std::span(heard).first(heard.size() - 2));
        require(heard[heard.size() - 2] == (crc & 0xFF) && heard.back() == crc >> 8);
        require(heard[0] == request[0] && heard[1] == request[1]);
        if (request[1] == 3) {
            const std::size_t count = request[5];
            require(heard.size() == 5 + 2 * count);
            for (std::size_t i = 0; i < count; ++i)
                require(into[i] == (heard[3 + 2 * i] << 8 | heard[4 + 2 * i]));
        } else {
            require(heard.size() == 8);
        }
    }
    if (status.fault == LineFault::Exception) require(status.code >= 1 && status.code <= 11);
    require(mayBeEcho(request, request));
    return 0;
}
