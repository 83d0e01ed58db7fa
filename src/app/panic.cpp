// What a screen that cannot run leaves, and what a fault leaves with a device: the reason on
// stderr, and the exit status to return; lines written so that a lost stderr stops nothing.
#include "app/panic.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/exit_status.hpp"

namespace mixer {
namespace {

// SIGPIPE ignored while it lives, the disposition before put back after: a write to a pipe with
// no reader then fails with EPIPE instead of ending the program.
class QuietPipe {
public:
    explicit QuietPipe(bool on) : on_(on) {
        if (!on_) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &before_);
    }
    ~QuietPipe() {
        if (on_) ::sigaction(SIGPIPE, &before_, nullptr);
    }
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

private:
    bool on_;
    struct sigaction before_ {};
};

// write(2) directly: stderr may be unbuffered or closed; nothing is to be drawn.
void writeAll(int fd, std::string_view text, bool keepGoing) {
    const QuietPipe quiet(keepGoing);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

std::string commentedText(std::string_view text, bool commented) {
    if (!commented) return std::string(text);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        out += "# ";
        out += text.substr(at, next - at);
        at = next;
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

void writeToStderr(std::string_view text, StderrStyle style) {
    writeAll(STDERR_FILENO, commentedText(text, style.commented), style.keepGoing);
}

void writeLines(const std::vector<std::string>& lines, StderrStyle style) {
    writeAll(STDERR_FILENO, joined(lines), style.keepGoing);
}

void writeLinesToStdout(const std::vector<std::string>& lines) {
    writeAll(STDOUT_FILENO, joined(lines), true);
}

int reportScreenFailure(const Error& reason, StderrStyle style) {
    std::string text = "panic: ";
    text.append(reason.message());
    text += "\nmixer-settings: the terminal could not be used for a screen; exit status 2\n";
    writeToStderr(text, style);
    return ExitScreenFailed;
}

void reportFault(const Error& fault, StderrStyle style) {
    writeToStderr("mixer-settings: " + fault.message() + "\n", style);
}

}  // namespace mixer
