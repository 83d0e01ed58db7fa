// The controller's answers: function 3 reads any of the 56 registers, function 16 writes those
// from address 2 on; anything else is answered as Modbus prescribes for a unit without it.
#include "sim/controller.hpp"

#include <cstdio>

namespace mixer::sim {

namespace {

constexpr std::uint8_t ReadHoldingRegisters = 3;
constexpr std::uint8_t WriteMultipleRegisters = 16;
constexpr int IllegalFunction = 1;
constexpr int IllegalDataAddress = 2;
constexpr int IllegalDataValue = 3;
constexpr int MaxReadCount = 125;  // what fits one answer
constexpr int MaxWriteCount = 123;

int word(const Pdu& pdu, std::size_t at) {
    return at + 1 < pdu.size() ? pdu[at] << 8 | pdu[at + 1] : 0;
}

Pdu exception(const Pdu& request, int code) {
    return {static_cast<std::uint8_t>(request.at(0) | 0x80), static_cast<std::uint8_t>(code)};
}

void putWord(Pdu& pdu, int value) {
    pdu.push_back(static_cast<std::uint8_t>(value >> 8));
    pdu.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The start and count of a request of one of the writing functions, or false for the others.
bool writeRange(const Pdu& request, WriteRequest& write) {
    write.function = request[0];
    switch (request[0]) {
        case 5:   // write single coil
        case 6:   // write single register
        case 22:  // mask write register
            write.start = word(request, 1);
            write.count = 1;
            return true;
        case 15:  // write multiple coils
        case 16:
            write.start = word(request, 1);
            write.count = word(request, 3);
            return true;
        case 23:  // read and write registers: the written range follows the read one
            write.start = word(request, 5);
            write.count = word(request, 7);
            return true;
        default:
            return false;
    }
}

}  // namespace

Controller::Controller(const device::Registers& registers, Behaviour behaviour)
    : registers_(registers), behaviour_(behaviour) {}

std::optional<Pdu> Controller::answer(const Pdu& request, bool broadcast) {
    lastWasWrite_ = false;
    if (request.empty()) return std::nullopt;
    ++requests_;
    WriteRequest write;
    const bool writing = writeRange(request, write);

    std::optional<Pdu> reply;
    if (behaviour_.silent || requests_ <= behaviour_.failFirst) {
        write.outcome = "unanswered";
    } else if (behaviour_.exception != 0) {
        reply = exception(request, behaviour_.exception);
        write.outcome = "exception " + std::to_string(behaviour_.exception);
    } else {
        reply = handle(request, writing ? &write : nullptr);
        // A write that was taken loses its answer; a refused one still gets its exception.
        if (writing && behaviour_.loseWriteAnswer && write.outcome.rfind("exception", 0) != 0) {
            write.outcome += " unanswered";
            reply.reset();
        }
    }
    if (writing) {
        writes_.push_back(write);
        lastWasWrite_ = true;
    }
    if (broadcast) return std::nullopt;  // a broadcast is carried out but never answered
    return reply;
}

Pdu Controller::handle(const Pdu& request, WriteRequest* write) {
    const auto refuse = [&](int code) {
        if (write != nullptr) write->outcome = "exception " + std::to_string(code);
        return exception(request, code);
    };
    const int start = word(request, 1);
    const int count = word(request, 3);
    if (request[0] == ReadHoldingRegisters) {
        if (request.size() != 5 || count < 1 || count > MaxReadCount) {
            return refuse(IllegalDataValue);
        }
        if (start + count > device::RegisterCount) return refuse(IllegalDataAddress);
        Pdu reply{ReadHoldingRegisters, static_cast<std::uint8_t>(2 * count)};
        for (int address = start; address < start + count; ++address) {
            putWord(reply, registers_[static_cast<std::size_t>(address)]);
        }
        return reply;
    }
    if (request[0] == WriteMultipleRegisters) {
        const std::size_t bytes = request.size() > 5 ? request[5] : 0;
        if (count < 1 || count > MaxWriteCount || bytes != 2u * static_cast<unsigned>(count) ||
            request.size() != 6 + bytes) {
            return refuse(IllegalDataValue);
        }
        // Registers 0 and 1 name the map and are read-only: a write that covers them is refused.
        if (start < device::FirstWritten || start + count > device::RegisterCount) {
            return refuse(IllegalDataAddress);
        }
        if (behaviour_.ignoreWrites) {
            write->outcome = "ignored";
        } else {
            for (int i = 0; i < count; ++i) {
                registers_[static_cast<std::size_t>(start + i)] =
                    static_cast<std::uint16_t>(word(request, 6 + 2 * static_cast<std::size_t>(i)));
            }
            write->outcome = "written";
        }
        Pdu reply{WriteMultipleRegisters};
        putWord(reply, start);
        putWord(reply, count);
        return reply;
    }
    return refuse(IllegalFunction);
}

std::string Controller::dump() const {
    std::string text;
    char line[64];
    for (int address = 0; address < device::RegisterCount; ++address) {
        std::snprintf(line, sizeof line, "register %d 0x%04X\n", address,
                      registers_[static_cast<std::size_t>(address)]);
        text += line;
    }
    for (const WriteRequest& write : writes_) {
        std::snprintf(line, sizeof line, "write %d %d %d ", write.function, write.start,
                      write.count);
        text += line + write.outcome + "\n";
    }
    text += "requests " + std::to_string(requests_) + "\n";
    return text;
}

}  // namespace mixer::sim
