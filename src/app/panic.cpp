// The end of the program when a screen cannot run: the reason on stderr, status 2.
#include "app/panic.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace mixer {

[[noreturn]] void panic(std::string_view error) {
    std::string text = "panic: ";
    text.append(error);
    text += "\nmixer-settings: the terminal could not be used for a screen; exit status 2\n";
    // write(2) directly: stderr may be unbuffered or closed; nothing is to be drawn.
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::_Exit(ExitScreenFailed);
}

}  // namespace mixer
