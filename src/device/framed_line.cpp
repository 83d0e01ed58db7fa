// The exchange of frames on a descriptor: the answer read by the bytes its own header or function
// code says it has, so that nothing of it is left for the next; a deadline for the whole answer
// over TCP; late answers matched to the requests whose wait passed.
#include "device/framed_line.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mixer::device {
namespace {

// Whether what came begins with the request just sent, as an RS-485 adapter that hears itself
// gives it back: read by the answer's framing it is a frame whose checksum is wrong.
bool echoes(const Bytes& came, const Bytes& sent) {
    const std::size_t overlap = std::min(came.size(), sent.size());
    return overlap >= 5 &&
           std::equal(came.begin(), came.begin() + static_cast<long>(overlap), sent.begin());
}

// Within an RTU frame begun, the next byte must come this soon, as the Modbus library waited
// by default; a frame that stops for longer is dropped.
constexpr std::chrono::milliseconds RtuByteTimeout{500};

// More requests awaited than a scan of every address twice over are forgotten, oldest first.
constexpr std::size_t AwaitedAtMost = 512;

int pollMs(FramedLine::Clock::time_point until) {
    const auto left = until - FramedLine::Clock::now();
    if (left <= FramedLine::Clock::duration::zero()) return 0;
    // Rounded up, so that a wait never wakes just short of its deadline and spins.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

LineStatus fromReadErrno(int errnum) {
    if (errnum == ECONNRESET || errnum == EPIPE || errnum == ENOTCONN) return {LineFault::Dropped};
    return {LineFault::System, errnum};
}

}  // namespace

void FramedLine::attach(int fd, Send send) {
    fd_ = fd;
    send_ = std::move(send);
    pending_.clear();
    readFailed_.reset();
    outOfStep_ = false;
}

void FramedLine::detach() {
    if (fd_ >= 0) readWhatCame();
    fd_ = -1;
    send_ = {};
    pending_.clear();
    awaited_.clear();
    readFailed_.reset();
    outOfStep_ = false;
}

// Moves one whole frame from the bytes read into `frame`. A TCP header no frame has leaves the
// stream out of step; an RTU function code no answer has leaves no way to find the frame's end.
FramedLine::Taken FramedLine::takeFrame(Frame& frame) {
    std::size_t length = 0;
    if (framing_ == Framing::Tcp) {
        if (pending_.size() < TcpHeaderLength) return Taken::Nothing;
        const TcpHeader header = tcpHeader(
            std::span<const std::uint8_t, TcpHeaderLength>(pending_.data(), TcpHeaderLength));
        if (!tcpLengthPossible(header)) {
            pending_.clear();
            outOfStep_ = true;
            return Taken::Garbled;
        }
        length = 6 + std::size_t{header.length};
        if (pending_.size() < length) return Taken::Nothing;
        frame = {
            header.unit,
            header.transaction,
            header.protocol,
            true,
            Bytes(pending_.begin() + TcpHeaderLength, pending_.begin() + static_cast<long>(length)),
            lastByteAt_};
    } else {
        length = rtuAnswerLength(pending_);
        if (length == NeedMore) return Taken::Nothing;
        if (length == UnknownLength) {
            pending_.clear();
            return Taken::Garbled;
        }
        if (pending_.size() < length) return Taken::Nothing;
        const std::span<const std::uint8_t> whole(pending_.data(), length);
        frame = {pending_[0],
                 0,
                 0,
                 rtuCrcMatches(whole),
                 Bytes(pending_.begin() + 1,
                       pending_.begin() + static_cast<long>(length - RtuCrcLength)),
                 lastByteAt_};
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(length));
    return Taken::Whole;
}

// Reads what the line has, waiting until `until` for the first bytes; false when none came by
// then or the line failed (see readFailed_). An RTU frame begun that stopped short is dropped.
bool FramedLine::fill(Clock::time_point until) {
    if (readFailed_) return false;
    while (true) {
        pollfd watched{fd_, POLLIN, 0};
        const int rc = ::poll(&watched, 1, pollMs(until));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            readFailed_ = fromReadErrno(errno);
            return false;
        }
        if (rc == 0) return false;
        std::uint8_t chunk[512];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) {
            readFailed_ = fromReadErrno(errno);
            return false;
        }
        if (n == 0) {
            readFailed_ = LineStatus{LineFault::Dropped};
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (framing_ == Framing::Rtu && !pending_.empty() && now - lastByteAt_ > RtuByteTimeout)
            pending_.clear();
        pending_.insert(pending_.end(), chunk, chunk + n);
        lastByteAt_ = now;
        return true;
    }
}

// A frame that answers a request whose wait passed is kept, and that request no longer awaited.
bool FramedLine::keepIfLate(const Frame& frame) {
    if (!keeping_) return false;
    for (auto it = awaited_.begin(); it != awaited_.end(); ++it) {
        const Request& request = it->request;
        const bool answers = framing_ == Framing::Tcp
                                 ? it->transaction == frame.transaction &&
                                       request.unit == frame.unit && frame.protocol == 0
                                 : request.unit == frame.unit && frame.crcMatches &&
                                       !frame.pdu.empty() &&
                                       (frame.pdu[0] & ~ExceptionFlag) == request.function;
        if (!answers) continue;
        LateAnswer late;
        late.unit = frame.unit;
        late.registers.resize(
            request.function == ReadHoldingRegisters ? static_cast<std::size_t>(request.count) : 0);
        late.status = judgeAnswer(request, frame.pdu, late.registers);
        late.after = std::chrono::ceil<std::chrono::milliseconds>(frame.at - it->askedAt);
        awaited_.erase(it);
        // A damaged answer answers nothing.
        if (!late.status.ok() && late.status.fault != LineFault::Exception) return false;
        if (!late.status.ok()) late.registers.clear();
        late_.push_back(std::move(late));
        return true;
    }
    return false;
}

void FramedLine::readWhatCame() {
    const Clock::time_point now = Clock::now();
    while (fill(now)) {
    }
    Frame frame;
    for (Taken taken; (taken = takeFrame(frame)) != Taken::Nothing;) {
        if (taken == Taken::Whole) keepIfLate(frame);
    }
}

LineStatus FramedLine::exchange(const Request& request, std::span<std::uint16_t> into) {
    if (fd_ < 0 || !send_) return {LineFault::Dropped};
    if (readFailed_) return *readFailed_;
    const std::uint16_t transaction = nextTransaction_++;
    if (nextTransaction_ == 0) nextTransaction_ = 1;
    const Bytes frameSent = framing_ == Framing::Tcp ? tcpFrame(request, transaction) : [&] {
        Bytes addressed{static_cast<std::uint8_t>(request.unit)};
        addressed.insert(addressed.end(), request.pdu.begin(), request.pdu.end());
        return addressed;
    }();
    // How late an answer is counts from before the request left; its deadline from when the
    // request is out (an RS-485 line sending with RTS waits out its own frame time first).
    const Clock::time_point askedAt = Clock::now();
    if (LineStatus sent = send_(frameSent); !sent.ok()) return sent;
    const Clock::time_point deadline = Clock::now() + timeout_;

    bool otherCame = false;  // a frame that was not the answer came during the wait
    while (true) {
        Frame frame;
        const Bytes seen = pending_;  // as it came, for an adapter's echo of the request
        const Taken taken = takeFrame(frame);
        if (taken == Taken::Garbled)
            return {outOfStep_ ? LineFault::WrongLength : LineFault::Mismatched};
        if (taken == Taken::Whole) {
            if (framing_ == Framing::Tcp && frame.transaction == transaction) {
                if (frame.protocol != 0) return {LineFault::Mismatched};
                if (frame.unit != request.unit) return {LineFault::OtherUnit};
                return judgeAnswer(request, frame.pdu, into);
            }
            if (framing_ == Framing::Rtu && frame.unit == request.unit) {
                if (!frame.crcMatches)
                    return {echoes(seen, frameSent) ? LineFault::Echo : LineFault::BadCrc};
                return judgeAnswer(request, frame.pdu, into);
            }
            keepIfLate(frame);
            otherCame = true;
            continue;
        }
        // Over RTU a frame begun is read to its end, as a line carries it, past the deadline.
        Clock::time_point until = deadline;
        if (framing_ == Framing::Rtu && !pending_.empty())
            until = std::max(deadline, lastByteAt_ + RtuByteTimeout);
        if (fill(until)) continue;
        if (readFailed_) return *readFailed_;
        if (keeping_) {
            awaited_.push_back({request, transaction, askedAt});
            if (awaited_.size() > AwaitedAtMost) awaited_.pop_front();
        }
        if (framing_ == Framing::Rtu) pending_.clear();
        // Over RTU the wait went on another unit's answer: the unit asked may have answered
        // into it unheard.
        return {framing_ == Framing::Rtu && otherCame ? LineFault::OtherUnit : LineFault::NoAnswer};
    }
}

void FramedLine::flush() {
    if (fd_ < 0) return;
    readWhatCame();
    // Over TCP the bytes of a frame still coming belong to it; over RTU they are thrown away
    // unless a scan waits for late answers that may be arriving.
    if (framing_ == Framing::Rtu && !keeping_) pending_.clear();
}

std::vector<LateAnswer> FramedLine::takeLateAnswers() {
    std::vector<LateAnswer> taken;
    taken.swap(late_);
    return taken;
}

bool FramedLine::awaitLateAnswer(std::chrono::milliseconds duration) {
    if (fd_ < 0 || awaited_.empty()) return false;
    const Clock::time_point until = Clock::now() + duration;
    while (true) {
        Frame frame;
        for (Taken taken; (taken = takeFrame(frame)) != Taken::Nothing;) {
            if (taken == Taken::Whole && keepIfLate(frame)) return true;
        }
        if (!fill(until)) return false;
    }
}

}  // namespace mixer::device
