// Switching the direction of an RS-485 line through the port control, with the refusals worded
// for a technician who has the other way at hand.
#include "device/line_direction.hpp"

#include <sys/ioctl.h>

#include "device/transport.hpp"

namespace mixer::device {
namespace {

Error noDriverSwitch(const SerialLine& line, const std::string& call, const std::string& why) {
    return Error::fault(line.path + " does not switch RS-485 direction itself (" + call + ": " +
                        why + "); --rts up toggles RTS from the program");
}

Error noRts(const SerialLine& line, const std::string& call, int errnum) {
    return Error::fault(line.path + " does not let the program set RTS (" + call + ": " +
                        systemErrorText(errnum) +
                        "); --rs485 has the driver switch the direction, where it can");
}

Error switchRs485(PortControl& control, int fd, const SerialLine& line, DirectionRestore& restore) {
    serial_rs485 found{};
    if (const int error = control.getRs485(fd, found))
        return noDriverSwitch(line, "TIOCGRS485", systemErrorText(error));
    serial_rs485 wanted = found;
    wanted.flags |= SER_RS485_ENABLED;
    if (const int error = control.setRs485(fd, wanted))
        return noDriverSwitch(line, "TIOCSRS485", systemErrorText(error));
    restore.rs485Changed = true;
    restore.rs485 = found;
    // A driver without the mode may take the call and keep the mode off.
    serial_rs485 now{};
    if (control.getRs485(fd, now) != 0 || (now.flags & SER_RS485_ENABLED) == 0)
        return noDriverSwitch(line, "TIOCSRS485", "the driver kept the mode off");
    return {};
}

// Between requests RTS rests at the level opposite the one it is raised to for a request, as
// libmodbus leaves it, so that the transceiver listens.
Error setRestingRts(PortControl& control, int fd, const SerialLine& line,
                    DirectionRestore& restore) {
    int lines = 0;
    if (const int error = control.getModemLines(fd, lines)) return noRts(line, "TIOCMGET", error);
    const bool resting = line.rts == RtsMode::Down;
    const int wanted = resting ? lines | TIOCM_RTS : lines & ~TIOCM_RTS;
    if (const int error = control.setModemLines(fd, wanted)) return noRts(line, "TIOCMSET", error);
    restore.rtsChanged = true;
    restore.rtsWasOn = (lines & TIOCM_RTS) != 0;
    return {};
}

}  // namespace

Result<DirectionRestore> switchDirection(PortControl& control, int fd, const SerialLine& line) {
    DirectionRestore restore;
    restore.fd = fd;
    if (line.rs485) {
        if (Error refused = switchRs485(control, fd, line, restore); !refused.empty()) {
            putBackDirection(control, restore);
            return refused;
        }
    }
    if (line.rts != RtsMode::None) {
        if (Error refused = setRestingRts(control, fd, line, restore); !refused.empty()) {
            putBackDirection(control, restore);
            return refused;
        }
    }
    return restore;
}

void putBackDirection(PortControl& control, const DirectionRestore& restore) {
    if (restore.rs485Changed) control.setRs485(restore.fd, restore.rs485);
    if (restore.rtsChanged) {
        int lines = 0;
        if (control.getModemLines(restore.fd, lines) != 0) return;
        control.setModemLines(restore.fd,
                              restore.rtsWasOn ? lines | TIOCM_RTS : lines & ~TIOCM_RTS);
    }
}

}  // namespace mixer::device
