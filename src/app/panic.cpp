// What a screen that cannot run leaves: the reason on stderr, and the exit status to return.
#include "app/panic.hpp"

#include <unistd.h>

#include <string>

#include "app/exit_status.hpp"

namespace mixer {

int reportScreenFailure(const Error& reason) {
    std::string text = "panic: ";
    text.append(reason.message());
    text += "\nmixer-settings: the terminal could not be used for a screen; exit status 2\n";
    // write(2) directly: stderr may be unbuffered or closed; nothing is to be drawn.
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return ExitScreenFailed;
}

}  // namespace mixer
