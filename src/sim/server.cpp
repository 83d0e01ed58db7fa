// Serving the simulated units on a line: libmodbus listens and receives each request over TCP
// and opens a serial port; RTU frames are read and answered here, on a line or on the
// connections of an RTU gateway, so that a line can be paced and several units served, and
// --bad-crc and --echo can spoil the answers.
#include "sim/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/rtu_frame.hpp"

namespace mixer::sim {

namespace {

using Clock = std::chrono::steady_clock;

// A frame that stops short for this long is dropped, as a unit's receiver drops it.
constexpr int ByteTimeoutMs = 500;
constexpr int BitsPerCharacter = 11;  // RTU: start bit, 8 data bits, parity or a second stop bit
constexpr double SilenceCharacters = 3.5;  // the gap that ends a frame

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t length, bool socket) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = socket ? send(fd, bytes + done, length - done, MSG_NOSIGNAL)
                                 : write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Rewrites the dump as a whole: a reader sees the old file or the new one, never a part.
void writeDump(const std::string& path, const std::string& text) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        std::fprintf(stderr, "mixer-controller-sim: %s\n", systemError(temporary).c_str());
        return;
    }
    const bool written =
        writeAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), false);
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "mixer-controller-sim: %s\n", systemError(path).c_str());
        unlink(temporary.c_str());
    }
}

// True when `stopFd` became readable before `deadline`; waits to the nanosecond the kernel
// keeps, so that a paced line keeps its character times.
bool stopBefore(int stopFd, Clock::time_point deadline) {
    pollfd stop{stopFd, POLLIN, 0};
    while (true) {
        const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1000000000),
                            static_cast<long>(ns % 1000000000)};
        const int rc = ppoll(&stop, 1, &wait, nullptr);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

class Server {
public:
    Server(const SimOptions& options, Controller& controller, int stopFd)
        : options_(options), controller_(controller), stopFd_(stopFd) {
        if (options.lineRate > 0) {
            character_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                static_cast<double>(BitsPerCharacter) / options.lineRate));
        }
    }
    ~Server();

    Error open(std::string& device);
    Error run();

private:
    Error openTcp(std::string& device, const char* scheme);
    Error openPty(std::string& device);
    Error openSerial(std::string& device);
    // The answer to one request for `unit`, with the dump rewritten first when it received
    // the request; nothing when none is to be sent or a stop signal came during --delay.
    std::optional<Pdu> respond(int unit, const Pdu& request);
    // Receives one request on a TCP connection and answers it; false when it is to be closed.
    bool serveTcpRequest(int fd);
    // Reads one frame from `fd` (the line, or a gateway's connection), whose first byte came at
    // `firstByte`, and answers it; false when a connection is to be closed.
    bool serveRtuFrame(int fd, Clock::time_point firstByte);
    bool readFrame(int fd, std::vector<std::uint8_t>& frame, bool& closed);
    void send(int fd, const std::vector<std::uint8_t>& frame);
    void dropInput(int fd) const;
    bool onLine(int fd) const { return fd == lineFd_; }
    void acceptClient();
    Clock::duration characters(double count) const {
        return std::chrono::duration_cast<Clock::duration>(character_ * count);
    }

    const SimOptions& options_;
    Controller& controller_;
    int stopFd_;
    modbus_t* context_ = nullptr;  // TCP, and the serial port libmodbus opened
    bool rtu_ = false;             // a line (--pty, --serial) rather than connections
    int listenFd_ = -1;
    std::vector<int> clients_;
    int lineFd_ = -1;      // RTU: the descriptor read and written
    int keptOpenFd_ = -1;  // --pty: our own descriptor of the client's end
    bool stopping_ = false;
    // --line-rate: one character's time on the line (zero for no pacing), and when the line
    // is next free for a frame to start.
    Clock::duration character_{};
    Clock::time_point lineFree_{};
};

Server::~Server() {
    for (const int fd : clients_) close(fd);
    if (listenFd_ >= 0) close(listenFd_);
    if (options_.link == LinkKind::Pty && lineFd_ >= 0) close(lineFd_);
    if (keptOpenFd_ >= 0) close(keptOpenFd_);
    if (context_ != nullptr) {
        if (options_.link == LinkKind::Serial && lineFd_ >= 0) modbus_close(context_);
        modbus_free(context_);
    }
}

Error Server::open(std::string& device) {
    switch (options_.link) {
        case LinkKind::Tcp:
            return openTcp(device, "tcp:");
        case LinkKind::RtuTcp:
            return openTcp(device, "rtu+tcp:");
        case LinkKind::Pty:
            return openPty(device);
        case LinkKind::Serial:
            break;
    }
    return openSerial(device);
}

// Listens as libmodbus does for Modbus TCP; an RTU gateway's connections carry RTU frames.
Error Server::openTcp(std::string& device, const char* scheme) {
    context_ = modbus_new_tcp_pi(options_.host.c_str(), options_.port.c_str());
    if (context_ == nullptr) return Error::fault(systemError("tcp:" + options_.host));
    listenFd_ = modbus_tcp_pi_listen(context_, 8);
    if (listenFd_ < 0) {
        return Error::fault("cannot listen on " + options_.host + " port " + options_.port + ": " +
                            modbus_strerror(errno));
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = "";
    int port = 0;
    if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Error::fault(systemError("getsockname"));
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
        device = scheme + ("[" + std::string(text) + "]:") + std::to_string(port);
    } else {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
        port = ntohs(in4.sin_port);
        device = scheme + std::string(text) + ":" + std::to_string(port);
    }
    return {};
}

Error Server::openPty(std::string& device) {
    rtu_ = true;
    lineFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (lineFd_ < 0) return Error::fault(systemError("posix_openpt"));
    char path[128];
    if (grantpt(lineFd_) != 0 || unlockpt(lineFd_) != 0 ||
        ptsname_r(lineFd_, path, sizeof path) != 0) {
        return Error::fault(systemError("pseudo-terminal"));
    }
    // Holding the client's end open keeps our end from hanging up between clients.
    keptOpenFd_ = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keptOpenFd_ < 0) return Error::fault(systemError(path));
    termios raw{};
    if (tcgetattr(keptOpenFd_, &raw) != 0) return Error::fault(systemError(path));
    cfmakeraw(&raw);
    if (tcsetattr(keptOpenFd_, TCSANOW, &raw) != 0) return Error::fault(systemError(path));
    device = path;
    return {};
}

Error Server::openSerial(std::string& device) {
    rtu_ = true;
    context_ = modbus_new_rtu(options_.serialPath.c_str(), options_.baud, options_.parity, 8,
                              options_.stopBits);
    if (context_ == nullptr) return Error::fault(systemError(options_.serialPath));
    if (modbus_connect(context_) != 0) {
        return Error::fault(options_.serialPath + ": " + modbus_strerror(errno));
    }
    lineFd_ = modbus_get_socket(context_);
    device = options_.serialPath;
    return {};
}

void Server::acceptClient() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) clients_.push_back(fd);
}

std::optional<Pdu> Server::respond(int unit, const Pdu& request) {
    const bool broadcast = options_.link != LinkKind::Tcp && unit == 0;
    const bool served = broadcast || controller_.unit(unit) != nullptr;
    if (served && options_.delayMs > 0 && controller_.answersNext() &&
        stopBefore(stopFd_, Clock::now() + std::chrono::milliseconds(options_.delayMs))) {
        stopping_ = true;
        return std::nullopt;
    }
    const long before = controller_.requests();
    std::optional<Pdu> reply = controller_.answer(unit, request);
    // The dump is complete before the answer leaves, so a client that has its answer can read it.
    if (controller_.requests() != before && !options_.dumpPath.empty()) {
        writeDump(options_.dumpPath, controller_.dump());
    }
    return reply;
}

bool Server::serveTcpRequest(int fd) {
    std::uint8_t frame[MODBUS_MAX_ADU_LENGTH];
    modbus_set_socket(context_, fd);
    const int length = modbus_receive(context_, frame);
    if (length < 0) return false;  // a closed connection, or one out of step
    const int header = modbus_get_header_length(context_);
    if (length <= header) return true;
    const int unit = frame[header - 1];
    const std::optional<Pdu> reply = respond(unit, Pdu(frame + header, frame + length));
    if (!reply) return true;
    const std::size_t following = reply->size() + 1;  // the unit and the PDU
    std::vector<std::uint8_t> answer{frame[0],
                                     frame[1],
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(following >> 8),
                                     static_cast<std::uint8_t>(following & 0xFF),
                                     static_cast<std::uint8_t>(unit)};
    answer.insert(answer.end(), reply->begin(), reply->end());
    return writeAll(fd, answer.data(), answer.size(), true);
}

// Reads the bytes the function code says the frame has, and no more: what follows is the
// next frame. False for a frame that stopped short, a stop signal, or a connection closed
// (`closed`).
bool Server::readFrame(int fd, std::vector<std::uint8_t>& frame, bool& closed) {
    frame.clear();
    while (frame.size() < requestLength(frame)) {
        pollfd watched[] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        int rc;
        while ((rc = poll(watched, 2, ByteTimeoutMs)) < 0 && errno == EINTR) {
        }
        if (rc > 0 && watched[0].revents != 0) stopping_ = true;
        if (rc <= 0 || stopping_) return false;
        if ((watched[1].revents & POLLIN) == 0) {
            closed = !onLine(fd);
            return false;
        }
        std::uint8_t chunk[MODBUS_RTU_MAX_ADU_LENGTH];
        const std::size_t wanted = std::min(requestLength(frame) - frame.size(), sizeof chunk);
        const ssize_t n = read(fd, chunk, wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed = !onLine(fd);
            return false;
        }
        frame.insert(frame.end(), chunk, chunk + n);
    }
    return true;
}

// Sends `frame` on the line or the connection; when paced, each character leaves when a real
// line would have carried it, and the line stays busy for the silence after it.
void Server::send(int fd, const std::vector<std::uint8_t>& frame) {
    if (character_ == Clock::duration::zero()) {
        writeAll(fd, frame.data(), frame.size(), !onLine(fd));
        return;
    }
    const Clock::time_point start = std::max(Clock::now(), lineFree_);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // The characters whose last bit is on the line by now.
        const auto elapsed = std::max(Clock::now() - start, Clock::duration::zero());
        const auto due =
            std::min<std::size_t>(frame.size(), static_cast<std::size_t>(elapsed / character_));
        if (due > sent) {
            if (!writeAll(fd, frame.data() + sent, due - sent, false)) return;
            sent = due;
            continue;
        }
        if (stopBefore(stopFd_, start + characters(static_cast<double>(sent + 1)))) {
            stopping_ = true;
            return;
        }
    }
    lineFree_ = start + characters(static_cast<double>(frame.size()) + SilenceCharacters);
}

// A damaged frame: what follows it in the input goes too, to start over at the next one.
void Server::dropInput(int fd) const {
    if (onLine(fd)) {
        tcflush(fd, TCIFLUSH);
        return;
    }
    std::uint8_t chunk[MODBUS_RTU_MAX_ADU_LENGTH];
    while (recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
}

bool Server::serveRtuFrame(int fd, Clock::time_point firstByte) {
    // A paced line carries the request from when it was free, a character at a time.
    const Clock::time_point start = std::max(firstByte, lineFree_);
    std::vector<std::uint8_t> frame;
    bool closed = false;
    const bool read = readFrame(fd, frame, closed);
    if (closed) return false;
    // An adapter that echoes hears every byte it sends, whole frame or not.
    if (options_.echo && !frame.empty() && !stopping_) send(fd, frame);
    if (!read || !checksumMatches(frame)) {
        if (!stopping_) dropInput(fd);
        return true;
    }
    if (character_ != Clock::duration::zero()) {
        // Taken as received once the silence after its last character has passed.
        lineFree_ = start + characters(static_cast<double>(frame.size()) + SilenceCharacters);
        if (stopBefore(stopFd_, lineFree_)) {
            stopping_ = true;
            return true;
        }
    }
    const int unit = frame[0];
    const std::optional<Pdu> reply = respond(unit, Pdu(frame.begin() + 1, frame.end() - 2));
    if (reply && !stopping_) send(fd, answerFrame(unit, *reply, options_.badCrc));
    return true;
}

Error Server::run() {
    while (!stopping_) {
        std::vector<pollfd> watched{{stopFd_, POLLIN, 0}};
        if (rtu_) {
            watched.push_back({lineFd_, POLLIN, 0});
        } else {
            watched.push_back({listenFd_, POLLIN, 0});
            for (const int fd : clients_) watched.push_back({fd, POLLIN, 0});
        }
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return Error::fault(systemError("poll"));
        }
        if (watched[0].revents != 0) break;
        if (rtu_) {
            if ((watched[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return Error::fault(options_.link == LinkKind::Serial
                                        ? options_.serialPath + ": the port went away"
                                        : "the pseudo-terminal hung up");
            }
            if (watched[1].revents != 0) serveRtuFrame(lineFd_, Clock::now());
            continue;
        }
        if (watched[1].revents != 0) acceptClient();
        for (std::size_t i = 2; i < watched.size() && !stopping_; ++i) {
            if (watched[i].revents == 0) continue;
            const int fd = watched[i].fd;
            const bool kept = options_.link == LinkKind::RtuTcp ? serveRtuFrame(fd, Clock::now())
                                                                : serveTcpRequest(fd);
            if (!kept) {
                close(fd);
                std::erase(clients_, fd);
            }
        }
    }
    return {};
}

}  // namespace

Error serve(const SimOptions& options, Controller& controller, int stopFd, std::FILE* announce) {
    Server server(options, controller, stopFd);
    std::string device;
    if (Error error = server.open(device); !error.empty()) return error;
    std::fprintf(announce, "%s\n", device.c_str());
    std::fflush(announce);
    return server.run();
}

}  // namespace mixer::sim
