// The kernel's side of the port control: sysfs attributes read and written as files, the
// serial ioctls passed through, every failure returned as its errno.
#include "device/port_control.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace mixer::device {
namespace {

// An ioctl's result as 0 or its errno.
int called(int returned) {
    return returned == 0 ? 0 : errno;
}

// A sysfs attribute is a page at most.
constexpr std::size_t AttributeMost = 4096;

}  // namespace

PortControl& systemPortControl() {
    static SystemPortControl control;
    return control;
}

std::string SystemPortControl::deviceNode(const std::string& path) const {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

int SystemPortControl::readAttribute(const std::string& path, std::string& text) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[AttributeMost];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    if (error != 0) return error;
    text.assign(buffer, static_cast<std::size_t>(n));
    return 0;
}

int SystemPortControl::writeAttribute(const std::string& path, std::string_view text) {
    // O_TRUNC as a shell's redirection has it: sysfs takes it, and a plain file needs it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errno;
    // An attribute takes its text in one write.
    ssize_t n;
    while ((n = ::write(fd, text.data(), text.size())) < 0 && errno == EINTR) {
    }
    int error = n < 0 ? errno : (static_cast<std::size_t>(n) != text.size() ? EIO : 0);
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

int SystemPortControl::getRs485(int fd, serial_rs485& settings) const {
    return called(::ioctl(fd, TIOCGRS485, &settings));
}

int SystemPortControl::setRs485(int fd, const serial_rs485& settings) {
    serial_rs485 copy = settings;  // the kernel writes back what it made of the settings
    return called(::ioctl(fd, TIOCSRS485, &copy));
}

int SystemPortControl::getModemLines(int fd, int& lines) const {
    return called(::ioctl(fd, TIOCMGET, &lines));
}

int SystemPortControl::setModemLines(int fd, int lines) {
    return called(::ioctl(fd, TIOCMSET, &lines));
}

int SystemPortControl::getSerialInfo(int fd, serial_struct& info) const {
    return called(::ioctl(fd, TIOCGSERIAL, &info));
}

int SystemPortControl::setSerialInfo(int fd, const serial_struct& info) {
    serial_struct copy = info;
    return called(::ioctl(fd, TIOCSSERIAL, &copy));
}

}  // namespace mixer::device
