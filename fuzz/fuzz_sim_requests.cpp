// Fuzz target for the simulator's request handling: any request PDU gets a well-formed answer
// or none, registers 0 and 1 never change, and a write is kept exactly when it was taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sim/controller.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

// The first byte chooses the behaviour (ignore writes, broadcast, lose write answers, fail the
// first request); the rest is the PDU.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mixer;
    if (size < 2 || size > 300) return 0;
    const bool ignoreWrites = (data[0] & 1) != 0;
    const bool broadcast = (data[0] & 2) != 0;
    const bool loseWriteAnswer = (data[0] & 4) != 0;
    const bool failFirst = (data[0] & 8) != 0;
    const sim::Pdu request(data + 1, data + size);
    const device::Registers start = device::encodeRegisters(factoryDefaults()).value();
    sim::Controller controller(start, sim::Behaviour{.ignoreWrites = ignoreWrites,
                                                     .failFirst = failFirst ? 1 : 0,
                                                     .loseWriteAnswer = loseWriteAnswer});
    const std::optional<sim::Pdu> answer = controller.answer(request, broadcast);

    const device::Registers& after = controller.registers();
    require(after[0] == start[0] && after[1] == start[1]);
    require(controller.requests() == 1);
    if (failFirst) {
        require(!answer && after == start);
        return 0;
    }
    const std::uint8_t function = request[0];
    // What an answer looks like, worked out again from the request (broadcasts are not answered,
    // so the handling is judged by what it did to the registers).
    const int first = request.size() >= 3 ? request[1] << 8 | request[2] : -1;
    const int count = request.size() >= 5 ? request[3] << 8 | request[4] : -1;
    const bool goodWrite = function == 16 && count >= 1 && count <= 123 && request.size() >= 6 &&
                           request[5] == 2 * count && request.size() == 6u + request[5] &&
                           first >= 2 && first + count <= 56;
    require(answer.has_value() == (!broadcast && !(loseWriteAnswer && goodWrite)));
    if (goodWrite && !ignoreWrites) {
        for (int i = 0; i < count; ++i) {
            const std::size_t at = 6 + 2 * static_cast<std::size_t>(i);
            require(after[static_cast<std::size_t>(first + i)] ==
                    (request[at] << 8 | request[at + 1]));
        }
    } else {
        require(after == start);
    }
    require(controller.lastWasWrite() == (function == 5 || function == 6 || function == 15 ||
                                          function == 16 || function == 22 || function == 23));
    if (!answer) return 0;
    if ((*answer)[0] == (function | 0x80)) {
        require(answer->size() == 2 && (*answer)[1] >= 1 && (*answer)[1] <= 3);
        require(!goodWrite);
    } else if (function == 3) {
        require(answer->size() == 2u + (*answer)[1] && (*answer)[1] == 2 * count);
    } else {
        require(goodWrite && answer->size() == 5);
    }
    return 0;
}
