// A gateway in transparent mode with controllers behind it, for the tests: RTU frames over TCP on
// plain sockets, framed and checked by code of its own (a table-driven CRC), so that a mistake
// shared with the program's framing cannot pass unseen.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mixer::device::test {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint16_t, 56>;

// The Modbus CRC from a table of the 256 byte remainders, low byte first in the frame.
std::uint16_t tableCrc(const Bytes& bytes);
Bytes withTableCrc(Bytes bytes);

// What the gateway does with one request to a unit behind it, step by step; after the script,
// Answer.
enum class Act {
    Answer,           // the unit's answer
    Silence,          // none
    Late,             // the answer after `lateMs`, with register 55 of it one more than held
    DamagedCrc,       // the answer with its CRC spoiled
    OtherUnit,        // the answer as if from the next unit
    Exception,        // exception `code`
    Echo,             // the request itself back, then the answer
    CloseUnanswered,  // the connection closed without an answer
};

struct GatewayStep {
    Act act = Act::Answer;
    int code = 0;
    int lateMs = 0;
};

class TestGateway {
public:
    // Serves `units`, each from `block`, on a free port of `host`; with `closeAfterAnswer` it
    // closes the connection after every answer, as many gateways do.
    TestGateway(std::map<int, Block> units, std::vector<GatewayStep> script,
                bool closeAfterAnswer = false, const std::string& host = "127.0.0.1");
    ~TestGateway();
    TestGateway(const TestGateway&) = delete;
    TestGateway& operator=(const TestGateway&) = delete;

    bool listening() const { return port_ > 0; }
    int port() const { return port_; }
    // Every whole request frame received with a good CRC, in order, and the connection it came on
    // (counted from 1).
    std::vector<Bytes> requests() const;
    std::vector<int> requestConnections() const;
    int connections() const;
    Block held(int unit) const;

private:
    void serve();
    // Takes the whole frames at the front of `pending`; false when the connection is closed.
    bool take(int fd, Bytes& pending);
    bool act(int fd, const Bytes& request);
    Bytes answer(int unit, const Bytes& request);

    mutable std::mutex mutex_;
    std::map<int, Block> units_;
    std::vector<GatewayStep> script_;
    std::size_t next_ = 0;
    bool closeAfterAnswer_;
    std::vector<Bytes> requests_;
    std::vector<int> requestConnections_;
    int connections_ = 0;
    int listenFd_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace mixer::device::test
