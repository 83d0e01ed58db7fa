// The line under the Modbus session, at the level of its exchanges: connect, read registers,
// write registers, flush, close, and the clock the session waits on between two tries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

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
};

// The system's words for an errno value ("No such file or directory"), safe on any thread.
std::string systemErrorText(int errnum);

// A system call's errno as the line fault it means: a timeout, a refused, reset or closed
// connection, a descriptor that is no terminal; any other as System.
LineStatus systemFault(int errnum);

// The Modbus name of an exception code ("illegal data address" for 2); empty for a code that
// names no exception.
std::string exceptionName(int code);

// A transport that passes every call on to `line`, which must outlive it: the units of one line
// take turns on one port (one lock, one set-up) with a Link each.
std::unique_ptr<Transport> borrowTransport(Transport& line);

}  // namespace mixer::device
