// Atomic saves: a temporary file beside the target, flushed, renamed over it, the folder flushed;
// new numbered files that never replace one; private folders; whole-file reads.
#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/system_error.hpp"

namespace mixer::store {

namespace {

constexpr int MostLinksFollowed = 40;  // as the kernel's own limit for a path
constexpr int MostNumberedNames = 1000;
constexpr std::size_t PathLimit = 4096;           // bytes of a link's target, as the kernel's
constexpr std::size_t MostNameInTemporary = 200;  // leaves room below the 255-byte name limit

// From the reentrant call: saves run on the worker threads of several links at once.
std::string reason(int error) {
    return systemText(error);
}

Error cannotWrite(const std::string& path, const std::string& what) {
    return Error::fault("cannot write " + path + ": " + what);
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

Error flushFolder(const std::string& path, const std::string& folder, const FileCalls& calls) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || calls.fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        return cannotWrite(path,
                           "flushing its folder " + folder + " to disk failed: " + reason(error));
    }
    ::close(fd);
    return {};
}

// A temporary file beside `target` holding `bytes`, flushed to disk and closed, or the fault
// (with nothing left behind). `mode` is an existing file's, kept; a new file gets 0666 less the
// umask, or `newMode` exactly when given.
struct Temporary {
    std::string path;
};
Result<Temporary> writeTemporary(const std::string& shownPath, const std::string& target,
                                 std::string_view bytes, std::optional<mode_t> mode,
                                 const FileCalls& calls) {
    const std::string folder = folderOf(target);
    const std::string stem = folder + "/." + nameOf(target).substr(0, MostNameInTemporary) + "." +
                             std::to_string(::getpid()) + ".";
    int fd = -1;
    std::string path;
    for (int n = 0; fd < 0 && n < MostNumberedNames; ++n) {
        path = stem + std::to_string(n) + ".tmp";
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        return cannotWrite(shownPath, "cannot create a file in " + folder + ": " + reason(errno));
    }
    const auto fail = [&](const std::string& what) {
        ::close(fd);
        ::unlink(path.c_str());
        return cannotWrite(shownPath, what);
    };
    if (mode && ::fchmod(fd, *mode) != 0) return fail("keeping its mode failed: " + reason(errno));
    if (Error error = writeAll(fd, bytes, calls); !error.empty()) return fail(error.message());
    if (calls.fsync(fd) != 0) return fail("flushing it to disk failed: " + reason(errno));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return cannotWrite(shownPath, reason(error));
    }
    return Temporary{path};
}

Error writeInPlace(const std::string& path, std::string_view bytes, const FileCalls& calls) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return cannotWrite(path, reason(errno));
    Error error = writeAll(fd, bytes, calls);
    if (::close(fd) != 0 && error.empty()) error = Error::fault(reason(errno));
    return error.empty() ? Error{} : cannotWrite(path, error.message());
}

Error replaceFile(const std::string& path, std::optional<mode_t> mode, std::string_view bytes,
                  const FileCalls& calls) {
    const Result<std::string> target = followLinks(path);
    if (!target.ok()) return target.error();
    const Result<Temporary> temporary = writeTemporary(path, target.value(), bytes, mode, calls);
    if (!temporary.ok()) return temporary.error();
    if (calls.rename(temporary.value().path.c_str(), target.value().c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.value().path.c_str());
        return cannotWrite(path, "putting the new file in place failed: " + reason(error));
    }
    return flushFolder(path, folderOf(target.value()), calls);
}

// "NAME.EXT" as "NAME-N.EXT" (the extension after the last point; none: "-N" at the end).
std::string numberedName(std::string_view name, int n) {
    const std::size_t point = name.rfind('.');
    const std::size_t at = point == std::string_view::npos || point == 0 ? name.size() : point;
    return std::string(name.substr(0, at)) + "-" + std::to_string(n) + std::string(name.substr(at));
}

// Gives the temporary file `from` the name `to` unless `to` exists: a hard link where the file
// system has them, else a reservation by exclusive creation that the rename then fills.
int linkUnlessTaken(const char* from, const char* to, const FileCalls& calls) {
    if (calls.link(from, to) == 0) return 0;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    ::close(fd);
    if (calls.rename(from, to) == 0) return 0;
    const int error = errno;
    ::unlink(to);
    errno = error;
    return -1;
}

}  // namespace

Error writeFileAtomically(const std::string& path, std::string_view bytes, const FileCalls& calls) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return cannotWrite(path, "it is a folder");
        if (!S_ISREG(info.st_mode)) return writeInPlace(path, bytes, calls);
        return replaceFile(path, info.st_mode & 07777, bytes, calls);
    }
    if (errno != ENOENT) return cannotWrite(path, reason(errno));
    return replaceFile(path, std::nullopt, bytes, calls);
}

Result<std::string> writeNewFile(const std::string& folder, std::string_view name,
                                 std::string_view bytes, const FileCalls& calls) {
    if (Error error = createFolders(folder); !error.empty()) return error;
    const std::string first = folder + "/" + std::string(name);
    const Result<Temporary> temporary = writeTemporary(first, first, bytes, 0600, calls);
    if (!temporary.ok()) return temporary.error();
    const char* const from = temporary.value().path.c_str();
    for (int n = 1; n <= MostNumberedNames; ++n) {
        const std::string path = n == 1 ? first : folder + "/" + numberedName(name, n);
        if (linkUnlessTaken(from, path.c_str(), calls) == 0) {
            ::unlink(from);  // gone already when the rename filled a reservation
            if (Error error = flushFolder(path, folder, calls); !error.empty()) return error;
            return path;
        }
        if (errno != EEXIST) {
            const int error = errno;
            ::unlink(from);
            return cannotWrite(path, reason(error));
        }
    }
    ::unlink(from);
    return cannotWrite(
        first, "every numbered name up to " + std::to_string(MostNumberedNames) + " is taken");
}

Error createFolders(const std::string& path) {
    if (path.empty()) return Error::fault("cannot create a folder with no name");
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return Error::fault("cannot create the folder " + folder + ": " + reason(errno));
        }
        struct stat info;
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return Error::fault("cannot create the folder " + path + ": " + folder +
                                " is not a folder");
        }
        if (end == std::string::npos) return {};
    }
}

Result<std::string> readFile(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error::fault("cannot read " + path + ": " + reason(errno));
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return Error::fault("cannot read " + path + ": " + reason(error));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > limit) {
            ::close(fd);
            return Error::fault("cannot read " + path + ": it is longer than " +
                                std::to_string(limit) + " bytes, too long for a settings file");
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
