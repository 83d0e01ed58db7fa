// Folders held open by descriptor, so that a file is made in the very folder that was checked
// whatever is renamed or linked in its place later; and the rule for the program's own folders.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace mixer::store {

// An open folder: its descriptor, closed with it, and its path for messages only (files are
// made through the descriptor, never through the path).
class Folder {
public:
    Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Makes `path` and each missing folder above it with mode 0700; folders that exist are left as
// they are.
Error createFolders(const std::string& path);

// A folder the user chose (--backup-dir, a base folder): made with each missing folder above it
// as createFolders does, links followed, used as found.
Result<Folder> openFolder(const std::string& path);

// The program's own folder `name` inside `parent`: made with mode 0700 when missing, opened
// without following a symbolic link, and refused unless it belongs to the user running the
// program and is closed to group and others. The fault names the folder, its owner and its mode.
Result<Folder> openPrivateFolder(const Folder& parent, std::string_view name);

// "0700": the permission bits of `mode` as chmod takes them.
std::string modeText(mode_t mode);

// "ann (uid 1000)", or "uid 1000" when the password database knows no name for it.
std::string ownerText(uid_t uid);

}  // namespace mixer::store
