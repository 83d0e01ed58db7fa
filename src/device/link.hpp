// The Modbus session with a mixer controller: the read at start, and the checked write after
// Apply or a confirmed reset, every failure turned into a message a technician can act on.
#pragma once

#include <functional>
#include <memory>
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
    WrittenAnswerLost,    // the write's answer was lost; a read after it holds what was written
    WrittenReadBackLost,  // the read-back was lost; a read after it holds what was written
    Unchanged,            // the record equals what was read at start: nothing sent
    NotWritten,           // nothing was sent, or the unit holds what it held before
    NotVerified,          // the unit holds other values than those written and those before
    Unknown,              // a write was sent and what the unit holds now could not be read
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::NotWritten;
    Error fault;  // why, for NotWritten, NotVerified and Unknown; empty otherwise

    bool verified() const {
        return outcome == WriteOutcome::Written || outcome == WriteOutcome::WrittenAnswerLost ||
               outcome == WriteOutcome::WrittenReadBackLost;
    }
};

// Called once the unit has been read again and found unchanged, just before the write is sent,
// with the record the unit holds then. A fault stops the write: nothing is sent.
using BeforeWrite = std::function<Error(const Settings& heldNow)>;

// Whether the program was asked to end: then no request is started after the one under way.
using Interrupted = std::function<bool()>;

// A line fault in a technician's words, naming the unit of `options` or its endpoint:
// "unit 1 on /dev/ttyUSB0 (19200 8E1) did not answer within 1000 ms",
// "tcp:10.0.0.5:502 refused the connection".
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

    // Writes `settings` unless it equals what was read (then nothing is sent, unless
    // `evenIfUnchanged`). Before writing, reads the unit again: values changed there since the
    // start read are a fault and nothing is written. Then one write of registers 2..55 and a
    // read-back that must hold exactly what was written. When the write or the read-back
    // fails, the unit is read once more and the outcome says what it holds. A value out of the
    // controller's range is a fault before anything is sent.
    WriteResult writeSettings(const Settings& settings, bool evenIfUnchanged,
                              const BeforeWrite& beforeWrite = {});

private:
    struct Exchanged {
        Error fault;        // empty when answered
        bool sent = false;  // whether a request went out at all
    };

    template <class Request>
    Exchanged exchange(Request request, int tries);
    bool waitOut();
    bool interrupted() const { return interrupted_ && interrupted_(); }
    Result<Registers> readBlock(int tries);
    WriteResult readAfterLoss(const Registers& wanted, const Error& lost, bool writeAnswered);
    WriteResult notKept(const Registers& wanted, const Registers& held) const;
    Error stoppedBySignal() const;
    std::string failure(const LineStatus& status) const;

    LinkOptions options_;
    std::string name_;  // "unit 1 on /dev/ttyUSB0 (19200 8E1)"
    Interrupted interrupted_;
    std::unique_ptr<Transport> line_;
    Registers atStart_{};
    bool haveStart_ = false;
};

}  // namespace mixer::device
