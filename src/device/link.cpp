// The Modbus session with a mixer controller on libmodbus: connect, read, checked write and
// read-back, retries, and the messages for the fault dialog.
#include "device/link.hpp"

#include <fcntl.h>
#include <grp.h>
#include <modbus/modbus.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "device/serial_ports.hpp"

namespace mixer::device {

struct Link::Session {
    explicit Session(modbus_t* context) : context(context) {}
    ~Session() {
        modbus_close(context);
        modbus_free(context);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    modbus_t* context;
};

namespace {

// How many changed fields a message names before it says how many more there are: the
// fault dialog grows a line for every few, and the stderr list holds the whole record anyway.
constexpr std::size_t ChangesNamed = 4;

std::string systemError(int errnum) {
    return std::strerror(errnum);
}

// The failures after which the same request is sent once more: the unit may have missed the
// request or its answer may have been hit on the line. A refused or dropped TCP connection
// counts as silence.
bool worthRetrying(int errnum) {
    switch (errnum) {
        case ETIMEDOUT:
        case EMBBADCRC:
        case EMBBADDATA:
        case EMBBADEXC:
        case EMBMDATA:
        case EMBBADSLAVE:
        case ECONNREFUSED:
        case ECONNRESET:
        case EPIPE:
        case ENOTCONN:
            return true;
        default:
            return false;
    }
}

std::string exceptionName(int code) {
    switch (code) {
        case MODBUS_EXCEPTION_ILLEGAL_FUNCTION:
            return "illegal function";
        case MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS:
            return "illegal data address";
        case MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE:
            return "illegal data value";
        case MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE:
            return "server device failure";
        case MODBUS_EXCEPTION_ACKNOWLEDGE:
            return "acknowledge, still busy with it";
        case MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY:
            return "server device busy";
        case MODBUS_EXCEPTION_NEGATIVE_ACKNOWLEDGE:
            return "negative acknowledge";
        case MODBUS_EXCEPTION_MEMORY_PARITY:
            return "memory parity error";
        case MODBUS_EXCEPTION_GATEWAY_PATH:
            return "gateway path unavailable";
        case MODBUS_EXCEPTION_GATEWAY_TARGET:
            return "gateway target did not respond";
        default:
            return "";
    }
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
        std::string message = path + ": " + systemError(errnum);
        if (errnum == ENOENT) message += portsFound();
        if (errnum == EACCES) message += groupHint(path);
        return Error::fault(message);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int errnum = errno;
        ::close(fd);
        if (errnum == EWOULDBLOCK) return Error::fault(path + " is in use by another program");
        return Error::fault(path + ": " + systemError(errnum));
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return Error::fault(path + " is not a serial port");
    }
    return fd;
}

std::string joinChanges(const std::vector<FieldChange>& changes, const char* middle,
                        const char* last) {
    std::string text;
    for (std::size_t i = 0; i < changes.size() && i < ChangesNamed; ++i) {
        if (i > 0) text += "; ";
        text += changes[i].field + middle + changes[i].after + last + changes[i].before;
    }
    if (changes.size() > ChangesNamed) {
        const std::size_t others = changes.size() - ChangesNamed;
        text +=
            "; and " + std::to_string(others) + (others == 1 ? " other field" : " other fields");
    }
    return text;
}

// The first register that differs, for blocks whose fields compare equal.
std::string firstDifference(const Registers& written, const Registers& back) {
    for (int i = 0; i < RegisterCount; ++i) {
        if (written[i] != back[i])
            return "register " + std::to_string(i) + " holds " + std::to_string(back[i]) +
                   ", written " + std::to_string(written[i]);
    }
    return "";
}

bool isTcp(const LinkOptions& options) {
    return std::holds_alternative<TcpServer>(options.endpoint);
}

bool isMap(const Registers& registers) {
    return registers[0] == MapIdentifier && registers[1] == MapVersion;
}

}  // namespace

Link::Link(LinkOptions options) : options_(std::move(options)), name_(describeLink(options_)) {}

Link::~Link() {
    disconnect();
    if (lockFd_ >= 0) ::close(lockFd_);
}

Error Link::connect() {
    if (session_) return {};
    modbus_t* context = nullptr;
    if (const auto* line = std::get_if<SerialLine>(&options_.endpoint)) {
        if (lockFd_ < 0) {
            Result<int> locked = lockPort(line->path);
            if (!locked.ok()) return locked.error();
            lockFd_ = locked.value();
        }
        context = modbus_new_rtu(line->path.c_str(), line->baud, line->parity, 8, line->stopBits);
    } else {
        const auto& server = std::get<TcpServer>(options_.endpoint);
        // Resolved here first so that an unknown name reads as one, not as a refusal.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(server.port);
        if (const int code = ::getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found)) {
            return Error::fault("cannot find " + describeEndpoint(options_) + ": " +
                                ::gai_strerror(code));
        }
        ::freeaddrinfo(found);
        context = modbus_new_tcp_pi(server.host.c_str(), port.c_str());
    }
    if (!context) return Error::fault(describeEndpoint(options_) + ": " + systemError(errno));

    // A TCP context's own unit, 255, is ignored by many servers: the unit goes on every one.
    modbus_set_slave(context, options_.unit);
    // The library's link recovery would loop for ever on a lost TCP peer.
    modbus_set_error_recovery(context, MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_response_timeout(context, static_cast<std::uint32_t>(options_.timeoutMs / 1000),
                                static_cast<std::uint32_t>(options_.timeoutMs % 1000) * 1000);
    if (modbus_connect(context) != 0) {
        const int errnum = errno;
        modbus_free(context);
        lastErrno_ = errnum;
        return Error::fault(failure(errnum));
    }
    modbus_flush(context);
    session_ = std::make_unique<Session>(context);
    return {};
}

void Link::disconnect() {
    session_.reset();
}

// Sends `request` (a libmodbus call, -1 with errno on failure), once more after a failure
// worth it. Before the second try the first answer is given time to arrive late and is thrown
// away: an RTU answer has no transaction id, so it would pass for the answer to the next request.
template <class Request>
Error Link::exchange(Request request) {
    for (int attempt = 0;; ++attempt) {
        lastErrno_ = 0;
        Error failed = connect();
        if (failed.empty()) {
            if (request(session_->context) != -1) return {};
            lastErrno_ = errno;
            failed = Error::fault(failure(lastErrno_));
        }
        if (attempt > 0 || !worthRetrying(lastErrno_)) {
            if (isTcp(options_)) disconnect();
            return failed;
        }
        if (isTcp(options_)) {
            disconnect();  // a fresh connection holds no late answer
        } else if (session_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.timeoutMs));
            modbus_flush(session_->context);
        }
    }
}

std::string Link::failure(int errnum) const {
    const std::string endpoint = describeEndpoint(options_);
    switch (errnum) {
        case ETIMEDOUT:
            return name_ + " did not answer within " + std::to_string(options_.timeoutMs) + " ms";
        case ECONNREFUSED:
            return endpoint + " refused the connection";
        case ECONNRESET:
        case EPIPE:
        case ENOTCONN:
            return endpoint + " dropped the connection";
        case EMBBADCRC:
            return "the answer from " + name_ + " was damaged (bad CRC)";
        case EMBBADDATA:
            return "the answer from " + name_ + " was damaged (wrong length)";
        case EMBBADEXC:
            return "the answer from " + name_ + " was damaged (bad exception code)";
        case EMBMDATA:
            return "the answer from " + name_ + " was damaged (too many registers)";
        case EMBBADSLAVE:
            return "the answer to " + name_ + " came from another unit";
        case EMBUNKEXC:
            return name_ + " refused the request with an unknown exception";
        default:
            break;
    }
    const int code = errnum - MODBUS_ENOBASE;
    if (const std::string name = exceptionName(code); !name.empty())
        return name_ + " refused the request: " + name + " (exception " + std::to_string(code) +
               ")";
    if (errnum == ENOTTY) return endpoint + " is not a serial port";
    return endpoint + ": " + modbus_strerror(errnum);
}

Result<Registers> Link::readBlock() {
    Registers block{};
    Error failed = exchange([&](modbus_t* context) {
        return modbus_read_registers(context, 0, RegisterCount, block.data());
    });
    if (!failed.empty()) return failed;
    return block;
}

Error Link::writeBlock(const Registers& registers) {
    return exchange([&](modbus_t* context) {
        return modbus_write_registers(context, FirstWritten, RegisterCount - FirstWritten,
                                      registers.data() + FirstWritten);
    });
}

Result<Settings> Link::readSettings() {
    Result<Registers> block = readBlock();
    if (isTcp(options_)) disconnect();  // servers drop idle connections; the write reconnects
    if (!block.ok()) return block.error();

    Result<Settings> decoded = decodeRegisters(block.value());
    if (!decoded.ok()) {
        if (!isMap(block.value()))
            return Error::fault(name_ + " is not a mixer controller: " + decoded.error().message());
        return Error::fault(
            name_ + " holds settings this program cannot show: " + decoded.error().message());
    }
    atStart_ = block.value();
    haveStart_ = true;
    return decoded;
}

Result<WriteOutcome> Link::writeSettings(const Settings& settings, bool evenIfUnchanged) {
    Result<Registers> wanted = encodeRegisters(settings);
    if (!wanted.ok()) return wanted.error();
    if (!haveStart_) return Error::fault("the settings of " + name_ + " were never read");
    if (!evenIfUnchanged && compareRegisters(atStart_, wanted.value()).empty())
        return WriteOutcome::Unchanged;

    struct CloseAfter {
        Link& link;
        ~CloseAfter() {
            if (isTcp(link.options_)) link.disconnect();
        }
    } closeAfter{*this};

    // Whatever came in on the line while the form was open answers none of these requests.
    if (session_) modbus_flush(session_->context);
    Result<Registers> now = readBlock();
    if (!now.ok()) return now.error();
    if (!isMap(now.value()))
        return Error::fault(name_ + " is no longer a mixer controller: " +
                            decodeRegisters(now.value()).error().message() +
                            "; nothing was written");
    if (const auto changes = compareRegisters(atStart_, now.value()); !changes.empty())
        return Error::fault("the settings on " + name_ + " changed since they were read: " +
                            joinChanges(changes, " is now ", ", was ") + "; nothing was written");

    if (Error failed = writeBlock(wanted.value()); !failed.empty()) return failed;

    Result<Registers> back = readBlock();
    if (!back.ok()) return back.error();
    if (back.value() != wanted.value()) {
        const auto changes = compareRegisters(wanted.value(), back.value());
        return Error::fault(name_ + " kept other values than those written: " +
                            (changes.empty() ? firstDifference(wanted.value(), back.value())
                                             : joinChanges(changes, " holds ", ", written ")));
    }
    atStart_ = back.value();
    return WriteOutcome::Written;
}

}  // namespace mixer::device
