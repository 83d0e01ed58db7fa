// What a screen that cannot run leaves, and what a fault leaves with a device: the reason on
// stderr, and the exit status to return.
#include "app/panic.hpp"

#include <unistd.h>

#include <string>
#include <string_view>

#include "app/exit_status.hpp"

namespace mixer {
namespace {

// write(2) directly: stderr may be unbuffered or closed; nothing is to be drawn.
void writeToStderr(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int reportScreenFailure(const Error& reason) {
    std::string text = "panic: ";
    text.append(reason.message());
    text += "\nmixer-settings: the terminal could not be used for a screen; exit status 2\n";
    writeToStderr(text);
    return ExitScreenFailed;
}

void reportFault(const Error& fault) {
    writeToStderr("mixer-settings: " + fault.message() + "\n");
}

}  // namespace mixer
