// The Modbus session with a mixer controller: the read at start, and the checked write after
// Apply or a confirmed reset, every failure turned into a message a technician can act on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "device/link_options.hpp"
#include "device/register_map.hpp"
#include "device/transport.hpp"
#include "settings/settings.hpp"

namespace mixer::device {

// What a write came to, as far as the last read of the unit showed.
enum class WriteOutcome {
    Written,              // written and read back unchanged
    WrittenAnswerLost,    // the write's answer did not say it was taken (lost, an exception,
                          // damaged); a read after it holds what was written
    WrittenReadBackLost,  // the read-back failed; a read after it holds what was written
    Unchanged,            // the record equals what was read at start: nothing sent
    NotWritten,           // nothing was sent, or the unit holds what it held before
    NotVerified,          // the unit holds other values than those written and those before
    Unknown,              // a write was sent, no answer said it was taken, and what the unit
                          // holds now could not be read
    NotReadBack,          // the unit answered the write, so it took the values, but what it
                          // holds could not be read back (no answer, or a signal came first)
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::NotWritten;
    Error fault;  // why, for NotWritten, NotVerified, Unknown and NotReadBack; empty otherwise
    // What came instead of the answer that would have made the read after it needless: the
    // write's for WrittenAnswerLost, the read-back's for WrittenReadBackLost.
    LineStatus answer{};
    // When the read just before the write found the unit changed since the start (nothing was
    // sent): what it held then, and what the read at start found.
    std::optional<Settings> heldMeanwhile{};
    std::optional<Settings> readAtStart{};

    bool verified() const {
        return outcome == WriteOutcome::Written || outcome == WriteOutcome::WrittenAnswerLost ||
               outcome == WriteOutcome::WrittenReadBackLost;
    }
};

// The line that says why a write found written needed a read after it, for WrittenAnswerLost
// and WrittenReadBackLost, as the answer came; empty for any other outcome:
// "The unit's answer to the write was lost; the values read back are those written.",
// "The unit answered the write with exception 4 (server device failure), but the values read
// back are those written.", "The unit's answer to the write was damaged (bad CRC); the values
// read back are those written.", "The unit's answer to the first read-back was lost; a second
// read shows the values written."
std::string verifiedAfterText(const WriteResult& result);

// Called once the unit has been read again, found a controller of this map whose values the map
// accepts and unchanged since the start, just before the write is sent, with the record the
// unit holds then. A fault stops the write: nothing is sent. No write request leaves without it.
using BeforeWrite = std::function<Error(const Settings& heldNow)>;

// Whether the program was asked to end: then no request is started after the one under way.
using Interrupted = std::function<bool()>;

// A line fault in a technician's words, naming the unit of `options` or its endpoint:
// "unit 1 on /dev/ttyUSB0 (19200 8E1) did not answer within 1000 ms",
// "tcp:10.0.0.5:502 refused the connection", "unit 6 on tcp:10.0.0.5:502 did not answer (the
// gateway reports exception 11: the target unit did not respond)".
std::string lineFaultText(const LinkOptions& options, const LineStatus& status);

// One controller. The transport keeps a serial port for the life of the Link, and so a
// connection to an RTU gateway (connected again when the gateway has closed it); a Modbus TCP
// connection is made for each exchange and closed after it, since servers drop idle ones.
class Link {
public:
    // Without a transport, the one for the options' endpoint (makeLineTransport()).
    explicit Link(LinkOptions options, Interrupted interrupted = {},
                  std::unique_ptr<Transport> line = {});
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    const LinkOptions& options() const { return options_; }

    // Reads registers 0..55 and decodes them; remembers them for the write.
    Result<Settings> readSettings();

    // How the last request of the last exchange failed; ok when it was answered. With
    // unanswered() the program can say how to find the units that answer, or wait longer.
    const LineStatus& lastFailure() const { return lastFailure_; }

    // Writes `settings` unless it equals what was read (then nothing is sent, unless
    // `evenIfUnchanged`). Before writing, reads the unit again and judges that read as the one
    // at start: values the map refuses, or changed there since the start read, are a fault and
    // nothing is written; then `beforeWrite` runs. Then one write of registers 2..55 and a
    // read-back that must hold what was written (by holdsSame). When the write or the read-back
    // fails, the unit is read once more and the outcome says what it holds. A value out of the
    // controller's range is a fault before anything is sent.
    WriteResult writeSettings(const Settings& settings, bool evenIfUnchanged,
                              const BeforeWrite& beforeWrite = {});

private:
    struct Exchanged {
        Error fault;                  // empty when answered
        LineStatus status{};          // the last failure, as the line told it
        bool mayHaveReached = false;  // whether a request may have reached the unit
    };

    // The read just before a write found the unit a controller of this map, holding what it
    // held at start, and the hook let the write go: the one pass to a write request.
    class Cleared {
    public:
        Cleared(Cleared&&) = default;
        Cleared& operator=(Cleared&&) = default;

    private:
        friend class Link;
        Cleared() = default;
    };

    template <class Request>
    Exchanged exchange(Request request, int tries);
    bool waitOut();
    bool interrupted() const { return interrupted_ && interrupted_(); }
    Result<Registers> readBlock(int tries);
    Result<Cleared> clearForWrite(const BeforeWrite& beforeWrite);
    Exchanged sendWrite(Cleared cleared, const Registers& block);
    WriteResult readAfterLoss(const Registers& wanted, const Error& lost, const LineStatus& how,
                              bool writeAnswered);
    WriteResult notKept(const Registers& wanted, const Registers& held) const;
    Error stoppedBySignal() const;
    std::string failure(const LineStatus& status) const;

    LinkOptions options_;
    std::string name_;  // "unit 1 on /dev/ttyUSB0 (19200 8E1)"
    Interrupted interrupted_;
    std::unique_ptr<Transport> line_;
    Registers atStart_{};
    bool haveStart_ = false;
    std::optional<Settings> changedMeanwhile_;  // what the check read found, when it differed
    LineStatus lastFailure_{};
};

}  // namespace mixer::device
