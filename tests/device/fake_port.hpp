// A serial port for the line-control tests: sysfs as a tree of plain files in a folder of the
// test's own, and the serial ioctls played from set answers, each change written to a transcript.
#pragma once

#include <linux/serial.h>
#include <linux/tty_flags.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/port_control.hpp"

namespace mixer::device::test {

// A folder of the test's own, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "port-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FakePort : public SystemPortControl {
public:
    explicit FakePort(const std::string& root) : SystemPortControl(root) {}

    // The port `name` ("ttyUSB0") with a latency timer holding `text`.
    void timer(const std::string& name, const std::string& text) {
        const std::string folder = sysfsRoot() + "/class/tty/" + name + "/device";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/latency_timer") << text;
    }
    std::string timerText(const std::string& name) const {
        return fileText(sysfsRoot() + "/class/tty/" + name + "/device/latency_timer");
    }

    std::map<std::string, std::string> links;  // path -> device node
    bool sysfsClosed = false;                  // writes refused, as to a user without the right
    int rs485GetError = 0, rs485SetError = 0;
    bool rs485Sticks = true;  // whether the driver keeps the mode it is asked for
    serial_rs485 rs485{};
    int modemGetError = 0, modemSetError = 0;
    int modemLines = TIOCM_DTR;
    int serialError = 0;  // TIOCGSERIAL and TIOCSSERIAL
    int serialFlags = 0;
    std::vector<std::string> changes;

    std::string deviceNode(const std::string& path) const override {
        const auto link = links.find(path);
        return link == links.end() ? path : link->second;
    }
    int writeAttribute(const std::string& path, std::string_view text) override {
        if (sysfsClosed) return EACCES;
        changes.push_back("write " + path.substr(sysfsRoot().size()) + " " + std::string(text));
        return SystemPortControl::writeAttribute(path, text);
    }
    int getRs485(int, serial_rs485& settings) const override {
        if (rs485GetError == 0) settings = rs485;
        return rs485GetError;
    }
    int setRs485(int, const serial_rs485& settings) override {
        if (rs485SetError != 0) return rs485SetError;
        changes.push_back("TIOCSRS485 flags " + hex(settings.flags));
        rs485 = settings;
        if (!rs485Sticks) rs485.flags &= ~SER_RS485_ENABLED;
        return 0;
    }
    int getModemLines(int, int& lines) const override {
        if (modemGetError == 0) lines = modemLines;
        return modemGetError;
    }
    int setModemLines(int, int lines) override {
        if (modemSetError != 0) return modemSetError;
        changes.push_back(std::string("TIOCMSET RTS ") + (lines & TIOCM_RTS ? "on" : "off") +
                          ((lines & TIOCM_DTR) == (modemLines & TIOCM_DTR) ? "" : ", DTR changed"));
        modemLines = lines;
        return 0;
    }
    int getSerialInfo(int, serial_struct& info) const override {
        if (serialError == 0) info.flags = serialFlags;
        return serialError;
    }
    int setSerialInfo(int, const serial_struct& info) override {
        if (serialError != 0) return serialError;
        changes.push_back(std::string("TIOCSSERIAL low latency ") +
                          (info.flags & ASYNC_LOW_LATENCY ? "on" : "off"));
        serialFlags = info.flags;
        return 0;
    }

private:
    static std::string hex(unsigned value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", value);
        return text;
    }
};

}  // namespace mixer::device::test
