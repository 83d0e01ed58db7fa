// The direction of an RS-485 line: switched by the driver in the kernel's RS-485 mode, or by the
// program raising RTS around each request. Checked on the port before anything is sent, and put
// back when the port is let go.
#pragma once

#include <linux/serial.h>

#include <string>

#include "base/error.hpp"
#include "device/link_options.hpp"
#include "device/port_control.hpp"

namespace mixer::device {

// What switching the direction changed on the port, to put back.
struct DirectionRestore {
    int fd = -1;
    bool rs485Changed = false;
    serial_rs485 rs485{};  // the RS-485 settings as found
    bool rtsChanged = false;
    bool rtsWasOn = false;  // RTS as found

    bool empty() const { return !rs485Changed && !rtsChanged; }
};

// For `line.rs485`, switches the kernel's RS-485 mode on (the flag libmodbus's serial mode call
// sets, the rest as found); for `line.rts`, reads the modem lines and sets RTS to the level it
// rests at between requests, which libmodbus's own call does without saying whether it could.
// A port that cannot is refused with a fault naming the port, the call and the other way:
// "/dev/ttyUSB0 does not switch RS-485 direction itself (TIOCSRS485: Inappropriate ioctl for
// device); --rts up toggles RTS from the program". Nothing asked, nothing done.
Result<DirectionRestore> switchDirection(PortControl& control, int fd, const SerialLine& line);

// Puts back what switchDirection() changed.
void putBackDirection(PortControl& control, const DirectionRestore& restore);

}  // namespace mixer::device
