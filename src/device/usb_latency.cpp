// The latency timer of a USB serial adapter, through the port control: sysfs where the driver
// has one, else nothing is done, as for a pseudo-terminal.
#include "device/usb_latency.hpp"

#include <linux/tty_flags.h>

#include <charconv>

namespace mixer::device {
namespace {

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string timerAttribute(const PortControl& control, const std::string& port) {
    return control.sysfsRoot() + "/class/tty/" + port + "/device/latency_timer";
}

// The milliseconds of an attribute's text ("16\n"); nothing for any other text.
std::optional<int> milliseconds(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    int value = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + end, value);
    if (error != std::errc{} || at != text.data() + end || end == 0 || value < 0) return {};
    return value;
}

std::optional<int> readTimer(const PortControl& control, const std::string& attribute,
                             std::string& text) {
    if (control.readAttribute(attribute, text) != 0) return {};
    return milliseconds(text);
}

// The sysfs route, for a program that may write there (root, or a rule that opened it).
bool writeTimer(PortControl& control, PortLatency& latency, const std::string& before) {
    if (control.writeAttribute(latency.attribute, std::to_string(LowLatencyMs)) != 0) return false;
    latency.restore.path = latency.attribute;
    latency.restore.text = before;
    std::string text;
    latency.nowMs = readTimer(control, latency.attribute, text).value_or(latency.timerMs);
    return true;
}

// The driver's flag, which a user who holds the port may set without further rights.
bool setLowFlag(PortControl& control, int fd, PortLatency& latency) {
    serial_struct found{};
    if (fd < 0 || control.getSerialInfo(fd, found) != 0) return false;
    serial_struct low = found;
    low.flags |= ASYNC_LOW_LATENCY;
    if (control.setSerialInfo(fd, low) != 0) return false;
    latency.restore.fd = fd;
    latency.restore.serial = found;
    serial_struct now{};
    if (control.getSerialInfo(fd, now) == 0 && (now.flags & ASYNC_LOW_LATENCY) != 0)
        latency.nowMs = LowLatencyMs;
    return true;
}

}  // namespace

std::optional<PortLatency> readPortLatency(const PortControl& control, const std::string& path,
                                           int fd) {
    PortLatency latency;
    latency.port = baseName(control.deviceNode(path));
    latency.attribute = timerAttribute(control, latency.port);
    std::string text;
    const std::optional<int> timer = readTimer(control, latency.attribute, text);
    if (!timer) return {};
    latency.timerMs = *timer;
    serial_struct info{};
    latency.lowFlag =
        fd >= 0 && control.getSerialInfo(fd, info) == 0 && (info.flags & ASYNC_LOW_LATENCY) != 0;
    latency.nowMs = latency.lowFlag ? LowLatencyMs : latency.timerMs;
    return latency;
}

void lowerLatency(PortControl& control, int fd, PortLatency& latency) {
    if (latency.nowMs <= LowLatencyMostMs) return;
    std::string before;
    if (readTimer(control, latency.attribute, before) && writeTimer(control, latency, before))
        return;
    setLowFlag(control, fd, latency);
}

void putBackLatency(PortControl& control, const LatencyRestore& restore) noexcept {
    if (!restore.path.empty()) control.writeAttribute(restore.path, restore.text);
    if (restore.fd >= 0) control.setSerialInfo(restore.fd, restore.serial);
}

std::optional<int> latencyTimerMs(const PortControl& control, const std::string& path) {
    std::string text;
    return readTimer(control, timerAttribute(control, baseName(control.deviceNode(path))), text);
}

}  // namespace mixer::device
