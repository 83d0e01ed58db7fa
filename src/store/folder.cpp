// Open folders and the program's own: made 0700, reached without following a link, checked on
// the open descriptor, so that what is checked is what files are made in.
#include "store/folder.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/printable_text.hpp"
#include "base/system_error.hpp"

namespace mixer::store {

namespace {

constexpr std::size_t PathLimit = 4096;  // bytes of a link's target, as the kernel's
constexpr mode_t PrivateMode = 0700;
constexpr mode_t GroupAndOthers = 077;

Error refused(const std::string& path, const std::string& why) {
    return Error::fault("refusing the folder " + printableText(path) + ": " + why);
}

// Why `name` in `parent` could not be opened as a folder without following a link.
Error whyNotAFolder(const Folder& parent, std::string_view name, const std::string& path,
                    int openError) {
    const std::string entry(name);
    struct stat info;
    // Looked at without following a link, so a link is reported as itself; when even this look
    // fails, the open's own error is the one shown.
    if (::fstatat(parent.fd(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error::fault("cannot open the folder " + printableText(path) + ": " +
                            systemText(openError));
    }
    if (S_ISLNK(info.st_mode)) {
        std::string target(PathLimit, '\0');
        const ssize_t length =
            ::readlinkat(parent.fd(), entry.c_str(), target.data(), target.size());
        // A failed readlinkat returns -1, so the message then shows an empty target instead of a
        // negative size reaching resize.
        target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return refused(path, "it is a symbolic link (to " + printableText(target) +
                                 "), and the program's own folders are never reached "
                                 "through one");
    }
    if (!S_ISDIR(info.st_mode)) return refused(path, "it is not a folder");
    // A folder that is really there but could not be opened (no permission, say) keeps the open's
    // error as the reason.
    return Error::fault("cannot open the folder " + printableText(path) + ": " +
                        systemText(openError));
}

}  // namespace

// The source is left holding -1, so its destructor closes nothing and the descriptor is closed
// exactly once.
Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        // The descriptor held before is closed before taking the other's; the self check keeps a
        // self-move from closing the one it keeps.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Error createFolders(const std::string& path) {
    if (path.empty()) return Error::fault("cannot create a folder with no name");
    // The search starts at index 1 so that a leading slash gives no empty first prefix: "/a/b"
    // makes "/a", then "/a/b" once find returns npos and substr takes the whole path.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        // EEXIST passes, for folders already there and for another maker racing this one; the
        // check below then refuses a file of that name.
        if (::mkdir(folder.c_str(), PrivateMode) != 0 && errno != EEXIST) {
            return Error::fault("cannot create the folder " + printableText(folder) + ": " +
                                systemText(errno));
        }
        struct stat info;
        // stat follows links, so a link to a folder is taken as a folder here.
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return Error::fault("cannot create the folder " + printableText(path) + ": " +
                                printableText(folder) + " is not a folder");
        }
        if (end == std::string::npos) return {};
    }
}

Result<Folder> openFolder(const std::string& path) {
    if (Error error = createFolders(path); !error.empty()) return error;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return Error::fault("cannot open the folder " + printableText(path) + ": " +
                            systemText(errno));
    }
    return Folder(fd, path);
}

Result<Folder> openPrivateFolder(const Folder& parent, std::string_view name) {
    const std::string path = parent.path() + "/" + std::string(name);
    // Only a single entry name is let through, so the folder is always a direct child of `parent`.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return refused(path, "it is no name of a folder of its own");
    const std::string entry(name);
    // `made` records whether this call created the folder, since only such a folder gets its mode
    // set below; an existing one is checked, never changed.
    const bool made = ::mkdirat(parent.fd(), entry.c_str(), PrivateMode) == 0;
    if (!made && errno != EEXIST) {
        return Error::fault("cannot create the folder " + printableText(path) + ": " +
                            systemText(errno));
    }
    const int fd =
        ::openat(parent.fd(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW makes a link fail the open, and whyNotAFolder turns that into a refusal naming
    // the link's target.
    if (fd < 0) return whyNotAFolder(parent, name, path, errno);
    // Wrapped at once so that every return below closes the descriptor.
    Folder folder(fd, path);
    // The umask may have taken bits from a folder just made; it is the program's to set.
    if (made && ::fchmod(fd, PrivateMode) != 0) {
        return Error::fault("cannot make the folder " + printableText(path) +
                            " private: " + systemText(errno));
    }
    struct stat info;
    // The checks run on the open descriptor, so whatever is renamed into the path meanwhile, the
    // folder checked is the one files are made in.
    if (::fstat(fd, &info) != 0) {
        return Error::fault("cannot open the folder " + printableText(path) + ": " +
                            systemText(errno));
    }
    const uid_t user = ::geteuid();
    // Any bit of 077 refuses it: a folder made as 0700 but later opened to group read, say 0740,
    // is refused.
    if (info.st_uid != user || (info.st_mode & GroupAndOthers) != 0) {
        return refused(path, "it belongs to " + ownerText(info.st_uid) + " with mode " +
                                 modeText(info.st_mode) +
                                 "; the program's own folders must belong to " + ownerText(user) +
                                 " and be closed to group and others");
    }
    return folder;
}

std::string modeText(mode_t mode) {
    char text[8];
    // Masked to the permission bits, the text is at most four octal digits plus its terminator,
    // within the eight bytes.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string ownerText(uid_t uid) {
    // sysconf returns -1 when it sets no size, so 16384 bytes are used instead.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd entry;
    struct passwd* found = nullptr;
    const std::string number = "uid " + std::to_string(uid);
    // A failed lookup, no entry, or a missing or empty name all fall back to the bare number.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || found->pw_name[0] == '\0') {
        return number;
    }
    return printableText(found->pw_name) + " (" + number + ")";
}

}  // namespace mixer::store
