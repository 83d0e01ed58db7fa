// A USB serial adapter's latency timer: read when the port is opened, lowered for as long as the
// program holds the port where it may, and put back on every way out.
#pragma once

#include <linux/serial.h>

#include <optional>
#include <string>

#include "device/port_control.hpp"

namespace mixer::device {

// What the program asks of an adapter, and the timers that count as low: an answer then waits
// no longer in the adapter than on the wire.
inline constexpr int LowLatencyMs = 1;
inline constexpr int LowLatencyMostMs = 2;

// What lowering the latency changed and how to put it back, prepared so that a fatal-signal
// handler can do it with write() and ioctl() alone: at most one of the two is set.
struct LatencyRestore {
    std::string path;        // the sysfs latency_timer written; empty when it was not
    std::string text;        // what it held before, as read
    int fd = -1;             // the port whose low-latency flag was set; -1 when it was not
    serial_struct serial{};  // that port's serial settings as found

    bool empty() const { return path.empty() && fd < 0; }
};

struct PortLatency {
    std::string port;       // "ttyUSB0", the name sysfs knows the port by
    std::string attribute;  // its latency_timer in sysfs
    int timerMs = 0;        // the latency timer as found
    bool lowFlag = false;   // whether the driver's low-latency flag was set as found
    int nowMs = 0;          // the latency in effect now: the flag makes it 1 ms
    LatencyRestore restore;
};

// The latency of the port `path` open on `fd` (-1: not open, the flag is not read), or nothing
// for a port whose driver has no latency timer (an onboard UART, a pseudo-terminal).
std::optional<PortLatency> readPortLatency(const PortControl& control, const std::string& path,
                                           int fd);

// Switches the port to low latency unless it is low already: the timer written in sysfs where
// the program may, else the driver's low-latency flag set on `fd`. `latency` then says what is in
// effect and what to put back.
void lowerLatency(PortControl& control, int fd, PortLatency& latency);

// Puts back what lowerLatency() changed. With the system's control it allocates nothing and is
// async-signal-safe, for the fatal-signal path.
void putBackLatency(PortControl& control, const LatencyRestore& restore) noexcept;

// The latency timer of the port `path` as sysfs shows it, for the port list; nothing when its
// driver has none.
std::optional<int> latencyTimerMs(const PortControl& control, const std::string& path);

}  // namespace mixer::device
