// The history file on disk: opened and checked before a write, appended to under an exclusive
// lock in one write(2) and flushed; read back under a shared lock, its chain checked line by line.
#include "store/history.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/system_error.hpp"
#include "store/sha256.hpp"

namespace mixer::store {

namespace {

constexpr std::size_t TailChunk = 4096;  // bytes read back from the end at first: a record or more

// Held for one append or one read: flock locks belong to the open file, so they order programs
// and separate opens; the threads sharing one open take turns on a mutex before it.
class FileLock {
public:
    FileLock(int fd, int how) : fd_(fd) {
        int result;
        while ((result = ::flock(fd, how)) != 0 && errno == EINTR) {
        }
        locked_ = result == 0;
        error_ = locked_ ? 0 : errno;
    }
    ~FileLock() {
        if (locked_) ::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    int error() const { return error_; }

private:
    int fd_;
    bool locked_ = false;
    int error_ = 0;
};

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Why `name` could not be opened, in words, for the errors where the system's are unclear.
std::string whyNotOpened(int folder, const std::string& name, int error) {
    if (error == ELOOP) return "it is a symbolic link, which is not followed";
    if (error == EISDIR) return "a folder is in its place";
    if (error == ENXIO) return "it is no regular file";
    struct stat info;
    if (error == EACCES && ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
        return "it is read-only";
    }
    return systemText(error);
}

// What makes an open file unfit to be the history, as a fault; none when it is fit.
Error unfit(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return Error::fault("it is no regular file");
    if (info.st_uid != ::geteuid())
        return Error::fault("it belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error::fault("others may write to it (mode " + octal(info.st_mode) + ")");
    if ((info.st_mode & S_IWUSR) == 0) return Error::fault("it is read-only");
    return {};
}

// Reads `size` bytes at `offset` (fewer when the file is shorter by then).
Result<std::string> readAt(int fd, off_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size - got, offset + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::fault(systemText(errno));
        if (n == 0) break;
        got += std::size_t(n);
    }
    bytes.resize(got);
    return bytes;
}

// The whole file, however it grew since it was last looked at.
Result<std::string> readToEnd(int fd) {
    std::string bytes;
    for (;;) {
        Result<std::string> more = readAt(fd, off_t(bytes.size()), 16 * TailChunk);
        if (!more.ok()) return more;
        if (more.value().empty()) return bytes;
        bytes += more.value();
    }
}

// The end of the file from the newline before its last line on (or from its start), so that
// lastLine finds the same line in it as in the whole file; empty for an empty file.
Result<std::string> readTail(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return Error::fault(systemText(errno));
    const std::size_t size = std::size_t(info.st_size);
    for (std::size_t chunk = TailChunk;; chunk *= 4) {
        const std::size_t from = size > chunk ? size - chunk : 0;
        Result<std::string> tail = readAt(fd, off_t(from), size - from);
        if (!tail.ok() || from == 0) return tail;
        std::string_view body = tail.value();
        if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
        if (body.find('\n') != std::string_view::npos) return tail;
    }
}

// Calls `visit(number, text, ended)` for each line, numbered from 1, without its newline;
// `ended` is false for a last line cut short. An empty history has no lines.
template <class Visit>
void forEachLine(std::string_view history, Visit visit) {
    for (std::size_t number = 1; !history.empty(); ++number) {
        const std::size_t end = history.find('\n');
        if (end == std::string_view::npos) {
            visit(number, history, false);
            return;
        }
        if (!visit(number, history.substr(0, end), true)) return;
        history.remove_prefix(end + 1);
    }
}

}  // namespace

struct HistoryFile::Open {
    int fd = -1;
    std::string shown;
    std::mutex turns;
    ~Open() { ::close(fd); }
};

HistoryFile::HistoryFile(std::unique_ptr<Open> open) : open_(std::move(open)) {}
HistoryFile::HistoryFile(HistoryFile&&) noexcept = default;
HistoryFile& HistoryFile::operator=(HistoryFile&&) noexcept = default;
HistoryFile::~HistoryFile() = default;

const std::string& HistoryFile::shown() const {
    return open_->shown;
}

Result<HistoryFile> HistoryFile::open(int folder, const std::string& name, std::string shown) {
    const auto refused = [&](const std::string& why) {
        return Error::fault("cannot write the history " + shown + ": " + why);
    };
    // Read and write: the last line is read back to chain to it. O_NONBLOCK keeps a pipe planted
    // in its place from holding the open until a reader comes.
    const int fd = ::openat(
        folder, name.c_str(),
        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return refused(whyNotOpened(folder, name, errno));
    auto open = std::make_unique<Open>();
    open->fd = fd;
    struct stat info;
    if (::fstat(fd, &info) != 0) return refused(systemText(errno));
    if (const Error why = unfit(info); !why.empty()) return refused(why.message());
    if (::fcntl(fd, F_SETFL, O_APPEND) != 0) return refused(systemText(errno));
    open->shown = std::move(shown);
    return HistoryFile(std::move(open));
}

Error HistoryFile::append(HistoryRecord record) {
    Open& open = *open_;
    const auto failed = [&](const std::string& why) {
        return Error::fault("cannot write the history " + open.shown + ": " + why);
    };
    const std::lock_guard turn(open.turns);
    const FileLock lock(open.fd, LOCK_EX);
    if (lock.error() != 0) return failed("locking it failed: " + systemText(lock.error()));
    const Result<std::string> tail = readTail(open.fd);
    if (!tail.ok()) return failed("reading its last line failed: " + tail.error().message());

    record.prev = sha256Hex(lastLine(tail.value()));
    std::string bytes;
    if (!tail.value().empty() && tail.value().back() != '\n') bytes += '\n';
    bytes += recordLine(record);
    bytes += '\n';
    // One write: with O_APPEND it lands whole at the end, after any other program's record.
    ssize_t written;
    while ((written = ::write(open.fd, bytes.data(), bytes.size())) < 0 && errno == EINTR) {
    }
    if (written < 0) return failed(systemText(errno));
    if (std::size_t(written) != bytes.size()) {
        return failed("only " + std::to_string(written) + " of the record's " +
                      std::to_string(bytes.size()) + " bytes were written (is the disk full?)");
    }
    if (::fsync(open.fd) != 0) return failed("flushing it to disk failed: " + systemText(errno));
    return {};
}

Result<std::string> readHistory(int folder, const std::string& name, const std::string& shown) {
    const auto failed = [&](const std::string& why) {
        return Error::fault("cannot read the history " + shown + ": " + why);
    };
    const int fd =
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return std::string();
    if (fd < 0) return failed(whyNotOpened(folder, name, errno));
    struct stat info;
    Result<std::string> bytes = Error::fault("it is no regular file");
    if (::fstat(fd, &info) != 0) {
        bytes = Error::fault(systemText(errno));
    } else if (S_ISREG(info.st_mode)) {
        const FileLock lock(fd, LOCK_SH);
        bytes = lock.error() != 0 ? Error::fault("locking it failed: " + systemText(lock.error()))
                                  : readToEnd(fd);
    }
    ::close(fd);
    if (!bytes.ok()) return failed(bytes.error().message());
    return bytes;
}

std::string_view lastLine(std::string_view history) {
    if (!history.empty() && history.back() == '\n') history.remove_suffix(1);
    const std::size_t newline = history.rfind('\n');
    return newline == std::string_view::npos ? history : history.substr(newline + 1);
}

std::string lastHash(std::string_view history) {
    return sha256Hex(lastLine(history));
}

Result<std::size_t> verifyHistory(std::string_view history) {
    std::string prev = sha256Hex("");
    std::size_t records = 0;
    std::optional<Error> fault;
    forEachLine(history, [&](std::size_t number, std::string_view text, bool ended) {
        const std::string line = "line " + std::to_string(number);
        if (!ended) {
            fault = Error::fault(line + " is cut short: the history ends inside it");
            return false;
        }
        const Result<HistoryRecord> record = parseRecordLine(text);
        if (!record.ok()) {
            fault = Error::fault(line + " is not a whole JSON record: " + record.error().message());
        } else if (record.value().prev != prev) {
            fault = Error::fault(number == 1
                                     ? line +
                                           ": its prev is not the SHA-256 of no bytes, as a first "
                                           "record's must be"
                                     : line + ": its prev does not match line " +
                                           std::to_string(number - 1));
        }
        if (fault) return false;
        prev = sha256Hex(text);
        ++records;
        return true;
    });
    if (fault) return *fault;
    return records;
}

bool HistoryFilter::matches(const HistoryRecord& record) const {
    return (!link || record.link == *link) &&
           (units.empty() || std::find(units.begin(), units.end(), record.unit) != units.end()) &&
           (!since || record.time >= *since);
}

HistoryListing listHistory(std::string_view history, const HistoryFilter& filter) {
    HistoryListing listing;
    forEachLine(history, [&](std::size_t number, std::string_view text, bool ended) {
        Result<HistoryRecord> record =
            ended ? parseRecordLine(text) : Result<HistoryRecord>(Error::fault("cut short"));
        if (!record.ok()) {
            listing.unreadable.push_back(number);
        } else if (filter.matches(record.value())) {
            listing.records.push_back({number, std::string(text), std::move(record).value()});
        }
        return true;
    });
    return listing;
}

}  // namespace mixer::store
