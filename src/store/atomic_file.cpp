// Atomic saves: a temporary file beside the target, flushed, renamed over it, the folder flushed;
// new numbered files that never replace one; whole-file reads. Every file is made relative to an
// open folder, so that a save lands in the folder opened whatever happens to its path meanwhile.
#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/printable_text.hpp"
#include "base/system_error.hpp"

namespace mixer::store {

namespace {

constexpr int MostLinksFollowed = 40;  // as the kernel's own limit for a path
constexpr int MostNumberedNames = 1000;
constexpr std::size_t PathLimit = 4096;           // bytes of a link's target, as the kernel's
constexpr std::size_t MostNameInTemporary = 200;  // leaves room below the 255-byte name limit
constexpr mode_t PrivateFileMode = 0600;

// From the reentrant call: saves run on the worker threads of several links at once.
std::string reason(int error) {
    return systemText(error);
}

Error cannotWrite(const std::string& path, const std::string& what) {
    return Error::fault("cannot write " + printableText(path) + ": " + what);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inFolder(const Folder& folder, std::string_view name) {
    return folder.path() + "/" + std::string(name);
}

// The path a chain of symbolic links starting at `path` ends at: an existing file that is no
// link, or a name that does not exist yet (a dangling link's target, to be created).
Result<std::string> followLinks(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop <= MostLinksFollowed; ++hop) {
        struct stat info;
        if (::lstat(at.c_str(), &info) != 0) {
            if (errno == ENOENT) return at;
            return cannotWrite(path, reason(errno));
        }
        if (!S_ISLNK(info.st_mode)) return at;
        std::string target(PathLimit, '\0');
        const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
        if (length < 0) return cannotWrite(path, reason(errno));
        if (static_cast<std::size_t>(length) == target.size()) {
            return cannotWrite(path, reason(ENAMETOOLONG));
        }
        target.resize(static_cast<std::size_t>(length));
        at = target.front() == '/' ? target : folderOf(at) + "/" + target;
    }
    return cannotWrite(path, reason(ELOOP));
}

Error writeAll(int fd, std::string_view bytes, const FileCalls& calls) {
    while (!bytes.empty()) {
        const ssize_t written = calls.write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return Error::fault(reason(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Error flushFolder(const std::string& path, const Folder& folder, const FileCalls& calls) {
    if (calls.fsync(folder.fd()) != 0) {
        return cannotWrite(path, "flushing its folder " + printableText(folder.path()) +
                                     " to disk failed: " + reason(errno));
    }
    return {};
}

// A temporary file in `folder`, named after `target`, holding `bytes`, flushed to disk and
// closed, or the fault (with nothing left behind). `mode` is an existing file's, kept; a new
// file gets 0666 less the umask. Returns the temporary file's name in the folder.
Result<std::string> writeTemporary(const Folder& folder, const std::string& shownPath,
                                   std::string_view target, std::string_view bytes,
                                   std::optional<mode_t> mode, const FileCalls& calls) {
    const std::string stem = "." + std::string(target.substr(0, MostNameInTemporary)) + "." +
                             std::to_string(::getpid()) + ".";
    int fd = -1;
    std::string name;
    for (int n = 0; fd < 0 && n < MostNumberedNames; ++n) {
        name = stem + std::to_string(n) + ".tmp";
        fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      mode ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        return cannotWrite(shownPath, "cannot create a file in " + printableText(folder.path()) +
                                          ": " + reason(errno));
    }
    const auto fail = [&](const std::string& what) {
        ::close(fd);
        ::unlinkat(folder.fd(), name.c_str(), 0);
        return cannotWrite(shownPath, what);
    };
    if (mode && ::fchmod(fd, *mode) != 0) return fail("keeping its mode failed: " + reason(errno));
    if (Error error = writeAll(fd, bytes, calls); !error.empty()) return fail(error.message());
    if (calls.fsync(fd) != 0) return fail("flushing it to disk failed: " + reason(errno));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(folder.fd(), name.c_str(), 0);
        return cannotWrite(shownPath, reason(error));
    }
    return name;
}

// Opened without waiting: a named pipe with no reader would hold the open for good, and is
// a fault at once instead; once open, writes wait for the reader as on any pipe.
Error writeInPlace(const std::string& path, bool namedPipe, std::string_view bytes,
                   const FileCalls& calls) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (namedPipe && errno == ENXIO)
            return cannotWrite(path, "it is a named pipe, and no program reads it");
        return cannotWrite(path, reason(errno));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    Error error;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = Error::fault(reason(errno));
    if (error.empty()) error = writeAll(fd, bytes, calls);
    if (::close(fd) != 0 && error.empty()) error = Error::fault(reason(errno));
    return error.empty() ? Error{} : cannotWrite(path, error.message());
}

// `name` in `folder` replaced by a flushed temporary file; `shownPath` names it in faults.
Error replaceIn(const Folder& folder, std::string_view name, const std::string& shownPath,
                std::optional<mode_t> mode, std::string_view bytes, const FileCalls& calls) {
    const Result<std::string> temporary =
        writeTemporary(folder, shownPath, name, bytes, mode, calls);
    if (!temporary.ok()) return temporary.error();
    const std::string target(name);
    if (calls.renameAt(folder.fd(), temporary.value().c_str(), folder.fd(), target.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder.fd(), temporary.value().c_str(), 0);
        return cannotWrite(shownPath, "putting the new file in place failed: " + reason(error));
    }
    return flushFolder(shownPath, folder, calls);
}

Error replaceFile(const std::string& path, std::optional<mode_t> mode, std::string_view bytes,
                  const FileCalls& calls) {
    const Result<std::string> target = followLinks(path);
    if (!target.ok()) return target.error();
    const std::string folderPath = folderOf(target.value());
    const int fd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return cannotWrite(
            path, "cannot create a file in " + printableText(folderPath) + ": " + reason(errno));
    }
    const Folder folder(fd, folderPath);
    return replaceIn(folder, nameOf(target.value()), path, mode, bytes, calls);
}

// "NAME.EXT" as "NAME-N.EXT" (the extension after the last point; none: "-N" at the end).
std::string numberedName(std::string_view name, int n) {
    const std::size_t point = name.rfind('.');
    const std::size_t at = point == std::string_view::npos || point == 0 ? name.size() : point;
    return std::string(name.substr(0, at)) + "-" + std::to_string(n) + std::string(name.substr(at));
}

// Gives the temporary file `from` the name `to` in `folder` unless `to` exists: a hard link
// where the file system has them, else a reservation by exclusive creation that the rename
// then fills.
int linkUnlessTaken(const Folder& folder, const char* from, const char* to,
                    const FileCalls& calls) {
    const int at = folder.fd();
    if (calls.linkAt(at, from, at, to) == 0) return 0;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    const int fd = ::openat(at, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PrivateFileMode);
    if (fd < 0) return -1;
    ::close(fd);
    if (calls.renameAt(at, from, at, to) == 0) return 0;
    const int error = errno;
    ::unlinkat(at, to, 0);
    errno = error;
    return -1;
}

}  // namespace

Error writeFileAtomically(const std::string& path, std::string_view bytes, const FileCalls& calls) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return cannotWrite(path, "it is a folder");
        if (!S_ISREG(info.st_mode)) return writeInPlace(path, S_ISFIFO(info.st_mode), bytes, calls);
        return replaceFile(path, info.st_mode & 07777, bytes, calls);
    }
    if (errno != ENOENT) return cannotWrite(path, reason(errno));
    return replaceFile(path, std::nullopt, bytes, calls);
}

Result<std::string> writeNewFileIn(const Folder& folder, std::string_view name,
                                   std::string_view bytes, const FileCalls& calls) {
    const std::string first = inFolder(folder, name);
    const Result<std::string> temporary =
        writeTemporary(folder, first, name, bytes, PrivateFileMode, calls);
    if (!temporary.ok()) return temporary.error();
    const char* const from = temporary.value().c_str();
    for (int n = 1; n <= MostNumberedNames; ++n) {
        const std::string chosen = n == 1 ? std::string(name) : numberedName(name, n);
        const std::string path = inFolder(folder, chosen);
        if (linkUnlessTaken(folder, from, chosen.c_str(), calls) == 0) {
            ::unlinkat(folder.fd(), from, 0);  // gone already when the rename filled a reservation
            if (Error error = flushFolder(path, folder, calls); !error.empty()) return error;
            return path;
        }
        if (errno != EEXIST) {
            const int error = errno;
            ::unlinkat(folder.fd(), from, 0);
            return cannotWrite(path, reason(error));
        }
    }
    ::unlinkat(folder.fd(), from, 0);
    return cannotWrite(
        first, "every numbered name up to " + std::to_string(MostNumberedNames) + " is taken");
}

Error replaceFileIn(const Folder& folder, std::string_view name, std::string_view bytes,
                    const FileCalls& calls) {
    return replaceIn(folder, name, inFolder(folder, name), PrivateFileMode, bytes, calls);
}

Result<std::string> writeNewFile(const std::string& folder, std::string_view name,
                                 std::string_view bytes, const FileCalls& calls) {
    Result<Folder> opened = openFolder(folder);
    if (!opened.ok()) return opened.error();
    return writeNewFileIn(opened.value(), name, bytes, calls);
}

Result<std::string> readFile(const std::string& path, std::size_t limit) {
    const auto cannotRead = [&](const std::string& why) {
        return Error::fault("cannot read " + printableText(path) + ": " + why);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return cannotRead(reason(errno));
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return cannotRead(reason(error));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > limit) {
            ::close(fd);
            return cannotRead("it is longer than " + std::to_string(limit) +
                              " bytes, too long for a settings file");
        }
    }
    ::close(fd);
    return content;
}

bool isMissing(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) return false;
    // A dangling link is missing too: writeFileAtomically creates its target.
    return errno == ENOENT;
}

}  // namespace mixer::store
