// RTU over TCP: the connection made and watched here, each request framed and each answer read
// by the length its first bytes give, with a deadline for the whole answer, an echo told apart
// from a damaged answer, and a connection the gateway closed replaced without a fault.
#include "device/rtu_tcp_transport.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "device/rtu_codec.hpp"

namespace mixer::device {
namespace {

using Clock = std::chrono::steady_clock;

// A request goes out at most this many times on as many connections, when the gateway closes
// each before answering: a gateway that always does so is a dropped connection.
constexpr int Sendings = 2;

bool closedUnder(int errnum) {
    return errnum == ECONNRESET || errnum == EPIPE || errnum == ENOTCONN;
}

// The milliseconds left until `deadline` for poll(), rounded up so that it never wakes early.
int msUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

struct Address {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

class RtuTcpTransport : public Transport {
public:
    explicit RtuTcpTransport(LinkOptions options)
        : options_(std::move(options)),
          gateway_(std::get<RtuTcpGateway>(options_.endpoint)),
          timeout_(options_.timeoutMs) {}
    ~RtuTcpTransport() override { close(); }
    RtuTcpTransport(const RtuTcpTransport&) = delete;
    RtuTcpTransport& operator=(const RtuTcpTransport&) = delete;

    LineStatus connect() override { return fd_ >= 0 ? LineStatus{} : open(); }
    bool isOpen() const override { return fd_ >= 0; }

    LineStatus readRegisters(int unit, int address, std::span<std::uint16_t> into) override {
        return exchange(readRequestFrame(unit, address, static_cast<int>(into.size())), into);
    }

    LineStatus writeRegisters(int unit, int address,
                              std::span<const std::uint16_t> values) override {
        return exchange(writeRequestFrame(unit, address, values), {});
    }

    void flush() override;

    void close() override {
        if (fd_ < 0) return;
        ::close(fd_);
        fd_ = -1;
    }

    void sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

    void setTimeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }

private:
    LineStatus open();
    LineStatus resolve();
    LineStatus connectTo(const Address& to, Clock::time_point deadline);
    bool peerClosed() const;
    int sendAll(const RtuFrame& request);
    LineStatus receive(const RtuFrame& request, std::span<std::uint16_t> into, bool& unanswered);
    LineStatus exchange(const RtuFrame& request, std::span<std::uint16_t> into);

    LinkOptions options_;
    RtuTcpGateway gateway_;
    std::chrono::milliseconds timeout_;
    std::vector<Address> addresses_;  // resolved once: a gateway that closes is met again often
    int fd_ = -1;
};

LineStatus RtuTcpTransport::resolve() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(gateway_.port);
    if (const int code = ::getaddrinfo(gateway_.host.c_str(), port.c_str(), &hints, &found)) {
        return {LineFault::Described, 0,
                "cannot find " + describeEndpoint(options_) + ": " + ::gai_strerror(code)};
    }
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        Address address;
        std::memcpy(&address.address, at->ai_addr, at->ai_addrlen);
        address.length = at->ai_addrlen;
        address.family = at->ai_family;
        addresses_.push_back(address);
    }
    ::freeaddrinfo(found);
    return {};
}

LineStatus RtuTcpTransport::connectTo(const Address& to, Clock::time_point deadline) {
    const int fd = ::socket(to.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return systemFault(errno);
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.address), to.length) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd out{fd, POLLOUT, 0};
            int rc;
            while ((rc = ::poll(&out, 1, msUntil(deadline))) < 0 && errno == EINTR) {
            }
            socklen_t length = sizeof error;
            if (rc == 0)
                error = ETIMEDOUT;
            else if (rc < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    if (error != 0) {
        ::close(fd);
        return systemFault(error);
    }
    // A frame goes out in one send; none waits for the acknowledgement of the one before.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fd_ = fd;
    return {};
}

LineStatus RtuTcpTransport::open() {
    if (addresses_.empty()) {
        if (LineStatus resolved = resolve(); !resolved.ok()) return resolved;
    }
    // A scan's short wait is for a unit's answer: the gateway gets at least the default to take
    // the connection, so that a slow one is not read as a silent unit.
    const auto wait = std::max(timeout_, std::chrono::milliseconds(DefaultTimeoutMs));
    const Clock::time_point deadline = Clock::now() + wait;
    LineStatus status{LineFault::NoAnswer};
    for (const Address& address : addresses_) {
        status = connectTo(address, deadline);
        if (status.ok() || Clock::now() >= deadline) break;
    }
    return status;
}

// Whether the gateway closed the connection since the last answer. Bytes waiting without a
// close are a late answer, which the caller's flush deals with as on a serial line.
bool RtuTcpTransport::peerClosed() const {
    pollfd watched{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// 0, or the errno that stopped the request going out.
int RtuTcpTransport::sendAll(const RtuFrame& request) {
    const Clock::time_point deadline = Clock::now() + timeout_;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        pollfd out{fd_, POLLOUT, 0};
        if (::poll(&out, 1, msUntil(deadline)) == 0) return ETIMEDOUT;
    }
    return 0;
}

// Reads the answer to `request` until it is whole, the request itself has come back, or the
// deadline passes. `unanswered` is set when the connection closed before any byte came.
LineStatus RtuTcpTransport::receive(const RtuFrame& request, std::span<std::uint16_t> into,
                                    bool& unanswered) {
    RtuFrame heard;
    Clock::time_point deadline = Clock::now() + timeout_;
    bool underWay = false;
    for (;;) {
        const bool echo = mayBeEcho(request, heard);
        if (echo && heard.size() >= request.size()) return {LineFault::Echo};
        const std::size_t length = answerLength(request, heard);
        const bool whole = length != 0 && heard.size() >= length;
        if (whole) {
            LineStatus status = checkAnswer(request, std::span(heard).first(length), into);
            // What is still the request's first bytes may be its echo: the rest tells.
            if (status.ok() || !echo) return status;
        }
        if (!heard.empty() && !underWay) {
            underWay = true;
            deadline += std::chrono::milliseconds(AnswerGraceMs);
        }
        pollfd in{fd_, POLLIN, 0};
        const int rc = ::poll(&in, 1, msUntil(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return systemFault(errno);
        if (rc == 0) {
            if (heard.empty()) return {LineFault::NoAnswer};
            return whole ? checkAnswer(request, std::span(heard).first(length), into)
                         : LineStatus{LineFault::WrongLength};
        }
        std::uint8_t chunk[RtuMaxFrame];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n > 0) {
            heard.insert(heard.end(), chunk, chunk + n);
            if (heard.size() > request.size() + RtuMaxFrame) return {LineFault::WrongLength};
            continue;
        }
        const int error = n == 0 ? ECONNRESET : errno;
        if (!closedUnder(error)) return systemFault(error);
        unanswered = heard.empty();
        close();
        return {LineFault::Dropped};
    }
}

LineStatus RtuTcpTransport::exchange(const RtuFrame& request, std::span<std::uint16_t> into) {
    for (int sending = 1;; ++sending) {
        // Many gateways close the connection after each answer: that is no fault.
        if (fd_ >= 0 && peerClosed()) close();
        if (LineStatus opened = connect(); !opened.ok()) return opened;
        bool unanswered = false;
        LineStatus status;
        if (const int error = sendAll(request); error != 0) {
            unanswered = closedUnder(error);
            status = systemFault(error);
            close();
        } else {
            status = receive(request, into, unanswered);
        }
        // A request sent into a connection the gateway was closing reached no unit.
        if (!unanswered || sending >= Sendings) return status;
    }
}

void RtuTcpTransport::flush() {
    while (fd_ >= 0) {
        std::uint8_t chunk[RtuMaxFrame];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        close();  // closed by the gateway: the next request connects again
    }
}

}  // namespace

std::unique_ptr<Transport> makeRtuTcpTransport(const LinkOptions& options) {
    return std::make_unique<RtuTcpTransport>(options);
}

}  // namespace mixer::device
