// Finding the units on a line: one short read of registers 0-1 for each unit asked, no retry,
// and what each answer says of the unit behind it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
// to spare, so that a line of 247 takes 5 s.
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
    // Points at a literal that stays whole in the binary (the words of a short std::string may
    // be cut into pieces there, which spelling checkers of packages take for typing errors).
    const char* damage = "";

    bool answered() const { return kind != Kind::Silent; }
    bool operator==(const ScanAnswer&) const = default;
};

// The words of a scan line after "unit 3: ": "mixer controller, map 0x4D58 version 1",
// "answers, but is not a mixer controller (register 0 holds 0x1234)",
// "answers with exception 2 (illegal data address)", "answers, but the answer was damaged
// (bad CRC)". Empty for a silent unit.
std::string describeScanAnswer(const ScanAnswer& answer);

// One line (or one TCP server) scanned unit by unit, on one transport kept open across the
// units. Silence is no fault here: each unit is asked once, with the line flushed first; an
// answer that comes from another unit (late, from the one asked before) makes it ask the same
// unit once more.
class Scanner {
public:
    // Without a transport, the one for the options' endpoint; the options' unit is not used.
    explicit Scanner(LinkOptions options, Interrupted interrupted = {},
                     std::unique_ptr<Transport> line = {});

    // What `unit` answers, or the fault of the link itself (the port missing or in use, the
    // connection refused), which ends the scan of this line.
    Result<ScanAnswer> ask(int unit);

private:
    LineStatus request(int unit, std::array<std::uint16_t, 2>& held);
    Error linkFault(const LineStatus& status) const;

    LinkOptions options_;
    Interrupted interrupted_;
    std::unique_ptr<Transport> line_;
};

}  // namespace mixer::device
