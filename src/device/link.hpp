// The Modbus session with a mixer controller: the read at start, and the checked write after
// Apply or a confirmed reset, every failure turned into a message a technician can act on.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "device/link_options.hpp"
#include "device/register_map.hpp"
#include "settings/settings.hpp"

namespace mixer::device {

enum class WriteOutcome {
    Written,    // written in one request and read back unchanged
    Unchanged,  // the record equals what was read at start: nothing sent
};

// One controller for the life of the program. A serial port is opened and locked by the first
// read and held until the Link is destroyed; a TCP connection is made for each exchange and
// closed after it, since servers drop idle connections.
class Link {
public:
    explicit Link(LinkOptions options);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    const LinkOptions& options() const { return options_; }

    // Reads registers 0..55 and decodes them; remembers them for the write.
    Result<Settings> readSettings();

    // Writes `settings` unless it equals what was read (then nothing is sent, unless
    // `evenIfUnchanged`). Before writing, reads the unit again: values changed there since the
    // start read are a fault and nothing is written. Then one write of registers 2..55 and a
    // read-back that must hold exactly what was written. A value out of the controller's range
    // is a fault before anything is sent.
    Result<WriteOutcome> writeSettings(const Settings& settings, bool evenIfUnchanged);

private:
    struct Session;

    Error connect();
    void disconnect();
    Result<Registers> readBlock();
    Error writeBlock(const Registers& registers);
    template <class Request>
    Error exchange(Request request);
    std::string failure(int errnum) const;

    LinkOptions options_;
    std::string name_;  // "unit 1 on /dev/ttyUSB0 (19200 8E1)"
    std::unique_ptr<Session> session_;
    int lockFd_ = -1;    // the serial port, opened and flock()ed before the library touches it
    int lastErrno_ = 0;  // of the last failed call, 0 when it failed for no reason to retry
    Registers atStart_{};
    bool haveStart_ = false;
};

}  // namespace mixer::device
