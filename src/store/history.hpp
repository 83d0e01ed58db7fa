// The history file: one record a line, each chained to the line before it by its SHA-256, appended
// under a lock so that jobs and programs side by side never interleave; and the file read back to
// check the chain and to print.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/history_record.hpp"

namespace mixer::store {

// The history's name in the state folder.
inline constexpr std::string_view HistoryFileName = "history";

// The history held open for appending. Opened before anything is sent, so that a history that
// cannot be kept stops a write before it starts; locked only for each append. One object may be
// shared by the jobs of a run: appends from its threads take turns, as do those of other programs.
class HistoryFile {
public:
    // Opens (or creates, 0600) `name` in the open folder `folder`, without following a symbolic
    // link. Refused: a folder, a link, or anything else that is no regular file there; a file of
    // another user, writable by others, or read-only. Faults read "cannot write the history
    // SHOWN: REASON".
    static Result<HistoryFile> open(int folder, const std::string& name, std::string shown);

    HistoryFile(HistoryFile&&) noexcept;
    HistoryFile& operator=(HistoryFile&&) noexcept;
    ~HistoryFile();

    // Appends `record` with its `prev` set to the SHA-256 of the last line as it stands, in one
    // write, flushed to disk before this returns. A last line cut short is left as it is and the
    // record starts on a new line. The fault (a full disk) names the history.
    Error append(HistoryRecord record);

    const std::string& shown() const;

private:
    struct Open;
    explicit HistoryFile(std::unique_ptr<Open> open);
    std::unique_ptr<Open> open_;
};

// The whole history for reading (empty when there is none yet), taken under a shared lock so that
// no append is seen half done. Faults read "cannot read the history SHOWN: REASON".
Result<std::string> readHistory(int folder, const std::string& name, const std::string& shown);

// The last line of `history` without its newline, as the next record chains to it: a line cut
// short (no newline) as it stands; of an empty history, no bytes.
std::string_view lastLine(std::string_view history);

// The SHA-256 of the last line: the `prev` the next record will carry, to keep elsewhere and
// compare with later.
std::string lastHash(std::string_view history);

// The number of records when each line is a whole record whose `prev` is the SHA-256 of the line
// before it (the first's, of no bytes); else the first line that is not, as "line N ...".
Result<std::size_t> verifyHistory(std::string_view history);

// Which records to print; each condition left empty lets all through.
struct HistoryFilter {
    std::optional<std::string> link;                // as the record names it
    std::vector<int> units;                         // any of them
    std::optional<std::chrono::sys_seconds> since;  // at or after
    bool matches(const HistoryRecord& record) const;
};

// A record with the line it stands on (from 1) and its text as stored.
struct StoredRecord {
    std::size_t line = 0;
    std::string text;
    HistoryRecord record;
};

// The records that pass `filter`, oldest first, and the lines passed over because they are no
// whole record (for a warning; verifyHistory says more).
struct HistoryListing {
    std::vector<StoredRecord> records;
    std::vector<std::size_t> unreadable;
};
HistoryListing listHistory(std::string_view history, const HistoryFilter& filter = {});

}  // namespace mixer::store
