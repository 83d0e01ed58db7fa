// The libmodbus transport: the serial port locked before the library touches it, a TCP name
// resolved first, every setter's return checked, and the library's codes mapped to line faults.
#include "device/modbus_transport.hpp"

#include <fcntl.h>
#include <grp.h>
#include <modbus/modbus.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "device/port_holder.hpp"
#include "device/serial_ports.hpp"

namespace mixer::device {
namespace {

LineStatus described(std::string message) {
    return {LineFault::Described, 0, std::move(message)};
}

LineStatus fromErrno(int errnum) {
    switch (errnum) {
        case 0:
            return {};
        case ETIMEDOUT:
            return {LineFault::NoAnswer};
        case ECONNREFUSED:
            return {LineFault::Refused};
        case ECONNRESET:
        case EPIPE:
        case ENOTCONN:
            return {LineFault::Dropped};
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
        case ENOTTY:
            return {LineFault::NotSerialPort};
        default:
            break;
    }
    if (errnum > MODBUS_ENOBASE && errnum < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX)
        return {LineFault::Exception, errnum - MODBUS_ENOBASE};
    // The library's own codes have its words; its text of a system code is not thread-safe.
    if (errnum > MODBUS_ENOBASE) return described(modbus_strerror(errnum));
    return {LineFault::System, errnum};
}

std::string portsFound() {
    Result<std::vector<SerialPort>> ports = listSerialPorts();
    if (!ports.ok()) return "";
    if (ports.value().empty()) return "; no serial ports found";
    std::string text = "; serial ports found:";
    const char* separator = " ";
    for (const SerialPort& port : ports.value()) {
        text += separator + port.path;
        if (!port.description.empty()) text += " (" + port.description + ")";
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
    if (fd < 0) {
        const int errnum = errno;
        std::string message = path + ": " + systemErrorText(errnum);
        if (errnum == ENOENT) message += portsFound();
        if (errnum == EACCES) message += groupHint(path);
        return Error::fault(message);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int errnum = errno;
        ::close(fd);
        if (errnum == EWOULDBLOCK) return Error::fault(portInUseText(path));
        return Error::fault(path + ": " + systemErrorText(errnum));
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return Error::fault(path + " is not a serial port");
    }
    return fd;
}

class ModbusTransport : public Transport {
public:
    explicit ModbusTransport(LinkOptions options) : options_(std::move(options)) {}
    ~ModbusTransport() override {
        close();
        if (lockFd_ >= 0) ::close(lockFd_);
    }
    ModbusTransport(const ModbusTransport&) = delete;
    ModbusTransport& operator=(const ModbusTransport&) = delete;

    LineStatus connect() override;
    bool isOpen() const override { return context_ != nullptr; }

    LineStatus readRegisters(int unit, int address, std::span<std::uint16_t> into) override {
        if (LineStatus status = addressUnit(unit); !status.ok()) return status;
        const int count = static_cast<int>(into.size());
        return answered(modbus_read_registers(context_, address, count, into.data()));
    }

    LineStatus writeRegisters(int unit, int address,
                              std::span<const std::uint16_t> values) override {
        if (LineStatus status = addressUnit(unit); !status.ok()) return status;
        const int count = static_cast<int>(values.size());
        return answered(modbus_write_registers(context_, address, count, values.data()));
    }

    void flush() override {
        if (context_) modbus_flush(context_);
    }

    void close() override {
        if (!context_) return;
        modbus_close(context_);
        modbus_free(context_);
        context_ = nullptr;
    }

    void sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

private:
    // A library call's return: -1 with errno on failure.
    static LineStatus answered(int returned) {
        if (returned != -1) return {};
        const int errnum = errno;
        return errnum != 0 ? fromErrno(errnum) : LineStatus{LineFault::System, EIO};
    }

    // A TCP context's own unit, 255, is ignored by many servers: the unit goes on every request.
    LineStatus addressUnit(int unit) {
        if (!context_) return {LineFault::Dropped};
        if (modbus_set_slave(context_, unit) != 0)
            return setupFailed("cannot address unit " + std::to_string(unit));
        return {};
    }

    LineStatus setupFailed(const std::string& what) {
        const int errnum = errno;
        return described(describeEndpoint(options_) + ": " + what + ": " + systemErrorText(errnum));
    }

    LineStatus newContext();

    LinkOptions options_;
    modbus_t* context_ = nullptr;
    int lockFd_ = -1;  // the serial port, opened and flock()ed before the library touches it
};

LineStatus ModbusTransport::newContext() {
    if (const auto* line = std::get_if<SerialLine>(&options_.endpoint)) {
        if (lockFd_ < 0) {
            Result<int> locked = lockPort(line->path);
            if (!locked.ok()) return described(locked.error().message());
            lockFd_ = locked.value();
        }
        context_ = modbus_new_rtu(line->path.c_str(), line->baud, line->parity, 8, line->stopBits);
    } else {
        const auto& server = std::get<TcpServer>(options_.endpoint);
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
    }
    if (!context_) return described(describeEndpoint(options_) + ": " + systemErrorText(errno));
    return {};
}

LineStatus ModbusTransport::connect() {
    if (context_) return {};
    if (LineStatus made = newContext(); !made.ok()) return made;

    LineStatus status;
    // The library's link recovery would loop for ever on a lost TCP peer.
    if (modbus_set_error_recovery(context_, MODBUS_ERROR_RECOVERY_NONE) != 0) {
        status = setupFailed("cannot turn off the library's error recovery");
    } else if (modbus_set_response_timeout(
                   context_, static_cast<std::uint32_t>(options_.timeoutMs / 1000),
                   static_cast<std::uint32_t>(options_.timeoutMs % 1000) * 1000) != 0) {
        status = setupFailed("cannot set the response timeout");
    } else {
        status = answered(modbus_connect(context_));
    }
    if (!status.ok()) {
        modbus_free(context_);
        context_ = nullptr;
        return status;
    }
    modbus_flush(context_);
    return {};
}

}  // namespace

std::unique_ptr<Transport> makeModbusTransport(const LinkOptions& options) {
    return std::make_unique<ModbusTransport>(options);
}

}  // namespace mixer::device
