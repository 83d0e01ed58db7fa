// The simulated controllers of one line: the holding registers of each unit served, the answer
// to each request, and the record of requests that the dump file shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/register_table.hpp"

namespace mixer::sim {

// How the units answer, as the command line chose.
struct Behaviour {
    bool silent = false;
    int exception = 0;  // answer every request with this exception; 0 for none
    bool ignoreWrites = false;
    long failFirst = 0;  // leave this many requests from the start unanswered and not carried out
    bool loseWriteAnswer = false;  // carry out writes but never answer them
    bool broadcasts = false;       // a serial line: unit 0 addresses every unit, and none answers
    bool gateway = false;  // answer for a unit not served with exception 11, as a TCP gateway does
};

// A write request as received, and what became of it.
struct WriteRequest {
    int function = 0;
    int start = 0;
    int count = 0;
    // "written", "ignored", "exception 2", "unanswered", "written unanswered"
    std::string outcome;
};

using Pdu = std::vector<std::uint8_t>;  // function code and data, without address or checksum

// One unit served: its registers, and what it received since the start.
struct Unit {
    int address = 1;
    Block registers{};
    std::vector<WriteRequest> writes;
    long requests = 0;
};

class Controller {
public:
    // `units` in address order, each with the block it starts on.
    Controller(std::vector<Unit> units, Behaviour behaviour);

    // The answer to one request PDU for `unit`, or nothing when none is to be sent (silent,
    // broadcast, a unit not served on a line).
    std::optional<Pdu> answer(int unit, const Pdu& request);

    bool lastWasWrite() const { return lastWasWrite_; }
    // The unit of that address, or null when it is not served.
    const Unit* unit(int address) const;
    // Requests received for the units served, over all connections; a broadcast counts once.
    long requests() const { return received_; }
    // Whether the next request may get an answer: not while silent or failing the first ones.
    bool answersNext() const { return !behaviour_.silent && received_ >= behaviour_.failFirst; }

    // For each unit: every register, every write request received, then the count of its
    // requests, one a line, under a line naming the unit when there are several (see the
    // manual page).
    std::string dump() const;

private:
    std::optional<Pdu> answerUnit(Unit& unit, const Pdu& request, bool failing);
    Pdu handle(Unit& unit, const Pdu& request, WriteRequest* write);

    std::vector<Unit> units_;
    Behaviour behaviour_;
    long received_ = 0;
    bool lastWasWrite_ = false;
};

}  // namespace mixer::sim
