// The scripted controller's line and its one event loop: requests framed by their own bytes
// (RTU by function code, TCP by the header's length), each act turned into the bytes to send and
// when, the sends kept in time order, and no code of the program's own for any of it.
#include "scripted_controller.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>

namespace mixer::device::test {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// This is the bitwise form of the CRC: each byte is xored into the low byte, then eight shifts
// fold in the polynomial whenever the dropped bit is 1; an empty input gives 0xFFFF.
std::uint16_t checksum(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Big-endian, as the frames carry words; at + 1 must lie inside bytes.
unsigned word(const Bytes& bytes, std::size_t at) {
    return (unsigned{bytes[at]} << 8) | bytes[at + 1];
}

// High byte first; bits above the low 16 are dropped.
void addWord(Bytes& bytes, unsigned value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

// One request as it came: its unit, its PDU, and over TCP its transaction.
struct Received {
    int unit = 0;
    // Holds the function code and what follows it, without the unit, the RTU CRC or the TCP
    // header.
    Bytes pdu;
    // Echoed back in the TCP answer; RTU requests leave it at 0.
    unsigned transaction = 0;
};

// A whole RTU request at the front of `bytes` with a good CRC, or none yet; bytes that cannot
// start one are dropped.
std::optional<Received> takeRtu(Bytes& bytes) {
    // Loops so that a frame with a bad CRC is discarded and the next one tried: a damaged 8-byte
    // read followed by a good one yields the second.
    while (bytes.size() >= 2) {
        std::size_t length = 0;
        if (bytes[1] == 3) {
            length = 8;
        } else if (bytes[1] == 16) {
            // A write's length depends on its byte count at index 6, so the function waits until
            // seven bytes are in.
            if (bytes.size() < 7) return std::nullopt;
            length = 9 + std::size_t{bytes[6]};
        } else {
            // An unknown function leaves no way to find where the next frame starts, so everything
            // held is dropped.
            bytes.clear();
            return std::nullopt;
        }
        if (bytes.size() < length) return std::nullopt;
        const std::uint16_t crc = checksum(bytes.data(), length - 2);
        // Copied before the erase below; for an 8-byte read the PDU is the 5 bytes from index 1,
        // which is the minimum serve accepts.
        Received request{bytes[0],
                         Bytes(bytes.begin() + 1, bytes.begin() + static_cast<long>(length) - 2)};
        const bool good = bytes[length - 2] == (crc & 0xFF) && bytes[length - 1] == (crc >> 8);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(length));
        if (good) return request;
    }
    return std::nullopt;
}

std::optional<Received> takeTcp(Bytes& bytes) {
    if (bytes.size() < 7) return std::nullopt;
    // The length field at index 4 counts the unit and the PDU, so a read request whose field is 6
    // is 12 bytes in all.
    const std::size_t length = 6 + word(bytes, 4);
    if (bytes.size() < length) return std::nullopt;
    Received request{bytes[6], Bytes(bytes.begin() + 7, bytes.begin() + static_cast<long>(length)),
                     word(bytes, 0)};
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(length));
    return request;
}

}  // namespace

// The mutex guards units, script, unitActs and log, which the test thread reads through the
// accessors; peers and sends are used only by run and, after join, by the destructor.
struct ScriptedController::State {
    struct Peer {
        int fd = -1;
        Bytes in;
    };
    struct Send {
        Clock::time_point due;
        int fd;
        Bytes bytes;
        bool closeAfter = false;
    };

    mutable std::mutex mutex;
    std::map<int, Block> units;
    // Script acts go to requests in arrival order across all units; unitActs are used only once
    // the script is empty.
    std::deque<Act> script;
    std::map<int, Act> unitActs;
    std::vector<std::string> log;

    int listenFd = -1;
    int lineFd = -1;      // the pseudo-terminal's master
    int keptOpenFd = -1;  // its far end, held open so that the master never hangs up
    int wakeRead = -1;
    int wakeWrite = -1;
    std::vector<Peer> peers;
    std::vector<Send> sends;
};

ScriptedController::ScriptedController(Wire wire, std::map<int, Block> units,
                                       std::vector<Act> script, std::map<int, Act> unitActs)
    : wire_(wire), state_(std::make_unique<State>()) {
    State& s = *state_;
    s.units = std::move(units);
    s.script.assign(script.begin(), script.end());
    s.unitActs = std::move(unitActs);
    int wake[2];
    // The wake pipe is made first; on any failure error_ is set and no thread starts.
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        error_ = "pipe: " + std::string(std::strerror(errno));
        return;
    }
    s.wakeRead = wake[0];
    s.wakeWrite = wake[1];
    if (wire == Wire::Tcp) {
        s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Binds to loopback with the port left at 0, so the kernel picks a free one, which
        // getsockname reads back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (s.listenFd < 0 ||
            ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(s.listenFd, 8) != 0 ||
            ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            error_ = "listen: " + std::string(std::strerror(errno));
            return;
        }
        port_ = ntohs(address.sin_port);
    } else {
        s.lineFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (s.lineFd < 0 || ::grantpt(s.lineFd) != 0 || ::unlockpt(s.lineFd) != 0 ||
            ::ptsname_r(s.lineFd, name, sizeof name) != 0) {
            error_ = "pseudo-terminal: " + std::string(std::strerror(errno));
            return;
        }
        path_ = name;
        s.keptOpenFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (s.keptOpenFd < 0 || ::tcgetattr(s.keptOpenFd, &raw) != 0) {
            error_ = path_ + ": " + std::strerror(errno);
            return;
        }
        ::cfmakeraw(&raw);
        ::tcsetattr(s.keptOpenFd, TCSANOW, &raw);
    }
    thread_ = std::thread([this] { run(); });
}

ScriptedController::~ScriptedController() {
    State& s = *state_;
    // One byte on the wake pipe makes run's poll return and run exit; descriptors are closed only
    // after join.
    if (thread_.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t n = ::write(s.wakeWrite, &stop, 1);
        thread_.join();
    }
    for (const auto& peer : s.peers) ::close(peer.fd);
    for (const int fd : {s.listenFd, s.lineFd, s.keptOpenFd, s.wakeRead, s.wakeWrite}) {
        if (fd >= 0) ::close(fd);
    }
}

LinkOptions ScriptedController::link(int timeoutMs, int unit) const {
    if (wire_ == Wire::Tcp) return {TcpServer{"127.0.0.1", port_}, unit, timeoutMs};
    return {SerialLine{path_, DefaultBaud, 'N', 1}, unit, timeoutMs};
}

std::vector<std::string> ScriptedController::log() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

// Lets a test put its own events into the same log, in order with the controller's.
void ScriptedController::note(const std::string& event) {
    std::lock_guard lock(state_->mutex);
    state_->log.push_back(event);
}

Block ScriptedController::registers(int unit) const {
    std::lock_guard lock(state_->mutex);
    return state_->units.at(unit);
}

void ScriptedController::run() {
    State& s = *state_;
    const bool tcp = wire_ == Wire::Tcp;
    Bytes lineIn;

    // The bytes of the answer `pdu` from `unit`, framed for the line.
    const auto frame = [&](int unit, Bytes pdu, unsigned transaction, const Act& act) {
        Bytes out;
        if (tcp) {
            // Damaged over TCP adds four zero bytes after the PDU and counts them in the length
            // field: a two-register read answer of 6 PDU bytes gets length 11 instead of 7.
            const std::size_t extra = act.kind == Act::Kind::Damaged ? 4 : 0;
            addWord(out, transaction);
            addWord(out, 0);
            addWord(out, static_cast<unsigned>(pdu.size() + 1 + extra));
            out.push_back(static_cast<std::uint8_t>(unit));
            out.insert(out.end(), pdu.begin(), pdu.end());
            out.insert(out.end(), extra, 0);
            return out;
        }
        out.push_back(static_cast<std::uint8_t>(unit));
        out.insert(out.end(), pdu.begin(), pdu.end());
        std::uint16_t crc = checksum(out.data(), out.size());
        // Damaged over RTU flips the lowest bit of each CRC byte, so the frame keeps its length
        // and only the check fails.
        if (act.kind == Act::Kind::Damaged) crc ^= 0x0101;
        out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        out.push_back(static_cast<std::uint8_t>(crc >> 8));
        return out;
    };

    // Carries out one request as its act says and schedules what goes back.
    const auto serve = [&](int fd, const Received& request) {
        std::lock_guard lock(s.mutex);
        const auto unit = s.units.find(request.unit);
        // A shorter PDU cannot hold function, address and count, so it is ignored without a log
        // entry.
        if (request.pdu.size() < 5) return;
        const unsigned function = request.pdu[0];
        const unsigned address = word(request.pdu, 1);
        const unsigned count = word(request.pdu, 3);
        // Anything but function 3 is logged as a write; address 0 with count 2 is logged as "read
        // 0-1".
        std::string event = (function == 3 ? "read " : "write ") + std::to_string(address) + "-" +
                            std::to_string(address + count - 1);
        if (s.units.size() > 1) event = "unit " + std::to_string(request.unit) + " " + event;
        s.log.push_back(event);
        // Logged first, so requests to absent units show in the log, but they get no answer and
        // use up no act.
        if (unit == s.units.end()) return;
        Act act;
        if (!s.script.empty()) {
            act = s.script.front();
            s.script.pop_front();
        } else if (const auto own = s.unitActs.find(request.unit); own != s.unitActs.end()) {
            act = own->second;
        }
        Block& held = unit->second;
        // Reads apply the sets before the answer is built, so the answer shows them; writes apply
        // them after the written values, so the sets override what was written.
        const auto applySets = [&] {
            for (const auto& [at, value] : act.sets) held[static_cast<std::size_t>(at)] = value;
        };
        Bytes pdu{static_cast<std::uint8_t>(function)};
        if (function == 3) {
            applySets();
            // A byteCount of 0 or more replaces the true count, and bytes / 2 registers follow it;
            // indices wrap modulo the block, so address 55 with count 2 sends registers 55 and 0.
            const int bytes = act.byteCount >= 0 ? act.byteCount : static_cast<int>(2 * count);
            pdu.push_back(static_cast<std::uint8_t>(bytes));
            for (int i = 0; i < bytes / 2; ++i) addWord(pdu, held[(address + i) % held.size()]);
        } else {
            // Any other kind leaves the block as it was, unless carriesOut is set.
            const bool carried = act.kind == Act::Kind::Answer || act.kind == Act::Kind::AsUnit ||
                                 act.kind == Act::Kind::Trickled || act.carriesOut;
            if (carried) {
                // Written values start at PDU offset 6, after function, address, count and byte
                // count; words past the end of the block are skipped.
                for (unsigned i = 0; i < count && address + i < held.size(); ++i)
                    held[address + i] = static_cast<std::uint16_t>(word(request.pdu, 6 + 2 * i));
                applySets();
            }
            addWord(pdu, address);
            addWord(pdu, count);
        }
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(act.delayMs);
        switch (act.kind) {
            case Act::Kind::Silent:
                return;
            // Over TCP a drop schedules closing the connection at the due time; on the serial line
            // it acts as silence.
            case Act::Kind::Dropped:
                if (tcp) s.sends.push_back({due, fd, {}, true});
                return;
            case Act::Kind::Exception:
                pdu = {static_cast<std::uint8_t>(function | 0x80),
                       static_cast<std::uint8_t>(act.value)};
                break;
            default:
                break;
        }
        const int named = act.kind == Act::Kind::AsUnit ? act.value : request.unit;
        const Bytes out = frame(named, pdu, request.transaction, act);
        if (act.kind != Act::Kind::Trickled) {
            s.sends.push_back({due, fd, out});
            return;
        }
        // One byte per send, spaced act.value ms apart from due: at 5 ms, the last byte of an
        // 8-byte frame goes 35 ms after the first.
        for (std::size_t i = 0; i < out.size(); ++i)
            s.sends.push_back(
                {due + std::chrono::milliseconds(act.value * static_cast<int>(i)), fd, {out[i]}});
    };

    // Pending sends to the descriptor are discarded with it, so a later connection given the same
    // descriptor number receives none of them.
    const auto dropPeer = [&](int fd) {
        ::close(fd);
        std::erase_if(s.peers, [fd](const State::Peer& peer) { return peer.fd == fd; });
        std::erase_if(s.sends, [fd](const State::Send& send) { return send.fd == fd; });
    };

    while (true) {
        // The sends that are due, in time order.
        int waitMs = -1;
        while (true) {
            // min_element returns the first of equal times, so sends due together keep the order
            // in which they were added.
            auto next =
                std::min_element(s.sends.begin(), s.sends.end(),
                                 [](const auto& a, const auto& b) { return a.due < b.due; });
            if (next == s.sends.end()) break;
            const auto left = next->due - Clock::now();
            if (left > Clock::duration::zero()) {
                // Rounded up so that poll does not wake before the send is due; with nothing
                // pending, waitMs stays -1 and poll waits for input alone.
                waitMs =
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
                break;
            }
            // Copied before the erase, because the iterator is invalid afterwards and dropPeer
            // also changes sends.
            const State::Send send = *next;
            s.sends.erase(next);
            if (send.closeAfter) {
                dropPeer(send.fd);
                continue;
            }
            const ssize_t n =
                tcp ? ::send(send.fd, send.bytes.data(), send.bytes.size(), MSG_NOSIGNAL)
                    : ::write(send.fd, send.bytes.data(), send.bytes.size());
            // A failed TCP send drops that peer; on the serial line a failed write is ignored.
            if (n < 0 && tcp) dropPeer(send.fd);
        }

        std::vector<pollfd> watched{{s.wakeRead, POLLIN, 0}};
        if (tcp) {
            watched.push_back({s.listenFd, POLLIN, 0});
            for (const auto& peer : s.peers) watched.push_back({peer.fd, POLLIN, 0});
        } else {
            watched.push_back({s.lineFd, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), waitMs) < 0) {
            // After EINTR the loop goes round again, so sends that fell due meanwhile still go
            // out.
            if (errno == EINTR) continue;
            return;
        }
        // The wake byte is never read; any event on it ends run.
        if (watched[0].revents != 0) return;
        if (!tcp) {
            // With no input the loop returns to the sends, which is how timed answers go out on
            // the serial line.
            if ((watched[1].revents & POLLIN) == 0) continue;
            std::uint8_t chunk[512];
            const ssize_t n = ::read(s.lineFd, chunk, sizeof chunk);
            if (n <= 0) continue;
            lineIn.insert(lineIn.end(), chunk, chunk + n);
            while (const auto request = takeRtu(lineIn)) serve(s.lineFd, *request);
            continue;
        }
        if (watched[1].revents != 0) {
            const int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) s.peers.push_back({fd, {}});
        }
        // Indices from 2 are the peers as they were when polled; a peer accepted just now is not
        // among them.
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents == 0) continue;
            const int fd = watched[i].fd;
            std::uint8_t chunk[512];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                dropPeer(fd);
                continue;
            }
            // Found by descriptor rather than index, because dropPeer may have erased peers
            // earlier in this loop.
            auto peer = std::find_if(s.peers.begin(), s.peers.end(),
                                     [fd](const State::Peer& p) { return p.fd == fd; });
            peer->in.insert(peer->in.end(), chunk, chunk + n);
            while (const auto request = takeTcp(peer->in)) serve(fd, *request);
        }
    }
}

}  // namespace mixer::device::test
