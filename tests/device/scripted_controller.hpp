// A controller of the tests' own on a real line (a TCP server on 127.0.0.1, or the far end of a
// pseudo-terminal), on a thread of its own: it answers each request as its script tells and
// logs the requests in the order they came, with the test's own events among them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/link_options.hpp"

namespace mixer::device::test {

enum class Wire { Tcp, Rtu };

using Block = std::array<std::uint16_t, 56>;

// What the controller does with one request.
struct Act {
    enum class Kind {
        Answer,     // as the unit
        Silent,     // no answer
        Exception,  // exception `value`
        AsUnit,     // an answer that names unit `value`
        Damaged,    // over RTU a bad CRC; over TCP 4 bytes more inside the frame than it holds
        Trickled,   // one byte every `value` ms
        Dropped,    // over TCP the connection closed; over RTU no answer
    };
    Kind kind = Kind::Answer;
    int value = 0;
    bool carriesOut = true;  // whether a write is carried out
    int delayMs = 0;         // the answer leaves this long after the request came
    int byteCount = -1;      // a read's byte count when not the registers asked
    // Registers the unit sets: before it answers a read, after it carries out a write.
    std::vector<std::pair<int, std::uint16_t>> sets{};
};

inline Act answers() {
    return {};
}
inline Act silent(bool carriesOut = false) {
    return {Act::Kind::Silent, 0, carriesOut};
}
inline Act exception(int code, bool carriesOut = false) {
    return {Act::Kind::Exception, code, carriesOut};
}
inline Act asUnit(int unit) {
    return {Act::Kind::AsUnit, unit, false};
}
inline Act damaged(bool carriesOut = false) {
    return {Act::Kind::Damaged, 0, carriesOut};
}
inline Act trickled(int everyMs) {
    return {Act::Kind::Trickled, everyMs, false};
}
inline Act dropped(bool carriesOut = false) {
    return {Act::Kind::Dropped, 0, carriesOut};
}
inline Act late(int delayMs) {
    Act act;
    act.delayMs = delayMs;
    return act;
}
inline Act withByteCount(int count) {
    Act act;
    act.byteCount = count;
    return act;
}
inline Act setting(Act act, int address, std::uint16_t value) {
    act.sets.emplace_back(address, value);
    return act;
}

class ScriptedController {
public:
    // Serves `units`, each from its block; each request to one of them meets the next act of
    // `script`, and the unit's own act (`unitActs`, else answers()) once the script is done. A
    // unit not served is silent.
    ScriptedController(Wire wire, std::map<int, Block> units, std::vector<Act> script,
                       std::map<int, Act> unitActs = {});
    ~ScriptedController();
    ScriptedController(const ScriptedController&) = delete;
    ScriptedController& operator=(const ScriptedController&) = delete;

    // Why the line could not be opened; empty when it serves.
    const std::string& error() const { return error_; }
    // The link to it: 127.0.0.1 and its port, or the pseudo-terminal without parity.
    LinkOptions link(int timeoutMs, int unit = 1) const;

    // "read 0-55", "write 2-55" ("unit 3 read 0-1" when several units are served), and the
    // test's notes, in the order they came.
    std::vector<std::string> log() const;
    void note(const std::string& event);
    Block registers(int unit) const;

private:
    struct State;
    void run();

    Wire wire_;
    std::string error_;
    std::string path_;
    int port_ = 0;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

}  // namespace mixer::device::test
