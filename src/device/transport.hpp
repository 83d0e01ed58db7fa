// The line under the Modbus session, at the level of its exchanges: connect, read registers,
// write registers, flush, close, and the clock the session waits on between two tries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/usb_latency.hpp"

namespace mixer::device {

// Why one step on the line failed, in the terms the session words its messages in; each
// transport maps its own library's codes onto these.
enum class LineFault : std::uint8_t {
    None,
    NoAnswer,          // nothing came within the response timeout (a TCP connect included)
    Refused,           // the TCP server refused the connection
    Dropped,           // the connection was reset or closed under the request
    BadCrc,            // the answer's checksum was wrong
    WrongLength,       // the answer had the wrong length
    BadExceptionCode,  // an exception answer with a code no exception has
    TooManyRegisters,  // the answer held more registers than asked for
    OtherUnit,         // the answer came from another unit
    Echo,              // the answer began with the request itself: the adapter echoes it
    Mismatched,        // the answer is to another function, address or count than asked
    Exception,         // the unit refused the request with exception `code` (0: unknown)
    NotSerialPort,     // the path is no terminal device
    System,            // the system call failed with errno `code`
    Described,         // a fault the transport words itself, in `message`
};

struct LineStatus {
    LineFault fault = LineFault::None;
    int code = 0;
    std::string message{};

    bool ok() const { return fault == LineFault::None; }
    bool operator==(const LineStatus&) const = default;
};

// A gateway's exceptions 10 (no path to the unit) and 11 (the unit did not respond) say that
// no answer came from the unit: they are no refusal of the unit's own.
inline constexpr int GatewayPathUnavailable = 10;
inline constexpr int GatewayTargetSilent = 11;

// Whether nothing was heard from the unit itself: a timeout, or a gateway's 10 or 11.
inline bool unanswered(const LineStatus& status) {
    return status.fault == LineFault::NoAnswer ||
           (status.fault == LineFault::Exception &&
            (status.code == GatewayPathUnavailable || status.code == GatewayTargetSilent));
}

// An answer that came whole after the wait of its request had passed, to a request sent since
// late answers were kept: over TCP one of the connection's, by transaction id and unit; over
// RTU one to the unit whose CRC-checked frame it is.
struct LateAnswer {
    int unit = 0;
    LineStatus status{};                     // answered, or the unit's exception
    std::vector<std::uint16_t> registers{};  // what a read answered
    std::chrono::milliseconds after{};       // from the request to the whole answer
    bool operator==(const LateAnswer&) const = default;
};

// One unit's line, or one TCP server with units behind it. Each request names its unit, so one
// transport serves any unit on its line.
class Transport {
public:
    virtual ~Transport() = default;

    // Opens the line or the connection and sets it up; nothing to do when it is open.
    virtual LineStatus connect() = 0;
    virtual bool isOpen() const = 0;
    // One Read Holding Registers request: `into.size()` registers from `address`.
    virtual LineStatus readRegisters(int unit, int address, std::span<std::uint16_t> into) = 0;
    // One Write Multiple Registers request: `values` from `address`.
    virtual LineStatus writeRegisters(int unit, int address,
                                      std::span<const std::uint16_t> values) = 0;
    // Throws away whatever arrived on the line and was not read.
    virtual void flush() = 0;
    virtual void close() = 0;
    // Lets `duration` pass; an answer may arrive on the line meanwhile.
    virtual void sleep(std::chrono::milliseconds duration) = 0;

    // The response timeout from the next request on, for a wait chosen once the line is open
    // (the scan's, after the port's latency is known).
    virtual void setTimeout(std::chrono::milliseconds) {}
    // What opening a serial port found of its adapter's latency timer and left it at, with what
    // to put back; nothing before the first connect and for a line without such a timer.
    virtual std::optional<PortLatency> portLatency() const { return std::nullopt; }
    // From now on a request whose wait passes stays awaited, and its answer, when it comes
    // later while the line is read (a request, a flush, a close, a wait below), is kept for
    // takeLateAnswers(). A scan wants them; a session throws every late answer away.
    virtual void keepLateAnswers() {}
    virtual std::vector<LateAnswer> takeLateAnswers() { return {}; }
    // Whether a request whose wait passed is still awaited.
    virtual bool awaitsLateAnswers() const { return false; }
    // Reads the line for up to `duration`, until a late answer comes: true when one did.
    virtual bool awaitLateAnswer(std::chrono::milliseconds duration) {
        sleep(duration);
        return false;
    }
};

// The system's words for an errno value ("No such file or directory"), safe on any thread.
std::string systemErrorText(int errnum);

// A system call's errno as the line fault it means: a timeout, a refused, reset or closed
// connection, a descriptor that is no terminal; any other as System.
LineStatus systemFault(int errnum);

// The Modbus name of an exception code ("illegal data address" for 2); empty for a code that
// names no exception.
std::string exceptionName(int code);

// What a damaged answer's fault says of it, as in "was damaged (bad CRC)"; null for a fault that
// is no damage. A literal, which stays whole in the binary.
const char* damageName(LineFault fault);

// A transport that passes every call on to `line`, which must outlive it: the units of one line
// take turns on one port (one lock, one set-up) with a Link each.
std::unique_ptr<Transport> borrowTransport(Transport& line);

}  // namespace mixer::device
