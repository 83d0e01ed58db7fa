// The system's words for an errno value, from the reentrant call, so that work on several
// threads never shares a buffer.
#pragma once

#include <cstring>
#include <string>

namespace mixer {
namespace system_error_detail {

// strerror_r comes in two kinds: the GNU one returns the text, the POSIX one fills the buffer.
[[maybe_unused]] inline std::string fromStrerror(const char* text, const char*, int) {
    return text;
}
[[maybe_unused]] inline std::string fromStrerror(int failed, const char* buffer, int errnum) {
    return failed == 0 ? std::string(buffer) : "error " + std::to_string(errnum);
}

}  // namespace system_error_detail

// "No such file or directory" for ENOENT; safe on any thread.
inline std::string systemText(int errnum) {
    char buffer[256] = "";
    return system_error_detail::fromStrerror(::strerror_r(errnum, buffer, sizeof buffer), buffer,
                                             errnum);
}

}  // namespace mixer
