// The program's lines on stdout and stderr, each write checked and flushed, and SIGPIPE ignored
// while a stream that may be gone is written.
#include "app/console/console.hpp"

#include <signal.h>

#include "app/console/exit_status.hpp"
#include "store/output_stream.hpp"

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

std::string streamName(std::FILE* stream) {
    if (stream == stdout) return "stdout";
    if (stream == stderr) return "stderr";
    return "the output";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::vector<std::string> faultLines(const Error& fault) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(fault.message()))
        lines.push_back(std::string(FaultPrefix) + line);
    return lines;
}

std::vector<std::string> commentedLines(const std::vector<std::string>& lines) {
    std::vector<std::string> commented;
    for (const std::string& line : lines) commented.push_back(std::string(CommentPrefix) + line);
    return commented;
}

Error writeText(std::FILE* stream, std::string_view text, bool keepGoing) {
    const QuietPipe quiet(keepGoing);
    const std::string name = streamName(stream);
    // What the stream holds goes first; then the text straight to its descriptor, so that a
    // failure carries the reason of this very write. A stream with no descriptor (a test's
    // memory stream) is written through stdio.
    Error failed = store::flushStream(stream, name);
    const int fd = ::fileno(stream);
    if (failed.empty() && fd >= 0) {
        failed = store::writeAllTo(fd, text, name);
    } else if (failed.empty()) {
        std::fwrite(text.data(), 1, text.size(), stream);
        failed = store::flushStream(stream, name);
    }
    if (!failed.empty()) std::clearerr(stream);
    return failed;
}

Error writeLines(std::FILE* stream, const std::vector<std::string>& lines, bool keepGoing) {
    return writeText(stream, joined(lines), keepGoing);
}

void printLines(const std::vector<std::string>& lines, StderrStyle style) {
    (void)writeLines(stderr, lines, style.keepGoing);
}

Error printLinesToStdout(const std::vector<std::string>& lines) {
    return writeLines(stdout, lines, true);
}

void reportFault(const Error& fault, StderrStyle style) {
    const std::vector<std::string> lines = splitLines(std::string(FaultPrefix) + fault.message());
    printLines(style.commented ? commentedLines(lines) : lines, style);
}

int reportScreenFailure(const Error& reason, StderrStyle style) {
    std::vector<std::string> lines = splitLines("panic: " + reason.message());
    lines.push_back(std::string(FaultPrefix) +
                    "the terminal could not be used for a screen; exit status 2");
    printLines(style.commented ? commentedLines(lines) : lines, style);
    return ExitScreenFailed;
}

void reportUsage(std::string_view problem) {
    printLines({std::string(FaultPrefix) + std::string(problem), "Try 'mixer-settings --help'."},
               {});
}

}  // namespace mixer
