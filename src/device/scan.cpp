// The scan of a line: each unit asked once for registers 0-1 with the line flushed first, the
// answer sorted into what it says of the unit, and the faults that end the scan of the line.
#include "device/scan.hpp"

#include <cstdio>
#include <string>
#include <variant>

#include "device/line_transport.hpp"
#include "device/register_map.hpp"

namespace mixer::device {
namespace {

// A gateway's "no path to the unit" and "no answer from the unit": the unit is silent.
constexpr int GatewayPathUnavailable = 10;
constexpr int GatewayTargetSilent = 11;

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

}  // namespace

std::string describeScanAnswer(const ScanAnswer& answer) {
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
      line_(line ? std::move(line) : makeLineTransport(options_)) {}

// One read of registers 0-1 on a flushed line: whatever came in since the last request (a late
// answer) answers none of ours.
LineStatus Scanner::request(int unit, std::array<std::uint16_t, 2>& held) {
    if (LineStatus opened = line_->connect(); !opened.ok()) return opened;
    line_->flush();
    return line_->readRegisters(unit, 0, held);
}

Error Scanner::linkFault(const LineStatus& status) const {
    return Error::fault(lineFaultText(options_, status));
}

Result<ScanAnswer> Scanner::ask(int unit) {
    std::array<std::uint16_t, 2> held{};
    LineStatus status = request(unit, held);
    // A late answer from the unit asked before (over TCP it shows as an answer to another
    // transaction, which the library counts as the wrong length), or a TCP server that closed
    // the connection (some gateways do after a unit they cannot reach): the same unit once more,
    // over TCP on a fresh connection, which holds no late answer.
    const bool tcp = std::holds_alternative<TcpServer>(options_.endpoint);
    const bool late =
        status.fault == LineFault::OtherUnit || (tcp && status.fault == LineFault::WrongLength);
    const bool stopped = interrupted_ && interrupted_();
    if (late && stopped) return ScanAnswer{};
    if ((late || status.fault == LineFault::Dropped) && !stopped) {
        if (tcp) line_->close();
        status = request(unit, held);
        // Late again: nothing was heard from this unit itself.
        if (tcp && status.fault == LineFault::WrongLength) return ScanAnswer{};
    }
    switch (status.fault) {
        case LineFault::None:
            return identified(held);
        case LineFault::NoAnswer:
        case LineFault::OtherUnit:  // late answers twice over: nothing heard from this unit
            return ScanAnswer{};
        case LineFault::Exception:
            if (status.code == GatewayPathUnavailable || status.code == GatewayTargetSilent)
                return ScanAnswer{};
            {
                ScanAnswer answer;
                answer.kind = ScanAnswer::Kind::Exception;
                answer.exception = status.code;
                return answer;
            }
        case LineFault::BadCrc:
            return damaged("bad CRC");
        case LineFault::WrongLength:
            return damaged("wrong length");
        case LineFault::BadExceptionCode:
            return damaged("bad exception code");
        case LineFault::TooManyRegisters:
            return damaged("too many registers");
        case LineFault::Dropped:
            line_->close();
            return linkFault(status);
        default:
            return linkFault(status);
    }
}

}  // namespace mixer::device
