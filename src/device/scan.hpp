// Finding the units on a line: one short read of registers 0-1 for each unit asked, no retry,
// and what each answer says of the unit behind it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "device/link.hpp"
#include "device/link_options.hpp"
#include "device/transport.hpp"
#include "device/usb_latency.hpp"

namespace mixer::device {

// The scan's default wait for each unit when --timeout is not given, in milliseconds: a USB
// adapter's 16 ms latency timer on the request and on the answer, and a controller's answer
// time, with room to spare; a silent address costs this much, so a scan of every address takes 25
// s.
inline constexpr int ScanTimeoutMs = 100;
// The same at an adapter's latency timer of 1-2 ms: the controller's own answer time with room
// to spare, so that a scan of every address takes 5 s.
inline constexpr int LowLatencyScanTimeoutMs = 20;

// The scan's wait for each unit when none is given, from what opening the port found of its
// latency (Transport::portLatency()): 20 ms once it is 1-2 ms, else 100 ms, as on a line
// without a latency timer.
int defaultScanTimeoutMs(const std::optional<PortLatency>& latency);

// What a high latency costs a scan, for stderr once before a scan or a run of many units:
// "ttyUSB0's latency timer is 16 ms: a scan takes about 5 times longer; see mixer-settings(1),
// LATENCY". Empty when the latency in effect is low.
std::string latencyNote(const PortLatency& latency);

// What one unit's answer to the scan's read says.
struct ScanAnswer {
    enum class Kind {
        Silent,        // no answer (an exception 10 or 11 from a gateway counts as none)
        Mixer,         // this program's map and version
        OtherVersion,  // this program's map identifier with another version
        NotMixer,      // registers 0-1 hold something else
        Exception,     // the unit refused the read with exception `exception`
        Damaged,       // an answer came, but damaged: `damage` says how ("bad CRC")
    };
    Kind kind = Kind::Silent;
    std::array<std::uint16_t, 2> held{};  // registers 0 and 1, for Mixer, OtherVersion, NotMixer
    int exception = 0;
    // An answer that came after its wait: how long after the request, and the wait it missed;
    // 0 for an answer within the wait.
    int afterMs = 0;
    int waitMs = 0;
    // Points at a literal that stays whole in the binary (the words of a short std::string may
    // be cut into pieces there, which spelling checkers of packages take for typing errors).
    const char* damage = "";

    bool answered() const { return kind != Kind::Silent; }
    bool late() const { return afterMs > 0; }
    bool operator==(const ScanAnswer&) const = default;
};

// A unit's answer that came after the scan had moved on from it.
struct UnitAnswer {
    int unit = 0;
    ScanAnswer answer;
    bool operator==(const UnitAnswer&) const = default;
};

// The words of a scan line after "unit 3: ": "mixer controller, map 0x4D58 version 1",
// "answers, but is not a mixer controller (register 0 holds 0x1234)",
// "answers with exception 2 (illegal data address)", "answers, but the answer was damaged
// (bad CRC)". A late answer says so after it: "mixer controller, map 0x4D58 version 1
// (answered after 150 ms, later than the 100 ms wait)". Empty for a silent unit.
std::string describeScanAnswer(const ScanAnswer& answer);

// A wait long enough for answers as slow as `slowestMs`: half as long again, rounded up to
// 50 ms (150 ms answers: 250 ms).
int suggestedScanTimeoutMs(int slowestMs);

// One line (or one TCP server) scanned unit by unit, on one transport kept open across the
// units. Silence is no fault here: each unit is asked once, with the line read for late answers
// and flushed first. An answer that comes late but whole, and answers a request of the scan's
// whose wait passed (see LateAnswer), counts for its unit, marked late; any other answer is
// none. A unit whose wait went on another unit's late answer is asked once more.
class Scanner {
public:
    // Without a transport, the one for the options' endpoint; the options' unit is not used.
    explicit Scanner(LinkOptions options, Interrupted interrupted = {},
                     std::unique_ptr<Transport> line = {});

    // What `unit` answers (late, when its answer came while it was asked once more), or the
    // fault of the link itself (the port missing or in use, the connection refused), which
    // ends the scan of this line.
    Result<ScanAnswer> ask(int unit);

    // After the last unit: reads the line for the late answers still awaited, as long as they
    // keep coming (each within a wait, or the slowest answer seen, of the one before).
    void finish();

    // The late answers of units asked before, each for a unit that had no answer yet, since the
    // last call; in the order they came.
    std::vector<UnitAnswer> takeLateAnswers();

    // The slowest late answer counted for a unit, in milliseconds; 0 when none was late. With
    // suggestedScanTimeoutMs() it tells the wait that would have heard them all in time.
    int slowestLateMs() const { return slowestLateMs_; }

private:
    LineStatus request(int unit, std::array<std::uint16_t, 2>& held);
    Error linkFault(const LineStatus& status) const;
    bool stopped() const { return interrupted_ && interrupted_(); }
    // Credits the late answers the line has kept; the unit being asked keeps its own in `asked`.
    void creditLateAnswers(int askedUnit, ScanAnswer* asked);

    LinkOptions options_;
    Interrupted interrupted_;
    std::unique_ptr<Transport> line_;
    std::set<int> silent_;  // units asked that have no answer yet
    std::vector<UnitAnswer> late_;
    int slowestLateMs_ = 0;
};

}  // namespace mixer::device
