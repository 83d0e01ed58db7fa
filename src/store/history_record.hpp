// One write attempt as the history keeps it: the record, its one line of JSON and back, and the
// lines that tell it in the technician's words.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mixer::store {

// How a write attempt ended, as the outcome lines tell it.
enum class WriteOutcome {
    Written,      // written and read back as asked
    Unchanged,    // nothing differed, nothing was sent
    NotWritten,   // stopped before anything reached the unit
    NotVerified,  // the read-back differs from what was asked
    NotReadBack,  // the unit answered the write; the read-back is missing
    Uncertain,    // no answer to the write: it may or may not have taken
};

// The record's word: "written", "unchanged", "not written", "not verified", "not read back",
// "uncertain".
std::string_view outcomeKey(WriteOutcome outcome);
std::optional<WriteOutcome> outcomeFromKey(std::string_view key);
// The outcome line's words: "written and read back", "may or may not have been written"...
std::string_view outcomeWords(WriteOutcome outcome);

// One field the write meant to change, in the settings file's words ("Stage 2 threshold, kg,
// Hopper3", "4.5"). `before` and `after` are what was read (none: never read).
struct FieldChange {
    std::string field;
    std::optional<std::string> before;
    std::string asked;
    std::optional<std::string> after;
    bool operator==(const FieldChange&) const = default;
};

// Each member is the JSON key of the same name; an empty optional is null. For a write that never
// reached the unit, `map`, `mapVersion` and each change's `before` and `after` are empty.
struct HistoryRecord {
    std::chrono::sys_seconds time{};  // "2026-12-17T09:30:00Z"
    std::string user;                 // the real uid's name
    std::optional<std::string> sudoUser;
    std::int64_t uid = 0;
    std::string host;
    std::string version;              // the program's
    std::string link;                 // "tcp:10.0.0.5:502", "/dev/ttyUSB0"
    std::optional<std::string> line;  // "19200 8E1" for a serial link
    int unit = 0;
    std::optional<std::string> map;  // "0x4D58"
    std::optional<int> mapVersion;
    WriteOutcome outcome = WriteOutcome::NotWritten;
    std::optional<std::string> fault;  // the message
    std::vector<FieldChange> changes;
    std::optional<std::string> backup;  // paths of the records made
    std::optional<std::string> unsent;
    std::optional<std::string> reason;  // --reason
    std::string prev;  // SHA-256 (hex) of the line before; the history's append sets it
    bool operator==(const HistoryRecord&) const = default;
};

// The record as one line of JSON with its keys in the order above, without the newline. Text that
// is no UTF-8 has its stray bytes replaced, so that the line stays JSON.
std::string recordLine(const HistoryRecord& record);

// A line read back. Every key above must be there with its type (keys this program does not know
// are passed over); the fault names the first key that is not.
Result<HistoryRecord> parseRecordLine(std::string_view line);

// "2026-12-17 09:30:00Z root on plant-pc: unit 4 on tcp:10.0.0.5:502: written and read back
// (reason: hopper 2 valve replaced)", then one indented line per change: "Measure time, s: 3.5 ->
// 4.5", with what was asked when the read-back differs or is missing.
std::vector<std::string> describeRecord(const HistoryRecord& record);

// Fills in when, by whom and where: the real uid and its name from the password database (the
// number when it has none), SUDO_USER when set, the host name.
void stampRecord(HistoryRecord& record, std::chrono::sys_seconds time);

}  // namespace mixer::store
