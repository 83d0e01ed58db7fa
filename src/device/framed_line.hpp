// Modbus requests and their answers on an open descriptor, framed for RTU or for TCP: each answer
// read whole by its deadline and judged against its request, and late answers kept for a scan.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "device/frames.hpp"
#include "device/transport.hpp"

namespace mixer::device {

enum class Framing { Rtu, Tcp };

class FramedLine {
public:
    using Clock = std::chrono::steady_clock;
    // Sends one request: over RTU the unit and the PDU, to which the sender adds the CRC (the
    // Modbus library does, and drives RTS on an RS-485 line); over TCP the whole frame.
    using Send = std::function<LineStatus(std::span<const std::uint8_t>)>;

    FramedLine(Framing framing, std::chrono::milliseconds timeout)
        : framing_(framing), timeout_(timeout) {}

    // A line just opened (a port, a connection): where answers are read, how requests leave.
    void attach(int fd, Send send);
    // Before the descriptor is closed: what came on it is read first, for late answers; the
    // requests awaited on it go with it.
    void detach();
    // A TCP stream that lost its framing (a header no frame has): it must be closed.
    bool outOfStep() const { return outOfStep_; }

    // Sends `request` and reads its answer. Over TCP the whole answer must come within the
    // timeout of the request; over RTU its first byte must, and each next one within a byte
    // timeout of the one before, as a frame carries on. A read's registers go to `into`.
    LineStatus exchange(const Request& request, std::span<std::uint16_t> into);
    // Reads what has come: late answers are kept, the rest is thrown away.
    void flush();

    void keepLateAnswers() { keeping_ = true; }
    // The wait for the answers of the requests sent from now on.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::vector<LateAnswer> takeLateAnswers();
    bool awaitsLateAnswers() const { return !awaited_.empty(); }
    bool awaitLateAnswer(std::chrono::milliseconds duration);

private:
    struct Awaited {
        Request request;
        std::uint16_t transaction = 0;
        Clock::time_point askedAt;  // just before the request left
    };
    struct Frame {
        int unit = 0;
        std::uint16_t transaction = 0;
        std::uint16_t protocol = 0;
        bool crcMatches = true;
        Bytes pdu;
        Clock::time_point at;
    };
    enum class Taken { Nothing, Whole, Garbled };

    Taken takeFrame(Frame& frame);
    bool fill(Clock::time_point until);
    bool keepIfLate(const Frame& frame);
    void readWhatCame();

    Framing framing_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    Send send_;
    Bytes pending_;  // bytes read that make no whole frame yet
    Clock::time_point lastByteAt_{};
    std::optional<LineStatus> readFailed_;  // the connection closed or failed under a read
    bool outOfStep_ = false;
    bool keeping_ = false;
    std::uint16_t nextTransaction_ = 1;
    std::deque<Awaited> awaited_;  // oldest first
    std::vector<LateAnswer> late_;
};

}  // namespace mixer::device
