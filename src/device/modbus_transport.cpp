// The libmodbus transport: the serial port locked and set up before the library touches it, a
// TCP name resolved first, every setter's return checked, the library's codes mapped to line
// faults, and the answers read and judged by the framed line.
#include "device/modbus_transport.hpp"

#include <fcntl.h>
#include <grp.h>
#include <modbus/modbus.h>
#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/printable_text.hpp"
#include "device/framed_line.hpp"
#include "device/line_direction.hpp"
#include "device/port_holder.hpp"
#include "device/serial_ports.hpp"
#include "device/usb_latency.hpp"

namespace mixer::device {
namespace {

LineStatus described(std::string message) {
    return {LineFault::Described, 0, std::move(message)};
}

LineStatus fromErrno(int errnum) {
    switch (errnum) {
        case EMBBADCRC:
            return {LineFault::BadCrc};
        case EMBBADDATA:
            return {LineFault::WrongLength};
        case EMBBADEXC:
            return {LineFault::BadExceptionCode};
        case EMBMDATA:
            return {LineFault::TooManyRegisters};
        case EMBBADSLAVE:
            return {LineFault::OtherUnit};
        case EMBUNKEXC:
            return {LineFault::Exception, 0};
        default:
            break;
    }
    if (errnum > MODBUS_ENOBASE && errnum < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX)
        return {LineFault::Exception, errnum - MODBUS_ENOBASE};
    // The library's own codes have its words; its text of a system code is not thread-safe.
    if (errnum > MODBUS_ENOBASE) return described(modbus_strerror(errnum));
    return systemFault(errnum);
}

// A request frame sent whole on a TCP socket the library made non-blocking.
LineStatus sendAll(int fd, std::span<const std::uint8_t> frame, int timeoutMs) {
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fromErrno(errno);
        pollfd writable{fd, POLLOUT, 0};
        const int rc = ::poll(&writable, 1, timeoutMs);
        if (rc == 0) return {LineFault::NoAnswer};
        if (rc < 0 && errno != EINTR) return fromErrno(errno);
    }
    return {};
}

std::string portsFound() {
    Result<std::vector<SerialPort>> ports = listSerialPorts();
    if (!ports.ok()) return "";
    if (ports.value().empty()) return "; no serial ports found";
    std::string text = "; serial ports found:";
    const char* separator = " ";
    for (const SerialPort& port : ports.value()) {
        text += separator + printableText(port.path);
        if (!port.description.empty()) text += " (" + printableText(port.description) + ")";
        separator = ", ";
    }
    return text;
}

std::string groupHint(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return "";
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "";
    return std::string(" (the port belongs to group ") + found->gr_name + ")";
}

// Opens the port and takes it for this program alone, before the Modbus library opens and
// configures it, so a second program never reconfigures a line in use. flock() rather than
// TIOCEXCL: that does not stop root, and on a pseudo-terminal it outlives the close.
Result<int> lockPort(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const std::string shown = printableText(path);
    if (fd < 0) {
        const int errnum = errno;
        std::string message = shown + ": " + systemErrorText(errnum);
        if (errnum == ENOENT) message += portsFound();
        if (errnum == EACCES) message += groupHint(path);
        return Error::fault(message);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int errnum = errno;
        ::close(fd);
        if (errnum == EWOULDBLOCK) return Error::fault(portInUseText(path));
        return Error::fault(shown + ": " + systemErrorText(errnum));
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return Error::fault(shown + " is not a serial port");
    }
    return fd;
}

int libraryRts(RtsMode mode) {
    switch (mode) {
        case RtsMode::Up:
            return MODBUS_RTU_RTS_UP;
        case RtsMode::Down:
            return MODBUS_RTU_RTS_DOWN;
        case RtsMode::None:
            break;
    }
    return MODBUS_RTU_RTS_NONE;
}

class ModbusTransport : public Transport {
public:
    ModbusTransport(LinkOptions options, PortControl& control)
        : options_(std::move(options)), control_(control) {}
    ~ModbusTransport() override {
        close();
        if (lockFd_ < 0) return;
        putBackDirection(control_, direction_);
        if (latency_) putBackLatency(control_, latency_->restore);
        ::close(lockFd_);
    }
    ModbusTransport(const ModbusTransport&) = delete;
    ModbusTransport& operator=(const ModbusTransport&) = delete;

    LineStatus connect() override;
    bool isOpen() const override { return context_ != nullptr; }

    LineStatus readRegisters(int unit, int address, std::span<std::uint16_t> into) override {
        return exchanged(readRequest(unit, address, static_cast<int>(into.size())), into);
    }

    LineStatus writeRegisters(int unit, int address,
                              std::span<const std::uint16_t> values) override {
        return exchanged(writeRequest(unit, address, values), {});
    }

    void flush() override {
        if (!context_) return;
        framed_.flush();
        if (framed_.outOfStep()) close();
    }

    void close() override {
        if (!context_) return;
        framed_.detach();
        modbus_close(context_);
        modbus_free(context_);
        context_ = nullptr;
    }

    void sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

    void setTimeout(std::chrono::milliseconds timeout) override {
        options_.timeoutMs = static_cast<int>(timeout.count());
        framed_.setTimeout(timeout);
        if (context_) applyTimeout();
    }

    std::optional<PortLatency> portLatency() const override { return latency_; }

    void keepLateAnswers() override { framed_.keepLateAnswers(); }
    std::vector<LateAnswer> takeLateAnswers() override { return framed_.takeLateAnswers(); }
    bool awaitsLateAnswers() const override { return framed_.awaitsLateAnswers(); }
    bool awaitLateAnswer(std::chrono::milliseconds duration) override {
        if (!context_) {
            sleep(duration);
            return false;
        }
        return framed_.awaitLateAnswer(duration);
    }

private:
    // A library call's return: -1 with errno on failure.
    static LineStatus answered(int returned) {
        if (returned != -1) return {};
        const int errnum = errno;
        return errnum != 0 ? fromErrno(errnum) : LineStatus{LineFault::System, EIO};
    }

    // The library frames nothing of ours but an RTU request: it adds the CRC and drives RTS.
    // Answers are read here, whole and checked against their request (see FramedLine).
    LineStatus exchanged(const Request& request, std::span<std::uint16_t> into) {
        if (!context_) return {LineFault::Dropped};
        const LineStatus status = framed_.exchange(request, into);
        if (framed_.outOfStep()) close();
        return status;
    }

    LineStatus sendFrame(std::span<const std::uint8_t> frame) {
        if (!isTcp()) {
            return answered(
                modbus_send_raw_request(context_, frame.data(), static_cast<int>(frame.size())));
        }
        return sendAll(modbus_get_socket(context_), frame, options_.timeoutMs);
    }

    bool isTcp() const { return std::holds_alternative<TcpServer>(options_.endpoint); }

    LineStatus setupFailed(const std::string& what) {
        const int errnum = errno;
        return described(describeEndpoint(options_) + ": " + what + ": " + systemErrorText(errnum));
    }

    int applyTimeout() {
        return modbus_set_response_timeout(
            context_, static_cast<std::uint32_t>(options_.timeoutMs / 1000),
            static_cast<std::uint32_t>(options_.timeoutMs % 1000) * 1000);
    }

    LineStatus preparePort(const SerialLine& line);
    LineStatus setDirection(const SerialLine& line);
    LineStatus newContext();

    LinkOptions options_;
    PortControl& control_;
    FramedLine framed_{isTcp() ? Framing::Tcp : Framing::Rtu,
                       std::chrono::milliseconds(options_.timeoutMs)};
    modbus_t* context_ = nullptr;
    int lockFd_ = -1;        // the serial port, opened and flock()ed before the library touches it
    bool prepared_ = false;  // its direction switched and its latency lowered, as asked
    DirectionRestore direction_;
    std::optional<PortLatency> latency_;
};

// On the port held, before the library opens it: a port that cannot switch the direction asked
// for is refused before anything is sent.
LineStatus ModbusTransport::preparePort(const SerialLine& line) {
    if (prepared_) return {};
    Result<DirectionRestore> direction = switchDirection(control_, lockFd_, line);
    if (!direction.ok()) return described(direction.error().message());
    direction_ = direction.value();
    latency_ = readPortLatency(control_, line.path, lockFd_);
    if (latency_) lowerLatency(control_, lockFd_, *latency_);
    prepared_ = true;
    return {};
}

// The library's own switching, on its open context: the kernel mode, and RTS around each
// request with its delay (one character time unless given).
LineStatus ModbusTransport::setDirection(const SerialLine& line) {
    if (line.rs485 && modbus_rtu_set_serial_mode(context_, MODBUS_RTU_RS485) != 0)
        return setupFailed("cannot switch the port to RS-485 mode");
    if (line.rts == RtsMode::None) return {};
    if (modbus_rtu_set_rts(context_, libraryRts(line.rts)) != 0)
        return setupFailed("cannot have RTS switched around each request");
    if (line.rtsDelayUs && modbus_rtu_set_rts_delay(context_, *line.rtsDelayUs) != 0)
        return setupFailed("cannot set the RTS delay");
    return {};
}

LineStatus ModbusTransport::newContext() {
    if (const auto* line = std::get_if<SerialLine>(&options_.endpoint)) {
        if (lockFd_ < 0) {
            Result<int> locked = lockPort(line->path);
            if (!locked.ok()) return described(locked.error().message());
            lockFd_ = locked.value();
        }
        if (LineStatus prepared = preparePort(*line); !prepared.ok()) return prepared;
        context_ = modbus_new_rtu(line->path.c_str(), line->baud, line->parity, 8, line->stopBits);
    } else if (const auto* tcp = std::get_if<TcpServer>(&options_.endpoint)) {
        const TcpServer& server = *tcp;
        // Resolved here first so that an unknown name reads as one, not as a refusal.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(server.port);
        if (const int code = ::getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found)) {
            return described("cannot find " + describeEndpoint(options_) + ": " +
                             ::gai_strerror(code));
        }
        ::freeaddrinfo(found);
        context_ = modbus_new_tcp_pi(server.host.c_str(), port.c_str());
    } else {
        return described(describeEndpoint(options_) + ": libmodbus frames no RTU over TCP");
    }
    if (!context_) return described(describeEndpoint(options_) + ": " + systemErrorText(errno));
    return {};
}

LineStatus ModbusTransport::connect() {
    if (context_ && framed_.outOfStep()) close();
    if (context_) return {};
    if (LineStatus made = newContext(); !made.ok()) return made;

    LineStatus status;
    // The library's link recovery would loop for ever on a lost TCP peer.
    if (modbus_set_error_recovery(context_, MODBUS_ERROR_RECOVERY_NONE) != 0) {
        status = setupFailed("cannot turn off the library's error recovery");
    } else if (applyTimeout() != 0) {
        status = setupFailed("cannot set the response timeout");
    } else {
        status = answered(modbus_connect(context_));
    }
    if (status.ok()) {
        if (const auto* line = std::get_if<SerialLine>(&options_.endpoint)) {
            status = setDirection(*line);
            if (!status.ok()) modbus_close(context_);
        }
    }
    if (!status.ok()) {
        modbus_free(context_);
        context_ = nullptr;
        return status;
    }
    modbus_flush(context_);
    framed_.attach(modbus_get_socket(context_),
                   [this](std::span<const std::uint8_t> frame) { return sendFrame(frame); });
    return {};
}

}  // namespace

std::unique_ptr<Transport> makeModbusTransport(const LinkOptions& options, PortControl& control) {
    return std::make_unique<ModbusTransport>(options, control);
}

}  // namespace mixer::device
