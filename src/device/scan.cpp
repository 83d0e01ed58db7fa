// The scan of a line: each unit asked once for registers 0-1 with the line read and flushed
// first, the answer sorted into what it says of the unit, late answers credited to their unit,
// and the faults that end the scan of the line.
#include "device/scan.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

#include "device/line_transport.hpp"
#include "device/register_map.hpp"

namespace mixer::device {
namespace {

// The reads for late answers after the last unit are slept in slices, so that a signal ends
// them soon.
constexpr std::chrono::milliseconds WaitSlice{50};

// Suggested waits are whole multiples of this, in milliseconds.
constexpr int TimeoutStep = 50;

std::string hex(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

ScanAnswer damaged(const char* how) {
    ScanAnswer answer;
    answer.kind = ScanAnswer::Kind::Damaged;
    answer.damage = how;
    return answer;
}

// What the registers say, for an answer that came whole.
ScanAnswer identified(const std::array<std::uint16_t, 2>& held) {
    ScanAnswer answer;
    answer.held = held;
    if (held[0] != MapIdentifier)
        answer.kind = ScanAnswer::Kind::NotMixer;
    else if (held[1] != MapVersion)
        answer.kind = ScanAnswer::Kind::OtherVersion;
    else
        answer.kind = ScanAnswer::Kind::Mixer;
    return answer;
}

// What a unit answered when its answer is whole: a refusal of its own counts, a gateway's report
// that it did not answer does not.
ScanAnswer fromStatus(const LineStatus& status, const std::array<std::uint16_t, 2>& held) {
    if (status.ok()) return identified(held);
    if (status.fault == LineFault::Exception && !unanswered(status)) {
        ScanAnswer answer;
        answer.kind = ScanAnswer::Kind::Exception;
        answer.exception = status.code;
        return answer;
    }
    if (const char* how = damageName(status.fault)) return damaged(how);
    return ScanAnswer{};
}

std::string describeKind(const ScanAnswer& answer) {
    using Kind = ScanAnswer::Kind;
    switch (answer.kind) {
        case Kind::Silent:
            return "";
        case Kind::Mixer:
            return "mixer controller, map " + hex(answer.held[0]) + " version " +
                   std::to_string(answer.held[1]);
        case Kind::OtherVersion:
            return "mixer controller, map " + hex(answer.held[0]) + " version " +
                   std::to_string(answer.held[1]) + " (this program knows version " +
                   std::to_string(MapVersion) + ")";
        case Kind::NotMixer:
            return "answers, but is not a mixer controller (register 0 holds " +
                   hex(answer.held[0]) + ")";
        case Kind::Exception: {
            const std::string name = exceptionName(answer.exception);
            return "answers with exception " + std::to_string(answer.exception) +
                   (name.empty() ? "" : " (" + name + ")");
        }
        case Kind::Damaged:
            return std::string("answers, but the answer was damaged (") + answer.damage + ")";
    }
    return "";
}

}  // namespace

std::string describeScanAnswer(const ScanAnswer& answer) {
    std::string text = describeKind(answer);
    if (!text.empty() && answer.late())
        text += " (answered after " + std::to_string(answer.afterMs) + " ms, later than the " +
                std::to_string(answer.waitMs) + " ms wait)";
    return text;
}

int suggestedScanTimeoutMs(int slowestMs) {
    const int enough = (3 * slowestMs + 1) / 2;
    return (enough + TimeoutStep - 1) / TimeoutStep * TimeoutStep;
}

int defaultScanTimeoutMs(const std::optional<PortLatency>& latency) {
    return latency && latency->nowMs <= LowLatencyMostMs ? LowLatencyScanTimeoutMs : ScanTimeoutMs;
}

std::string latencyNote(const PortLatency& latency) {
    if (latency.nowMs <= LowLatencyMostMs) return "";
    return latency.port + "'s latency timer is " + std::to_string(latency.nowMs) +
           " ms: a scan takes about " + std::to_string(ScanTimeoutMs / LowLatencyScanTimeoutMs) +
           " times longer; see mixer-settings(1), LATENCY";
}

Scanner::Scanner(LinkOptions options, Interrupted interrupted, std::unique_ptr<Transport> line)
    : options_(std::move(options)),
      interrupted_(std::move(interrupted)),
      line_(line ? std::move(line) : makeLineTransport(options_)) {
    line_->keepLateAnswers();
}

// One read of registers 0-1 on a line read for late answers and flushed: whatever else came in
// since the last request answers none of ours.
LineStatus Scanner::request(int unit, std::array<std::uint16_t, 2>& held) {
    if (LineStatus opened = line_->connect(); !opened.ok()) return opened;
    line_->flush();
    return line_->readRegisters(unit, 0, held);
}

Error Scanner::linkFault(const LineStatus& status) const {
    return Error::fault(lineFaultText(options_, status));
}

void Scanner::creditLateAnswers(int askedUnit, ScanAnswer* asked) {
    for (const LateAnswer& late : line_->takeLateAnswers()) {
        std::array<std::uint16_t, 2> held{};
        if (late.registers.size() == held.size())
            std::copy_n(late.registers.begin(), 2, held.begin());
        ScanAnswer credited = fromStatus(late.status, held);
        if (!credited.answered()) continue;
        credited.afterMs = std::max(1, static_cast<int>(late.after.count()));
        credited.waitMs = options_.timeoutMs;
        // Only a unit asked and silent so far: a second answer of one adds nothing.
        if (asked && late.unit == askedUnit) {
            if (asked->answered()) continue;
            *asked = credited;
        } else if (silent_.erase(late.unit) > 0) {
            late_.push_back({late.unit, credited});
        } else {
            continue;
        }
        slowestLateMs_ = std::max(slowestLateMs_, credited.afterMs);
    }
}

Result<ScanAnswer> Scanner::ask(int unit) {
    std::array<std::uint16_t, 2> held{};
    LineStatus status = request(unit, held);
    // The wait went on another unit's late answer (the library's RTU answer from another unit
    // included), or another unit id answered over TCP, or a TCP server closed the connection
    // (some gateways do after a unit they cannot reach): the same unit once more, over TCP on a
    // fresh connection, the old one read first for late answers.
    const bool tcp = std::holds_alternative<TcpServer>(options_.endpoint);
    const bool other = status.fault == LineFault::OtherUnit;
    if ((other || status.fault == LineFault::Dropped) && !stopped()) {
        if (tcp) line_->close();
        status = request(unit, held);
    }
    if (status.fault == LineFault::Dropped) {
        line_->close();
        return linkFault(status);
    }
    ScanAnswer answer;
    switch (status.fault) {
        case LineFault::None:
        case LineFault::NoAnswer:
        case LineFault::OtherUnit:  // twice over: nothing heard from this unit itself
        case LineFault::Exception:
            answer = fromStatus(status, held);
            break;
        default:
            if (!damageName(status.fault)) return linkFault(status);
            answer = fromStatus(status, held);
            break;
    }
    creditLateAnswers(unit, &answer);
    if (answer.answered())
        silent_.erase(unit);
    else
        silent_.insert(unit);
    return answer;
}

void Scanner::finish() {
    creditLateAnswers(0, nullptr);
    while (!silent_.empty() && line_->awaitsLateAnswers() && !stopped()) {
        bool came = false;
        auto left = std::chrono::milliseconds(std::max(options_.timeoutMs, slowestLateMs_));
        while (!came && left.count() > 0 && !stopped()) {
            const auto slice = std::min(left, WaitSlice);
            came = line_->awaitLateAnswer(slice);
            left -= slice;
        }
        if (!came) break;
        creditLateAnswers(0, nullptr);
    }
}

std::vector<UnitAnswer> Scanner::takeLateAnswers() {
    std::vector<UnitAnswer> taken;
    taken.swap(late_);
    return taken;
}

}  // namespace mixer::device
