// The decisions on a serial port's latency and direction, behind the port control: what is read,
// what is set, what is put back and what is said, on a fake sysfs tree and scripted ioctls; and
// the refusals a pseudo-terminal gets from the kernel itself.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/fake_port.hpp"
#include "device/line_direction.hpp"
#include "device/modbus_transport.hpp"
#include "device/scan.hpp"
#include "device/serial_ports.hpp"
#include "device/usb_latency.hpp"

namespace mixer::device::test {
namespace {

using Changes = std::vector<std::string>;

// Checks how the port control handles latency and line direction, using FakePort. FakePort answers
// from a scratch sysfs tree and from scripted ioctl errors, and records each change it makes in
// `changes`. Latency goes through fixed steps: readPortLatency finds the timer, lowerLatency
// lowers it and updates the record's nowMs, and putBackLatency later restores it from the record's
// `restore` alone. Direction follows the same pattern: switchDirection returns a DirectionRestore,
// and putBackDirection takes it back. The last two tests run the system port control and the
// libmodbus transport on a real pseudo-terminal, where the kernel refuses the RS-485 and modem
// ioctls.
constexpr int PortFd = 7;  // the fake answers on any descriptor
// The timer's path under the fake sysfs root; the expected change strings embed it.
const std::string TimerFile = "/class/tty/ttyUSB0/device/latency_timer";

// Each row fixes what the port offers, then checks the changes made, the note and the scan wait. A
// port that ends at 1 or 2 ms gets a 20 ms scan wait. A port still at 16 ms, or with no timer,
// gets 100 ms, and where 16 ms stays the note names the slowdown.
TEST(UsbLatency, IsReadLoweredWhereItMayAndPutBack) {
    const std::string note =
        "ttyUSB0's latency timer is 16 ms: a scan takes about 5 times longer; see "
        "mixer-settings(1), LATENCY";
    const struct {
        const char* what;
        std::optional<std::string> timer;  // none: the driver has no latency timer
        // True makes the sysfs timer unwritable, so lowering has to go through the driver's
        // ASYNC_LOW_LATENCY flag with TIOCSSERIAL.
        bool sysfsClosed;
        // Errno the serial-flags ioctl fails with; EPERM shuts the flag route as well, so the
        // timer stays at 16 ms.
        int serialError;
        // Serial flags the port reports before any change; they must read the same after putting
        // back. A flag found already set means nothing is changed and nowMs is already 1.
        int flagsFound;
        // -1 stands for no open descriptor, which leaves the flag route unusable.
        int fd;
        // Latency expected once lowering has run; none where readPortLatency finds no timer.
        std::optional<int> nowMs;
        Changes lowered;  // what lowering it set
        // Putting back writes the timer's text exactly as it was read, newline included ("16\n"),
        // while lowering writes a bare "1".
        Changes putBack;  // what putting it back set
        int scanWaitMs;
        std::string note;
    } cases[] = {
        {"a port without a timer",
         std::nullopt,
         false,
         0,
         0,
         PortFd,
         std::nullopt,
         {},
         {},
         100,
         ""},
        {"a timer at 1 ms", "1\n", false, 0, 0, PortFd, 1, {}, {}, 20, ""},
        {"a timer at 2 ms", "2\n", false, 0, 0, PortFd, 2, {}, {}, 20, ""},
        {"16 ms, sysfs open to the program",
         "16\n",
         false,
         0,
         0,
         PortFd,
         1,
         {"write " + TimerFile + " 1"},
         {"write " + TimerFile + " 16\n"},
         20,
         ""},
        {"16 ms, the driver's flag instead",
         "16\n",
         true,
         0,
         ASYNC_SPD_HI,
         PortFd,
         1,
         {"TIOCSSERIAL low latency on"},
         {"TIOCSSERIAL low latency off"},
         20,
         ""},
        {"16 ms, neither way open", "16\n", true, EPERM, 0, PortFd, 16, {}, {}, 100, note},
        {"16 ms, the port not open for the flag", "16\n", true, 0, 0, -1, 16, {}, {}, 100, note},
        {"16 ms with the flag set already",
         "16\n",
         true,
         0,
         ASYNC_LOW_LATENCY,
         PortFd,
         1,
         {},
         {},
         20,
         ""},
    };
    for (const auto& c : cases) {
        ScratchFolder sysfs;
        FakePort port(sysfs.path());
        if (c.timer) port.timer("ttyUSB0", *c.timer);
        port.sysfsClosed = c.sysfsClosed;
        port.serialError = c.serialError;
        port.serialFlags = c.flagsFound;

        // The descriptor lets the read consult the driver's flags; the result is empty only for
        // the port without a timer.
        std::optional<PortLatency> latency = readPortLatency(port, "/dev/ttyUSB0", c.fd);
        ASSERT_EQ(latency.has_value(), c.nowMs.has_value()) << c.what;
        if (latency) {
            // lowerLatency updates the record it is given, so nowMs is checked after it. 16
            // becomes 1 when either route works and stays 16 when both are shut.
            lowerLatency(port, c.fd, *latency);
            EXPECT_EQ(latency->port, "ttyUSB0") << c.what;
            EXPECT_EQ(latency->nowMs, *c.nowMs) << c.what;
            EXPECT_EQ(port.changes, c.lowered) << c.what;
            EXPECT_EQ(latencyNote(*latency), c.note) << c.what;
            // Cleared so that the next check sees only what putting back changed.
            port.changes.clear();
            // Only the restore part of the record is needed to undo the lowering.
            putBackLatency(port, latency->restore);
            EXPECT_EQ(port.changes, c.putBack) << c.what;
            EXPECT_EQ(port.serialFlags, c.flagsFound) << c.what << ": flags as found";
            EXPECT_EQ(port.timerText("ttyUSB0"), *c.timer) << c.what << ": timer as found";
        }
        // Called even when nothing was read: an absent record gives the 100 ms wait, the same as a
        // timer left at 16 ms.
        EXPECT_EQ(defaultScanTimeoutMs(latency), c.scanWaitMs) << c.what;
    }
}

// A link in /dev/serial/by-id names the adapter by its node; the port list shows each USB
// adapter's timer where it has one.
TEST(UsbLatency, IsFoundThroughALinkAndShownInThePortList) {
    ScratchFolder sysfs;
    FakePort port(sysfs.path());
    port.timer("ttyUSB1", "16\n");
    // The by-id link resolves to ttyUSB1, so the timer is found under the node's name, not the
    // link's.
    port.links["/dev/serial/by-id/usb-adapter-port0"] = "/dev/ttyUSB1";
    const std::optional<PortLatency> latency =
        readPortLatency(port, "/dev/serial/by-id/usb-adapter-port0", -1);
    ASSERT_TRUE(latency);
    EXPECT_EQ(latency->port, "ttyUSB1");
    // timerMs is the value found; it is kept apart from nowMs, which lowering changes.
    EXPECT_EQ(latency->timerMs, 16);
    EXPECT_EQ(latencyTimerMs(port, "/dev/ttyUSB1"), 16);
    // ttyS0 has no timer in the fake tree, so there is no value.
    EXPECT_EQ(latencyTimerMs(port, "/dev/ttyS0"), std::nullopt);

    const struct {
        SerialPort port;
        const char* line;
    } cases[] = {
        {{"/dev/ttyUSB1", "FT232R USB UART", "0403:6001", "A10K", 16},
         "/dev/ttyUSB1\tFT232R USB UART\t0403:6001\tA10K\tlatency timer 16 ms"},
        {{"/dev/ttyUSB2", "CP2102", "10c4:ea60", "0001", std::nullopt},
         "/dev/ttyUSB2\tCP2102\t10c4:ea60\t0001"},
        {{"/dev/ttyS0", "", "", "", std::nullopt}, "/dev/ttyS0\t"},
    };
    // Fields are tab-separated, and the latency is appended only when known. A port with empty
    // description fields shows as its path and one tab.
    for (const auto& c : cases) EXPECT_EQ(describePort(c.port), c.line);
}

// How the fake port's calls fail, for one case.
enum class Fails { Nothing, GetRs485, SetRs485, KeepRs485, GetModem, SetModem };

// Sets every failure field from one value, so at most one call fails per case. KeepRs485 makes the
// fake accept TIOCSRS485 but read the mode back as still off.
void failOn(FakePort& port, Fails fails) {
    port.rs485GetError = fails == Fails::GetRs485 ? ENOTTY : 0;
    port.rs485SetError = fails == Fails::SetRs485 ? EINVAL : 0;
    port.rs485Sticks = fails != Fails::KeepRs485;
    port.modemGetError = fails == Fails::GetModem ? ENOTTY : 0;
    port.modemSetError = fails == Fails::SetModem ? EIO : 0;
}

// The refusal names the other way to control direction; the cause from the failing call replaces
// the %. When the driver keeps the mode off, the switch is tried and undone, so the changes hold
// both 0x3 and 0x2 and there is nothing to put back.
TEST(LineDirection, IsSwitchedAsAskedOrRefusedBeforeAnythingIsSent) {
    const std::string rs485Refused =
        "/dev/ttyUSB0 does not switch RS-485 direction itself (%); --rts up toggles RTS from the "
        "program";
    const std::string rtsRefused =
        "/dev/ttyUSB0 does not let the program set RTS (%); --rs485 has the driver switch the "
        "direction, where it can";
    using enum Fails;
    const struct {
        bool rs485;
        RtsMode rts;
        Fails fails;
        std::string refused;  // "" when switched
        Changes switched;
        Changes putBack;
    } cases[] = {
        {false, RtsMode::None, Nothing, "", {}, {}},
        // The mode switched on, the rest as found.
        {true, RtsMode::None, Nothing, "", {"TIOCSRS485 flags 0x3"}, {"TIOCSRS485 flags 0x2"}},
        {true, RtsMode::None, GetRs485, "TIOCGRS485: Inappropriate ioctl for device", {}, {}},
        {true, RtsMode::None, SetRs485, "TIOCSRS485: Invalid argument", {}, {}},
        {true,
         RtsMode::None,
         KeepRs485,
         "TIOCSRS485: the driver kept the mode off",
         {"TIOCSRS485 flags 0x3", "TIOCSRS485 flags 0x2"},
         {}},
        // RTS rests at the level opposite the one a request raises it to.
        {false, RtsMode::Up, Nothing, "", {"TIOCMSET RTS off"}, {"TIOCMSET RTS on"}},
        {false, RtsMode::Down, Nothing, "", {"TIOCMSET RTS on"}, {"TIOCMSET RTS off"}},
        {false, RtsMode::Up, GetModem, "TIOCMGET: Inappropriate ioctl for device", {}, {}},
        {false, RtsMode::Up, SetModem, "TIOCMSET: Input/output error", {}, {}},
    };
    for (const auto& c : cases) {
        ScratchFolder sysfs;
        FakePort port(sysfs.path());
        // SER_RS485_RTS_ON_SEND (0x2) is already set. Switching on adds SER_RS485_ENABLED (0x1) to
        // give 0x3, and putting back writes the 0x2 found.
        port.rs485.flags = SER_RS485_RTS_ON_SEND;
        // RTS starts at the level a request raises it to, so switching must move it to rest. For
        // Up it starts on and is switched off; for Down it starts off and is switched on. DTR
        // stays set alongside it.
        port.modemLines = TIOCM_DTR | (c.rts == RtsMode::Up ? TIOCM_RTS : 0);
        failOn(port, c.fails);
        // The row's index, taken from its address in the array, labels the failures.
        const std::string what = "case " + std::to_string(&c - cases);

        SerialLine line{"/dev/ttyUSB0"};
        line.rs485 = c.rs485;
        line.rts = c.rts;
        Result<DirectionRestore> switched = switchDirection(port, PortFd, line);
        EXPECT_EQ(port.changes, c.switched) << what;
        if (!c.refused.empty()) {
            ASSERT_FALSE(switched.ok()) << what;
            std::string expected = c.rs485 ? rs485Refused : rtsRefused;
            // The % is replaced by the cause, e.g. "TIOCMSET: Input/output error".
            expected.replace(expected.find('%'), 1, c.refused);
            EXPECT_EQ(switched.error().message(), expected) << what;
            continue;
        }
        // GoogleTest evaluates the streamed message only when the assertion fails, so error() is
        // read only for a switch that did not succeed.
        ASSERT_TRUE(switched.ok()) << what << ": " << switched.error().message();
        port.changes.clear();
        // Puts back what the returned restore recorded; the first row switched nothing, so nothing
        // changes for it.
        putBackDirection(port, switched.value());
        EXPECT_EQ(port.changes, c.putBack) << what;
    }
}

// A pseudo-terminal, as the kernel has it.
class PseudoTerminal {
public:
    // If opening, granting, unlocking or naming fails, path_ stays empty and slave_ stays -1; the
    // tests check slave() before using the terminal.
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            return;
        path_ = name;
        // O_NOCTTY keeps the slave from becoming the test process's controlling terminal.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PseudoTerminal() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    // Copying is deleted so that two objects never close the same descriptors.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    const std::string& path() const { return path_; }
    int slave() const { return slave_; }
    // What the program wrote to the line so far.
    std::string written() const {
        std::string bytes;
        char chunk[256];
        ssize_t n;
        while ((n = ::read(master_, chunk, sizeof chunk)) > 0) bytes.append(chunk, n);
        return bytes;
    }
    // Replaces the master's file status flags with O_NONBLOCK alone.
    void nonBlocking() const { ::fcntl(master_, F_SETFL, O_NONBLOCK); }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The kernel answers TIOCGRS485 and TIOCMGET on a pty with ENOTTY, and a pty has no latency timer,
// so readPortLatency gives nothing.
TEST(LineDirection, APseudoTerminalHasNeitherModeNorATimer) {
    PseudoTerminal pty;
    ASSERT_GE(pty.slave(), 0);
    SerialLine line{pty.path()};
    line.rs485 = true;
    Result<DirectionRestore> rs485 = switchDirection(systemPortControl(), pty.slave(), line);
    ASSERT_FALSE(rs485.ok());
    EXPECT_EQ(rs485.error().message(),
              pty.path() +
                  " does not switch RS-485 direction itself (TIOCGRS485: Inappropriate ioctl for "
                  "device); --rts up toggles RTS from the program");
    line.rs485 = false;
    line.rts = RtsMode::Up;
    Result<DirectionRestore> rts = switchDirection(systemPortControl(), pty.slave(), line);
    ASSERT_FALSE(rts.ok());
    // Only the cause is checked; the rest of the message names the pty's path.
    EXPECT_NE(rts.error().message().find("(TIOCMGET: Inappropriate ioctl for device)"),
              std::string::npos);
    EXPECT_EQ(readPortLatency(systemPortControl(), pty.path(), pty.slave()), std::nullopt);
}

// The libmodbus transport does it all at its first connect: a refusal before a byte goes out,
// the latency lowered while it holds the port and put back when it lets it go.
TEST(LineDirection, TheSerialTransportSwitchesAtConnectAndPutsBackAtTheEnd) {
    PseudoTerminal pty;
    ASSERT_GE(pty.slave(), 0);
    // Without this, written() would block on an empty line.
    pty.nonBlocking();
    // The node's last path component, e.g. "3" for "/dev/pts/3", is the name the fake sysfs keys
    // its timer by.
    const std::string name = pty.path().substr(pty.path().rfind('/') + 1);
    ScratchFolder sysfs;
    FakePort port(sysfs.path());
    port.timer(name, "16\n");

    SerialLine line{pty.path(), 19200, 'N', 1};
    line.rs485 = true;
    // The transport opens the real pty but uses the fake for control, so this ENOTTY makes the
    // RS-485 switch refuse at connect.
    port.rs485GetError = ENOTTY;
    {
        auto refused = makeModbusTransport(LinkOptions{line, 1, 100}, port);
        const LineStatus status = refused->connect();
        EXPECT_EQ(status.fault, LineFault::Described);
        EXPECT_NE(status.message.find("does not switch RS-485 direction itself"), std::string::npos)
            << status.message;
        // Refused at connect, before any byte reached the line.
        EXPECT_EQ(pty.written(), "");
    }
    line.rs485 = false;
    {
        auto transport = makeModbusTransport(LinkOptions{line, 1, 100}, port);
        ASSERT_TRUE(transport->connect().ok());
        const std::optional<PortLatency> latency = transport->portLatency();
        ASSERT_TRUE(latency);
        EXPECT_EQ(latency->timerMs, 16);
        EXPECT_EQ(latency->nowMs, 1);
        EXPECT_EQ(latency->restore.text, "16\n");
        // The timer reads "1" while the transport holds the port.
        EXPECT_EQ(port.timerText(name), "1");
    }
    // Leaving the scope destroys the transport, which puts back the text it read.
    EXPECT_EQ(port.timerText(name), "16\n");
}

}  // namespace
}  // namespace mixer::device::test
