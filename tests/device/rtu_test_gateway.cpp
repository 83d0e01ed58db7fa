// The test gateway: one thread that accepts connections and answers each whole frame by the
// script, with a frame length and a CRC of its own.
#include "device/rtu_test_gateway.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace mixer::device::test {
namespace {

// For each byte value this runs the eight shift-and-xor steps of the bitwise CRC on that byte
// alone, so tableCrc can fold in a whole byte with one lookup; byte 1 ends as 0xC0C1 and byte 0 as
// 0.
std::array<std::uint16_t, 256> crcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned remainder = byte;
        for (int bit = 0; bit < 8; ++bit)
            remainder = remainder & 1 ? (remainder >> 1) ^ 0xA001 : remainder >> 1;
        table[byte] = static_cast<std::uint16_t>(remainder);
    }
    return table;
}

// send may take only part of the buffer, so this loops on the rest; on an error or a zero return
// it gives up without reporting, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the
// test process.
void sendAll(int fd, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// The length of the request at the front of `bytes`: 0 while it cannot be told yet.
std::size_t requestLength(const Bytes& bytes) {
    if (bytes.size() < 2) return 0;
    // A read request is always unit, function, two address bytes, two count bytes and the two CRC
    // bytes.
    if (bytes[1] == 3) return 8;
    // A write carries its data byte count at index 6, so the frame is seven header bytes, that
    // many data bytes and two CRC bytes: writing two registers gives bytes[6] = 4 and a length of
    // 13.
    if (bytes[1] == 16) return bytes.size() < 7 ? 0 : 9u + bytes[6];
    // take then consumes everything received so far as one frame and checks it by its CRC.
    return bytes.size();  // a function this gateway's units never get: dropped
}

}  // namespace

std::uint16_t tableCrc(const Bytes& bytes) {
    static const std::array<std::uint16_t, 256> table = crcTable();
    // Starting from 0xFFFF, an empty input gives 0xFFFF; each byte is xored into the low byte to
    // pick the table entry, and the rest shifts down eight bits.
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ byte) & 0xFF]);
    return crc;
}

Bytes withTableCrc(Bytes bytes) {
    const std::uint16_t crc = tableCrc(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

TestGateway::TestGateway(std::map<int, Block> units, std::vector<GatewayStep> script,
                         bool closeAfterAnswer, const std::string& host)
    : units_(std::move(units)), script_(std::move(script)), closeAfterAnswer_(closeAfterAnswer) {
    const bool v6 = host.find(':') != std::string::npos;
    listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed storage leaves the port at 0, so bind takes a free port from the kernel, which
    // getsockname reads back below.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) != 1) return;
        length = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(address);
        in4.sin_family = AF_INET;
        if (::inet_pton(AF_INET, host.c_str(), &in4.sin_addr) != 1) return;
        length = sizeof in4;
    }
    // On any failure the constructor returns before starting the thread and port_ stays 0, which
    // listening() reports; the destructor still closes whatever descriptors were opened.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenFd_, 4) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
        return;
    length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
    thread_ = std::thread([this] { serve(); });
}

TestGateway::~TestGateway() {
    // A byte on the stop pipe wakes serve's poll, which then leaves its loop; the descriptors are
    // closed only after join, because serve uses them until then.
    if (thread_.joinable()) {
        const char byte = 0;
        if (::write(stop_[1], &byte, 1) != 1) {
        }
        thread_.join();
    }
    for (const int fd : {listenFd_, stop_[0], stop_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

// Each accessor copies under the mutex because serve appends to these while a test reads them.
std::vector<Bytes> TestGateway::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<int> TestGateway::requestConnections() const {
    std::lock_guard lock(mutex_);
    return requestConnections_;
}

int TestGateway::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

Block TestGateway::held(int unit) const {
    std::lock_guard lock(mutex_);
    return units_.at(unit);
}

void TestGateway::serve() {
    struct Client {
        int fd;
        Bytes pending;
    };
    std::vector<Client> clients;
    for (;;) {
        // The poll set is rebuilt each pass, so entry i from 2 on matches clients[i - 2]; a client
        // accepted in this pass is appended beyond the set and is first watched on the next pass.
        std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const Client& client : clients) watched.push_back({client.fd, POLLIN, 0});
        // After EINTR the revents are still the zeros set above, so the pass does nothing and
        // polls again.
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
        // The stop pipe is checked first, so a pending stop ends the loop even when clients have
        // data waiting.
        if (watched[0].revents != 0) break;
        if (watched[1].revents != 0) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back({fd, {}});
                std::lock_guard lock(mutex_);
                // act pairs each request with this count as it stands, so with one connection per
                // request the numbers run 1, 2, 3.
                ++connections_;
            }
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents == 0) continue;
            Client& client = clients[i - 2];
            std::uint8_t chunk[512];
            const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, 0);
            bool open = n > 0;
            if (open) {
                client.pending.insert(client.pending.end(), chunk, chunk + n);
                open = take(client.fd, client.pending);
            }
            if (!open) {
                ::close(client.fd);
                // Marked rather than erased, so the indices into watched stay aligned until the
                // loop ends.
                client.fd = -1;
            }
        }
        std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
    }
    for (const Client& client : clients) ::close(client.fd);
}

bool TestGateway::take(int fd, Bytes& pending) {
    for (;;) {
        // Loops so that several frames in one chunk are all handled: with a read and three more
        // bytes pending, the read is taken and the three wait for the next recv.
        const std::size_t length = requestLength(pending);
        if (length == 0 || pending.size() < length) return true;
        const Bytes frame(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        const Bytes body(frame.begin(), frame.end() - 2);
        // The CRC is rebuilt over the body with the gateway's own code, and whole frames are
        // compared, so both CRC bytes are checked.
        if (withTableCrc(body) != frame) {
            pending.clear();  // a damaged request, and whatever came with it
            return true;
        }
        if (!act(fd, frame)) return false;
    }
}

bool TestGateway::act(int fd, const Bytes& request) {
    GatewayStep step;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the unit check, so requests() also lists requests to units that are
        // absent.
        requests_.push_back(request);
        requestConnections_.push_back(connections_);
        // An absent unit does not use up a script step; next_ advances only for units that are
        // present.
        if (units_.count(request[0]) == 0) return true;  // no unit there: silence, as on a bus
        if (next_ < script_.size()) step = script_[next_++];
    }
    // The answer is built, and a write carried out, before the step is looked at, so Silence and
    // CloseUnanswered still change the held block.
    Bytes answered = answer(request[0], request);
    switch (step.act) {
        case Act::Answer:
            break;
        case Act::Silence:
            return true;
        case Act::Late:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.lateMs));
            // Only a read answer of all 56 registers qualifies: 3 header bytes, 112 data bytes and
            // 2 CRC bytes; index 114 is the low byte of register 55, and the CRC is rebuilt so the
            // changed value arrives in a good frame.
            if (answered[1] == 3 && answered.size() >= 5 + 112) ++answered[3 + 111];
            answered = withTableCrc(Bytes(answered.begin(), answered.end() - 2));
            break;
        case Act::DamagedCrc:
            answered.back() ^= 0xFF;
            break;
        case Act::OtherUnit:
            // The uint8_t cast wraps unit 255 to 0; the CRC is rebuilt so that only the unit is
            // wrong.
            answered[0] = static_cast<std::uint8_t>(request[0] + 1);
            answered = withTableCrc(Bytes(answered.begin(), answered.end() - 2));
            break;
        case Act::Exception:
            answered = withTableCrc({request[0], static_cast<std::uint8_t>(request[1] | 0x80),
                                     static_cast<std::uint8_t>(step.code)});
            break;
        case Act::Echo:
            // This falls through to the send below, so the request goes back first and the answer
            // after it.
            sendAll(fd, request);
            break;
        case Act::CloseUnanswered:
            return false;
    }
    sendAll(fd, answered);
    // With closeAfterAnswer_ the false return makes serve close the connection once the answer is
    // out.
    return !closeAfterAnswer_;
}

// Function 3 reads and 16 writes the unit's block; anything else is exception 1, a range
// outside the block exception 2.
Bytes TestGateway::answer(int unit, const Bytes& request) {
    // act has released the mutex before calling this, which matters because a std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard lock(mutex_);
    Block& block = units_.at(unit);
    const int first = request[2] << 8 | request[3];
    const int count = request[4] << 8 | request[5];
    const auto refused = [&](std::uint8_t code) {
        return withTableCrc({request[0], static_cast<std::uint8_t>(request[1] | 0x80), code});
    };
    // The range is checked before the function, so even an unknown function whose range runs past
    // the block gets exception 2: first 50 with count 7 reaches 57 > 56.
    if (first + count > static_cast<int>(block.size())) return refused(2);
    if (request[1] == 3) {
        // The byte count is two per register, at most 112 for the 56-register block, so it fits in
        // one byte.
        Bytes answer{request[0], 3, static_cast<std::uint8_t>(2 * count)};
        for (int i = first; i < first + count; ++i) {
            answer.push_back(static_cast<std::uint8_t>(block[i] >> 8));
            answer.push_back(static_cast<std::uint8_t>(block[i] & 0xFF));
        }
        return withTableCrc(answer);
    }
    if (request[1] == 16) {
        for (int i = 0; i < count; ++i)
            block[first + i] =
                static_cast<std::uint16_t>(request[7 + 2 * i] << 8 | request[8 + 2 * i]);
        // The write answer echoes unit, function, first register and count, which are the
        // request's first six bytes.
        return withTableCrc(Bytes(request.begin(), request.begin() + 6));
    }
    return refused(1);
}

}  // namespace mixer::device::test
