// Writes to the standard streams and other descriptors that are checked to the last byte: a
// stream that is full, closed or no longer read is a fault with its reason, never a quiet loss.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/error.hpp"

namespace mixer::store {

// Writes all of `bytes` to `fd`, through short writes, interruptions and a descriptor left
// non-blocking by another program; a fault "cannot write to NAME: REASON" when any of it fails
// (no room on the device, a reader that has gone, a closed stream).
Error writeAllTo(int fd, std::string_view bytes, std::string_view name);

// Flushes `stream` and reports whether everything written to it so far reached its descriptor,
// as writeAllTo's fault. A write that failed before the flush is reported too, in words only
// when the flush itself fails (the stream keeps no reason for an earlier one).
Error flushStream(std::FILE* stream, std::string_view name);

// Puts a descriptor that refuses every read and write on each of 0, 1 and 2 that is closed, so
// that no file the program opens later gets that number and receives what was meant for the
// stream; writes to it still fail as on a closed stream.
void holdClosedStandardStreams();

}  // namespace mixer::store
