// The libmodbus side of the simulator: libmodbus opens the line and receives each request
// (framing, CRC, unit filter); the answers are framed here, so that --bad-crc can damage them.
#include "sim/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace mixer::sim {

namespace {

constexpr int RtuChecksumLength = 2;

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes, bool socket) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = socket ? send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                 : write(fd, bytes.data() + done, bytes.size() - done);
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
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const bool written = writeAll(fd, bytes, false);
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "mixer-controller-sim: %s\n", systemError(path).c_str());
        unlink(temporary.c_str());
    }
}

// True when `stopFd` became readable within `ms` milliseconds.
bool stopWithin(int stopFd, int ms) {
    pollfd stop{stopFd, POLLIN, 0};
    int rc;
    while ((rc = poll(&stop, 1, ms)) < 0 && errno == EINTR) {
    }
    return rc > 0;
}

class Server {
public:
    Server(const SimOptions& options, Controller& controller, int stopFd)
        : options_(options), controller_(controller), stopFd_(stopFd) {}
    ~Server();

    Error open(std::string& device);
    Error run();

private:
    Error openTcp(std::string& device);
    Error openPty(std::string& device);
    Error openSerial(std::string& device);
    // Receives one request on `fd` and answers it; false when the connection is to be closed.
    bool serveRequest(int fd);
    void acceptClient();

    const SimOptions& options_;
    Controller& controller_;
    int stopFd_;
    modbus_t* context_ = nullptr;
    bool rtu_ = false;
    int listenFd_ = -1;
    std::vector<int> clients_;
    int lineFd_ = -1;      // RTU: the descriptor libmodbus reads
    int keptOpenFd_ = -1;  // --pty: our own descriptor of the client's end
    bool stopping_ = false;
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
    Error error = options_.link == LinkKind::Tcp   ? openTcp(device)
                  : options_.link == LinkKind::Pty ? openPty(device)
                                                   : openSerial(device);
    if (!error.empty()) return error;
    modbus_set_slave(context_, options_.unit);
    return {};
}

Error Server::openTcp(std::string& device) {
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
        device = "tcp:[" + std::string(text) + "]:" + std::to_string(port);
    } else {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
        port = ntohs(in4.sin_port);
        device = "tcp:" + std::string(text) + ":" + std::to_string(port);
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
    // libmodbus never opens this path: it reads and writes the descriptor it is handed.
    context_ = modbus_new_rtu(path, 19200, 'N', 8, 1);
    if (context_ == nullptr) return Error::fault(systemError("modbus_new_rtu"));
    modbus_set_socket(context_, lineFd_);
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

bool Server::serveRequest(int fd) {
    std::uint8_t frame[MODBUS_MAX_ADU_LENGTH];
    modbus_set_socket(context_, fd);
    const int length = modbus_receive(context_, frame);
    if (length < 0) {
        if (!rtu_) return false;  // a closed connection, or one out of step
        modbus_flush(context_);   // a damaged frame: start over at the next one
        return true;
    }
    if (length == 0) return true;  // for another unit

    const int header = modbus_get_header_length(context_);
    const int end = length - (rtu_ ? RtuChecksumLength : 0);
    if (end <= header) return true;
    const int unit = frame[header - 1];
    const bool broadcast = rtu_ && unit == 0;
    if (unit != options_.unit && !broadcast) return true;  // TCP: not addressed to us

    if (options_.delayMs > 0 && controller_.answersNext() &&
        stopWithin(stopFd_, options_.delayMs)) {
        stopping_ = true;
        return true;
    }
    const Pdu request(frame + header, frame + end);
    const std::optional<Pdu> reply = controller_.answer(request, broadcast);
    // The dump is complete before the answer leaves, so a client that has its answer can read it.
    if (!options_.dumpPath.empty()) {
        writeDump(options_.dumpPath, controller_.dump());
    }
    if (!reply) return true;

    std::vector<std::uint8_t> answer;
    if (rtu_) {
        answer.push_back(static_cast<std::uint8_t>(unit));
        answer.insert(answer.end(), reply->begin(), reply->end());
        std::uint16_t crc = crc16(answer.data(), answer.size());
        if (options_.badCrc) crc = static_cast<std::uint16_t>(crc ^ 0xFFFF);
        answer.push_back(static_cast<std::uint8_t>(crc & 0xFF));  // low byte first
        answer.push_back(static_cast<std::uint8_t>(crc >> 8));
    } else {
        const std::size_t following = reply->size() + 1;  // the unit and the PDU
        answer = {frame[0],
                  frame[1],
                  0,
                  0,
                  static_cast<std::uint8_t>(following >> 8),
                  static_cast<std::uint8_t>(following & 0xFF),
                  static_cast<std::uint8_t>(unit)};
        answer.insert(answer.end(), reply->begin(), reply->end());
    }
    return writeAll(fd, answer, !rtu_) || rtu_;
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
            if (watched[1].revents != 0) serveRequest(lineFd_);
            continue;
        }
        if (watched[1].revents != 0) acceptClient();
        for (std::size_t i = 2; i < watched.size() && !stopping_; ++i) {
            if (watched[i].revents == 0) continue;
            const int fd = watched[i].fd;
            if (!serveRequest(fd)) {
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
