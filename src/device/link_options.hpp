// Where the mixer controller is and how to talk to it: a serial line (Modbus RTU), a TCP server
// (Modbus TCP) or a gateway passing RTU frames over TCP, the unit number and the response timeout.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace mixer::device {

inline constexpr int DefaultBaud = 19200;
inline constexpr int DefaultTcpPort = 502;
inline constexpr int DefaultUnit = 1;
// The unit numbers a Modbus master may address: 0 is the broadcast, 248 and up are reserved.
inline constexpr int LeastUnit = 1;
inline constexpr int MostUnit = 247;
inline constexpr int DefaultTimeoutMs = 1000;

// How the program has RTS switch an RS-485 transceiver's direction, as libmodbus counts it: not
// at all, raised while a request is sent, or dropped while it is sent.
enum class RtsMode { None, Up, Down };

struct SerialLine {
    std::string path;
    int baud = DefaultBaud;
    char parity = 'E';  // 'E', 'O' or 'N', as the Modbus library counts them
    int stopBits = 1;
    bool rs485 = false;  // the driver switches the direction in the kernel's RS-485 mode
    RtsMode rts = RtsMode::None;
    // How long RTS is held before and after a request, microseconds; none: one character time.
    std::optional<int> rtsDelayUs{};
    bool operator==(const SerialLine&) const = default;
};

struct TcpServer {
    std::string host;  // a name, an IPv4 address or an IPv6 address without brackets
    int port = DefaultTcpPort;
    bool operator==(const TcpServer&) const = default;
};

// A serial-to-Ethernet gateway in transparent mode: RTU frames, CRC and all, over TCP. The
// gateway sets its serial line itself.
struct RtuTcpGateway {
    std::string host;  // as for TcpServer
    int port = DefaultTcpPort;
    bool operator==(const RtuTcpGateway&) const = default;
};

struct LinkOptions {
    std::variant<SerialLine, TcpServer, RtuTcpGateway> endpoint;
    int unit = DefaultUnit;
    int timeoutMs = DefaultTimeoutMs;  // response timeout, milliseconds
    bool operator==(const LinkOptions&) const = default;
};

// The line as a technician reads it: "/dev/ttyUSB0 (19200 8E1)", "tcp:10.0.0.5:502",
// "tcp:[::1]:1502", "rtu+tcp:10.0.0.7:4001". The names in these texts are printable (control
// bytes as "\x1B"), for messages only.
std::string describeEndpoint(const LinkOptions& options);
// "unit 1 on /dev/ttyUSB0 (19200 8E1)".
std::string describeLink(const LinkOptions& options);
// The line by its short name, as the lines of many units name it: "/dev/ttyUSB0",
// "tcp:10.0.0.5:502", "rtu+tcp:10.0.0.7:4001".
std::string linkLabel(const LinkOptions& options);
// "unit 3".
std::string unitName(int unit);
// "unit 3 on /dev/ttyUSB0": the unit by the short name of its line.
std::string unitOnLink(const LinkOptions& options);
// The line's part of a record's file name: "tcp-HOST-PORT", "rtu_tcp-HOST-PORT", or the serial
// port's base name.
std::string recordLinkName(const LinkOptions& options);

// Whether termios has a speed constant for this rate; the Modbus library quietly falls back to
// 9600 for any other.
bool isSerialRate(long baud);

}  // namespace mixer::device
