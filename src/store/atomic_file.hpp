// Files written so that a reader finds the old content or the new, never a mix or nothing, and
// new files that never replace one; the POSIX calls of a save behind a seam tests can make fail.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>  // renameat
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "store/folder.hpp"

namespace mixer::store {

// The calls of a save that can fail after the temporary file exists, replaceable one by one so
// that a test can make any of them fail; the defaults are the system's. Names are relative to
// the folder descriptors given.
struct FileCalls {
    using AtCall =
        std::function<int(int fromFolder, const char* from, int toFolder, const char* to)>;
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write =
        [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
    std::function<int(int fd)> fsync = [](int fd) { return ::fsync(fd); };
    AtCall renameAt = [](int fromFolder, const char* from, int toFolder, const char* to) {
        return ::renameat(fromFolder, from, toFolder, to);
    };
    AtCall linkAt = [](int fromFolder, const char* from, int toFolder, const char* to) {
        return ::linkat(fromFolder, from, toFolder, to, 0);
    };
};

// Writes `bytes` to `path`. A regular file (new, or existing: it keeps its mode) is written as a
// temporary file in the same folder, flushed to disk, renamed over the target, and the folder is
// flushed; whatever fails, an existing file is left as it was and no temporary file remains. A
// symbolic link is followed, so that its target is replaced and the link stays. A path that is
// no regular file (a pipe, a terminal, /dev/stdout) is written in place; a named pipe that no
// program reads is a fault at once, never a wait. Faults name `path` as given, printable, and
// the reason in words.
Error writeFileAtomically(const std::string& path, std::string_view bytes,
                          const FileCalls& calls = {});

// Saves `bytes` as a new file (mode 0600) in `folder` under `name`, or, when that is taken,
// "NAME-2.EXT", "NAME-3.EXT"...; never over an existing file. Made and named through the
// folder's descriptor only. Returns the path written ("FOLDER/NAME").
Result<std::string> writeNewFileIn(const Folder& folder, std::string_view name,
                                   std::string_view bytes, const FileCalls& calls = {});

// Replaces `name` in `folder` (or makes it, mode 0600) as writeFileAtomically does, through the
// folder's descriptor only: a link of that name is replaced, never followed.
Error replaceFileIn(const Folder& folder, std::string_view name, std::string_view bytes,
                    const FileCalls& calls = {});

// writeNewFileIn in the folder at `folder`, made first as createFolders does and used as found.
Result<std::string> writeNewFile(const std::string& folder, std::string_view name,
                                 std::string_view bytes, const FileCalls& calls = {});

// The whole content of the file at `path`, refused beyond `limit` bytes (a settings file is a
// few kilobytes; the limit keeps a mistaken /dev/zero from filling memory).
inline constexpr std::size_t ReadLimit = 1 << 20;
Result<std::string> readFile(const std::string& path, std::size_t limit = ReadLimit);

// Whether nothing at all, not even a dangling symbolic link, is called `path`: a file that can
// still be created there.
bool isMissing(const std::string& path);

}  // namespace mixer::store
