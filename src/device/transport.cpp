// The system's words for an errno value, from the reentrant call, so that links on several
// threads never share a buffer.
#include "device/transport.hpp"

#include <cstring>
#include <string>

namespace mixer::device {
namespace {

// strerror_r comes in two kinds: the GNU one returns the text, the POSIX one fills the buffer.
[[maybe_unused]] std::string fromStrerror(const char* text, const char*, int) {
    return text;
}
[[maybe_unused]] std::string fromStrerror(int failed, const char* buffer, int errnum) {
    return failed == 0 ? std::string(buffer) : "error " + std::to_string(errnum);
}

}  // namespace

std::string systemErrorText(int errnum) {
    char buffer[256] = "";
    return fromStrerror(::strerror_r(errnum, buffer, sizeof buffer), buffer, errnum);
}

}  // namespace mixer::device
