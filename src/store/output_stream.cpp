// Checked writes to descriptors and stdio streams, and the closed standard streams kept closed.
#include "store/output_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/system_error.hpp"

namespace mixer::store {

namespace {

constexpr int StandardStreams = 3;

// The reason in a technician's words where the system's are a programmer's.
std::string streamReason(int error) {
    switch (error) {
        case EBADF:
            return "it is closed";
        case EPIPE:
            return "the program reading it has stopped";
        default:
            return systemText(error);
    }
}

Error cannotWrite(std::string_view name, const std::string& why) {
    return Error::fault("cannot write to " + std::string(name) + ": " + why);
}

// Waits until `fd` takes more bytes, for a descriptor another program made non-blocking.
bool waitWritable(int fd) {
    struct pollfd ready = {fd, POLLOUT, 0};
    for (;;) {
        const int got = ::poll(&ready, 1, -1);
        if (got > 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

}  // namespace

Error writeAllTo(int fd, std::string_view bytes, std::string_view name) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(fd)) continue;
            return cannotWrite(name, streamReason(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Error flushStream(std::FILE* stream, std::string_view name) {
    errno = 0;
    if (std::fflush(stream) != 0) return cannotWrite(name, streamReason(errno));
    if (std::ferror(stream)) return cannotWrite(name, "an earlier write to it failed");
    return {};
}

void holdClosedStandardStreams() {
    for (int fd = 0; fd < StandardStreams; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // O_PATH: a descriptor for which every read and write fails with EBADF, as a closed one.
        const int held = ::open("/dev/null", O_PATH);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

}  // namespace mixer::store
