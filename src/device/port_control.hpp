// The system calls that read and switch a serial port's direction and latency, behind one small
// interface: the kernel's in the program, a fake sysfs tree and scripted ioctls in tests.
#pragma once

#include <linux/serial.h>

#include <string>
#include <string_view>

namespace mixer::device {

// Each call returns 0 or the errno of its failure, as the system call gave it.
class PortControl {
public:
    virtual ~PortControl() = default;

    // Where sysfs is: "/sys" on the system.
    virtual std::string sysfsRoot() const = 0;
    // The device node `path` names once links are followed ("/dev/serial/by-id/usb-..." is
    // "/dev/ttyUSB0"); `path` itself when it names none.
    virtual std::string deviceNode(const std::string& path) const = 0;
    // The text of a sysfs attribute.
    virtual int readAttribute(const std::string& path, std::string& text) const = 0;
    // Writes `text` to a sysfs attribute; allocates nothing, so that a signal handler may call it.
    virtual int writeAttribute(const std::string& path, std::string_view text) = 0;

    // TIOCGRS485 and TIOCSRS485: the kernel's RS-485 settings of the port open on `fd`.
    virtual int getRs485(int fd, serial_rs485& settings) const = 0;
    virtual int setRs485(int fd, const serial_rs485& settings) = 0;
    // TIOCMGET and TIOCMSET: the modem lines (TIOCM_RTS and the others).
    virtual int getModemLines(int fd, int& lines) const = 0;
    virtual int setModemLines(int fd, int lines) = 0;
    // TIOCGSERIAL and TIOCSSERIAL: the serial driver's settings, ASYNC_LOW_LATENCY among them.
    virtual int getSerialInfo(int fd, serial_struct& info) const = 0;
    virtual int setSerialInfo(int fd, const serial_struct& info) = 0;
};

// The kernel's calls, on the system's sysfs. Stateless; its writes are async-signal-safe.
PortControl& systemPortControl();

// The kernel's calls with sysfs looked for under `root`: a tree of plain files in tests.
class SystemPortControl : public PortControl {
public:
    explicit SystemPortControl(std::string root = "/sys") : root_(std::move(root)) {}

    std::string sysfsRoot() const override { return root_; }
    std::string deviceNode(const std::string& path) const override;
    int readAttribute(const std::string& path, std::string& text) const override;
    int writeAttribute(const std::string& path, std::string_view text) override;
    int getRs485(int fd, serial_rs485& settings) const override;
    int setRs485(int fd, const serial_rs485& settings) override;
    int getModemLines(int fd, int& lines) const override;
    int setModemLines(int fd, int lines) override;
    int getSerialInfo(int fd, serial_struct& info) const override;
    int setSerialInfo(int fd, const serial_struct& info) override;

private:
    std::string root_;
};

}  // namespace mixer::device
