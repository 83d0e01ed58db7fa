// Files written so that a reader finds the old content or the new, never a mix or nothing, and
// folders made private; the POSIX calls of a save behind a seam that tests can make fail.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mixer::store {

// The calls of a save that can fail after the temporary file exists, replaceable one by one so
// that a test can make any of them fail; the defaults are the system's.
struct FileCalls {
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write =
        [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
    std::function<int(int fd)> fsync = [](int fd) { return ::fsync(fd); };
    std::function<int(const char* from, const char* to)> rename =
        [](const char* from, const char* to) { return ::rename(from, to); };
    std::function<int(const char* from, const char* to)> link =
        [](const char* from, const char* to) { return ::link(from, to); };
};

// Writes `bytes` to `path`. A regular file (new, or existing: it keeps its mode) is written as a
// temporary file in the same folder, flushed to disk, renamed over the target, and the folder is
// flushed; whatever fails, an existing file is left as it was and no temporary file remains. A
// symbolic link is followed, so that its target is replaced and the link stays. A path that is
// no regular file (a pipe, a terminal, /dev/stdout) is written in place. Faults name `path` as
// given and the reason in words.
Error writeFileAtomically(const std::string& path, std::string_view bytes,
                          const FileCalls& calls = {});

// Saves `bytes` as a new file in `folder` (made first, as createFolders does) under `name`, or,
// when that is taken, "NAME-2.EXT", "NAME-3.EXT"...; never over an existing file. Returns the
// path written ("FOLDER/NAME").
Result<std::string> writeNewFile(const std::string& folder, std::string_view name,
                                 std::string_view bytes, const FileCalls& calls = {});

// Makes `path` and each missing folder above it with mode 0700; folders that exist are left as
// they are.
Error createFolders(const std::string& path);

// The whole content of the file at `path`, refused beyond `limit` bytes (a settings file is a
// few kilobytes; the limit keeps a mistaken /dev/zero from filling memory).
inline constexpr std::size_t ReadLimit = 1 << 20;
Result<std::string> readFile(const std::string& path, std::size_t limit = ReadLimit);

// Whether nothing at all, not even a dangling symbolic link, is called `path`: a file that can
// still be created there.
bool isMissing(const std::string& path);

}  // namespace mixer::store
