// The simulated controller: its holding registers, the answer to each request, and the record of
// requests that the dump file shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/register_map.hpp"

namespace mixer::sim {

// How the controller answers, as the command line chose.
struct Behaviour {
    bool silent = false;
    int exception = 0;  // answer every request with this exception; 0 for none
    bool ignoreWrites = false;
    long failFirst = 0;  // leave this many requests from the start unanswered and not carried out
    bool loseWriteAnswer = false;  // carry out writes but never answer them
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

class Controller {
public:
    Controller(const device::Registers& registers, Behaviour behaviour);

    // The answer to one request PDU, or nothing when none is to be sent (silent, broadcast).
    std::optional<Pdu> answer(const Pdu& request, bool broadcast);

    bool lastWasWrite() const { return lastWasWrite_; }
    const device::Registers& registers() const { return registers_; }

    long requests() const { return requests_; }
    // Whether the next request may get an answer: not while silent or failing the first ones.
    bool answersNext() const { return !behaviour_.silent && requests_ >= behaviour_.failFirst; }

    // Every register, every write request received, then the count of all requests, one a line
    // (see the manual page).
    std::string dump() const;

private:
    Pdu handle(const Pdu& request, WriteRequest* write);

    device::Registers registers_;
    Behaviour behaviour_;
    std::vector<WriteRequest> writes_;
    bool lastWasWrite_ = false;
    long requests_ = 0;
};

}  // namespace mixer::sim
