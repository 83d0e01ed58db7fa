// The Modbus session with a mixer controller over a transport: connect, read, checked write
// and read-back, retries, what a lost answer leaves known, and the messages for the fault dialog.
#include "device/link.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "device/line_transport.hpp"

namespace mixer::device {
namespace {

// How many changed fields a message names before it says how many more there are: the
// fault dialog grows a line for every few, and the stderr list holds the whole record anyway.
constexpr std::size_t ChangesNamed = 4;

// A request and the one retry after a failure worth it; a read of what a lost write left
// gets one request.
constexpr int Retried = 2;
constexpr int Once = 1;

// The wait-out before a retry is slept in slices, so that a signal ends it soon.
constexpr std::chrono::milliseconds WaitSlice{50};

// The failures after which the same request is sent once more: the unit may have missed the
// request or its answer may have been hit on the line. A refused or dropped TCP connection
// counts as silence, and so does a gateway's report that the unit did not answer.
bool worthRetrying(const LineStatus& status) {
    if (unanswered(status)) return true;
    switch (status.fault) {
        case LineFault::BadCrc:
        case LineFault::WrongLength:
        case LineFault::BadExceptionCode:
        case LineFault::TooManyRegisters:
        case LineFault::OtherUnit:
        case LineFault::Mismatched:
        case LineFault::Refused:
        case LineFault::Dropped:
            return true;
        default:
            return false;
    }
}

// A gateway's exception 10 tells that the request never left it for the unit.
bool stoppedAtGateway(const LineStatus& status) {
    return status.fault == LineFault::Exception && status.code == GatewayPathUnavailable;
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
std::string firstDifference(const Registers& expected, const Registers& held, const char* middle,
                            const char* last) {
    for (int i = 0; i < RegisterCount; ++i) {
        if (expected[i] != held[i])
            return "register " + std::to_string(i) + middle + std::to_string(held[i]) + last +
                   std::to_string(expected[i]);
    }
    return "";
}

// "Measure time, s holds 3.5, written 4.0; ...", or with " is now " and ", was ".
std::string differences(const Registers& expected, const Registers& held,
                        const char* middle = " holds ", const char* last = ", written ") {
    const auto changes = compareRegisters(expected, held);
    return changes.empty() ? firstDifference(expected, held, middle, last)
                           : joinChanges(changes, middle, last);
}

// "exception 4 (server device failure)", "an unknown exception".
std::string exceptionText(int code) {
    if (code == 0) return "an unknown exception";
    const std::string words = exceptionName(code);
    return "exception " + std::to_string(code) + (words.empty() ? "" : " (" + words + ")");
}

// What a gateway's 10 or 11 says, in the words after "the gateway reports ".
std::string gatewayReport(int code) {
    return "exception " + std::to_string(code) +
           (code == GatewayTargetSilent ? ": the target unit did not respond"
                                        : ": it has no path to the target unit");
}

bool isTcp(const LinkOptions& options) {
    return std::holds_alternative<TcpServer>(options.endpoint);
}

bool isMap(const Registers& registers) {
    return registers[0] == MapIdentifier && registers[1] == MapVersion;
}

WriteResult notWritten(Error why) {
    return {WriteOutcome::NotWritten, std::move(why)};
}

}  // namespace

Link::Link(LinkOptions options, Interrupted interrupted, std::unique_ptr<Transport> line)
    : options_(std::move(options)),
      name_(describeLink(options_)),
      interrupted_(std::move(interrupted)),
      line_(line ? std::move(line) : makeLineTransport(options_)) {}

Link::~Link() = default;

// Sends `request` (a call on the transport), up to `tries` times while the failure is worth
// it and no signal has arrived. Before another try on a serial line, or behind an RTU gateway
// (which passes on the line's bytes as they come), the first answer is given time to arrive
// late and is thrown away: an RTU answer has no transaction id, so it would pass for the answer
// to the next request. Over Modbus TCP a fresh connection holds no late answer.
template <class Request>
Link::Exchanged Link::exchange(Request request, int tries) {
    Exchanged result;
    lastFailure_ = {};
    for (int attempt = 1;; ++attempt) {
        LineStatus status = line_->connect();
        if (status.ok()) {
            status = request(*line_);
            if (status.ok()) {
                result.fault = {};
                result.status = {};
                lastFailure_ = {};
                return result;
            }
            if (!stoppedAtGateway(status)) result.mayHaveReached = true;
        }
        result.fault = Error::fault(failure(status));
        result.status = status;
        lastFailure_ = status;
        if (attempt >= tries || !worthRetrying(status) || interrupted()) break;
        if (isTcp(options_)) {
            line_->close();
        } else if (line_->isOpen()) {
            if (!waitOut()) break;
            line_->flush();
        }
    }
    if (isTcp(options_)) line_->close();
    return result;
}

// Sleeps for as long as the unit had to answer; false when a signal cut the wait short.
bool Link::waitOut() {
    for (auto left = std::chrono::milliseconds(options_.timeoutMs); left.count() > 0;) {
        if (interrupted()) return false;
        const auto slice = std::min(left, WaitSlice);
        line_->sleep(slice);
        left -= slice;
    }
    return !interrupted();
}

Error Link::stoppedBySignal() const {
    return Error::fault("a signal arrived, so nothing was written to " + name_);
}

std::string lineFaultText(const LinkOptions& options, const LineStatus& status) {
    const std::string endpoint = describeEndpoint(options);
    const std::string name = describeLink(options);
    if (const char* how = damageName(status.fault))
        return "the answer from " + name + " was damaged (" + how + ")";
    switch (status.fault) {
        case LineFault::None:
            return "";
        case LineFault::NoAnswer:
            return name + " did not answer within " + std::to_string(options.timeoutMs) + " ms";
        case LineFault::Refused:
            return endpoint + " refused the connection";
        case LineFault::Dropped:
            return endpoint + " dropped the connection";
        case LineFault::OtherUnit:
            return "the answer to " + name + " came from another unit";
        case LineFault::Echo:
            return name +
                   ": the answer began with the request itself: the adapter echoes what it "
                   "sends; switch its echo off";
        case LineFault::Exception:
            if (unanswered(status))
                return name + " did not answer (the gateway reports " + gatewayReport(status.code) +
                       ")";
            if (status.code == 0) return name + " refused the request with an unknown exception";
            if (const std::string words = exceptionName(status.code); !words.empty())
                return name + " refused the request: " + words + " (exception " +
                       std::to_string(status.code) + ")";
            return name + " refused the request with exception " + std::to_string(status.code);
        case LineFault::NotSerialPort:
            return endpoint + " is not a serial port";
        case LineFault::System:
            return endpoint + ": " + systemErrorText(status.code);
        case LineFault::Described:
            return status.message;
        default:
            break;
    }
    return endpoint + ": an unknown failure";
}

std::string verifiedAfterText(const WriteResult& result) {
    const LineStatus& answer = result.answer;
    const bool ofWrite = result.outcome == WriteOutcome::WrittenAnswerLost;
    if (!ofWrite && result.outcome != WriteOutcome::WrittenReadBackLost) return "";
    const std::string request = ofWrite ? "the write" : "the first read-back";
    const std::string after = ofWrite ? "the values read back are those written."
                                      : "a second read shows the values written.";
    if (const char* how = damageName(answer.fault))
        return "The unit's answer to " + request + " was damaged (" + how + "); " + after;
    if (unanswered(answer) && answer.fault == LineFault::Exception)
        return "The gateway answered " + request + " with " + gatewayReport(answer.code) + "; " +
               after;
    if (answer.fault == LineFault::Exception)
        return "The unit answered " + request + " with " + exceptionText(answer.code) + ", but " +
               after;
    if (answer.fault == LineFault::OtherUnit)
        return "The answer to " + request + " came from another unit; " + after;
    if (answer.fault == LineFault::Dropped)
        return "The connection dropped before the answer to " + request + " came; " + after;
    return "The unit's answer to " + request + " was lost; " + after;
}

std::string Link::failure(const LineStatus& status) const {
    return lineFaultText(options_, status);
}

Result<Registers> Link::readBlock(int tries) {
    Registers block{};
    Exchanged read = exchange(
        [&](Transport& line) { return line.readRegisters(options_.unit, 0, block); }, tries);
    if (!read.fault.empty()) return read.fault;
    return block;
}

Result<Settings> Link::readSettings() {
    Result<Registers> block = readBlock(Retried);
    if (isTcp(options_)) line_->close();  // servers drop idle connections; the write reconnects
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

// Reads the unit just before a write and judges it as the read at start is judged, then asks
// the hook: a unit that fails either gets no write request.
Result<Link::Cleared> Link::clearForWrite(const BeforeWrite& beforeWrite) {
    // Whatever came in on the line while the form was open answers none of these requests.
    if (line_->isOpen()) line_->flush();
    Result<Registers> now = readBlock(Retried);
    if (!now.ok()) return now.error();
    Result<Settings> heldNow = decodeRegisters(now.value());
    if (!heldNow.ok()) {
        if (!isMap(now.value()))
            return Error::fault(name_ + " is no longer a mixer controller: " +
                                heldNow.error().message() + "; nothing was written");
        return Error::fault(name_ + " now holds settings this program cannot show: " +
                            heldNow.error().message() + "; nothing was written");
    }
    if (!holdsSame(atStart_, now.value())) {
        changedMeanwhile_ = heldNow.value();
        return Error::fault("the settings on " + name_ + " changed since they were read: " +
                            differences(atStart_, now.value(), " is now ", ", was ") +
                            "; nothing was written");
    }
    if (interrupted()) return stoppedBySignal();
    if (beforeWrite) {
        if (Error refused = beforeWrite(heldNow.value()); !refused.empty()) return refused;
    }
    if (interrupted()) return stoppedBySignal();  // one that came while the hook ran
    return Cleared{};
}

// The one place a write request leaves, and only with the pass clearForWrite gave.
Link::Exchanged Link::sendWrite(Cleared, const Registers& block) {
    return exchange(
        [&](Transport& line) {
            return line.writeRegisters(options_.unit, FirstWritten,
                                       std::span(block).subspan(FirstWritten));
        },
        Retried);
}

WriteResult Link::writeSettings(const Settings& settings, bool evenIfUnchanged,
                                const BeforeWrite& beforeWrite) {
    Result<Registers> wanted = encodeRegisters(settings);
    if (!wanted.ok()) return notWritten(wanted.error());
    if (!haveStart_)
        return notWritten(Error::fault("the settings of " + name_ + " were never read"));
    if (!evenIfUnchanged && compareRegisters(atStart_, wanted.value()).empty())
        return {WriteOutcome::Unchanged, {}};
    if (interrupted()) return notWritten(stoppedBySignal());

    struct CloseAfter {
        Link& link;
        ~CloseAfter() {
            if (isTcp(link.options_)) link.line_->close();
        }
    } closeAfter{*this};

    changedMeanwhile_.reset();
    Result<Cleared> cleared = clearForWrite(beforeWrite);
    if (!cleared.ok()) {
        WriteResult result = notWritten(cleared.error());
        if (changedMeanwhile_) {
            Result<Settings> start = decodeRegisters(atStart_);
            if (start.ok()) {
                result.heldMeanwhile = changedMeanwhile_;
                result.readAtStart = start.value();
            }
        }
        return result;
    }

    const Registers& block = wanted.value();
    const Exchanged write = sendWrite(std::move(cleared).value(), block);
    if (!write.fault.empty()) {
        if (!write.mayHaveReached) return notWritten(write.fault);
        return readAfterLoss(block, write.fault, write.status, false);
    }
    if (interrupted())
        return {
            WriteOutcome::NotReadBack,
            Error::fault(name_ + " answered the write; a signal arrived, so it was not read back")};

    Result<Registers> back = readBlock(Retried);
    if (!back.ok()) return readAfterLoss(block, back.error(), lastFailure_, true);
    if (!holdsSame(block, back.value())) return notKept(block, back.value());
    atStart_ = back.value();
    return {WriteOutcome::Written, {}};
}

// The write was answered but the unit holds `held`: what it held before, or something else.
WriteResult Link::notKept(const Registers& wanted, const Registers& held) const {
    return {holdsSame(atStart_, held) ? WriteOutcome::NotWritten : WriteOutcome::NotVerified,
            Error::fault(name_ +
                         " kept other values than those written: " + differences(wanted, held))};
}

// The write or its read-back failed with `lost` (`how`, as the line told it): one more read
// says what the unit holds, unless a signal asks for no further request. Once the unit has
// answered the write, it took the values: only the read-back is missing then.
WriteResult Link::readAfterLoss(const Registers& wanted, const Error& lost, const LineStatus& how,
                                bool writeAnswered) {
    const WriteOutcome unread = writeAnswered ? WriteOutcome::NotReadBack : WriteOutcome::Unknown;
    if (interrupted())
        return {unread, Error::fault(lost.message() +
                                     "; a signal arrived, so the unit was not read again")};
    Result<Registers> held = readBlock(Once);
    if (!held.ok())
        return {unread,
                Error::fault(lost.message() + "; what the unit holds now could not be read")};
    if (holdsSame(wanted, held.value())) {
        atStart_ = held.value();
        return {writeAnswered ? WriteOutcome::WrittenReadBackLost : WriteOutcome::WrittenAnswerLost,
                {},
                how};
    }
    if (writeAnswered) return notKept(wanted, held.value());
    // The write's own fault says why nothing was written.
    if (holdsSame(atStart_, held.value())) return notWritten(lost);
    return {
        WriteOutcome::NotVerified,
        Error::fault(lost.message() + "; a read after it shows other values than those written: " +
                     differences(wanted, held.value()))};
}

}  // namespace mixer::device
