// Runs a program in a pseudo-terminal shown by an emulated terminal, for end-to-end tests; also
// runs a program with no controlling terminal at all.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <termios.h>

#include "support/screen_picture.hpp"
#include "support/virtual_terminal.hpp"

namespace mixer::test {

using Timeout = std::chrono::milliseconds;

// How a child process ended.
struct ExitStatus {
    enum class Kind { Exited, Signalled };
    Kind kind = Kind::Exited;
    int value = 0;  // the exit code, or the signal number

    static ExitStatus exited(int code) { return {Kind::Exited, code}; }
    static ExitStatus signalled(int signal) { return {Kind::Signalled, signal}; }
    bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// TERM=xterm-256color and COLORTERM=truecolor, UTF-8 locale, and from this process PATH and
// the sanitizer settings, so a sanitizer report in the child keeps its own exit status.
std::vector<std::string> defaultEnvironment();

struct PtyOptions {
    int width = 80;
    int height = 25;
    std::vector<std::string> environment = defaultEnvironment();  // NAME=value
    // The pseudo-terminal is always the controlling terminal (/dev/tty); when false the
    // standard streams are not it: stdin reads /dev/null, stdout and stderr go to
    // `streamOutput()`.
    bool stdStreamsOnTerminal = true;
    // With the standard streams off the terminal: their pipe starts full and is not read, so that
    // the program's first line blocks in write(2), as on a stopped pager, until the session ends.
    bool streamsStalled = false;
    // How the emulated terminal answers the program's queries.
    TerminalModel model{};
};

// A program running in a pseudo-terminal whose output feeds a VirtualTerminal of the same size.
// Every wait is bounded by its timeout; the program is killed when the session ends.
class PtySession {
public:
    // Starts `argv` (argv[0] is the program's path); check `started()`.
    explicit PtySession(const std::vector<std::string>& argv, PtyOptions options = {});
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    bool started() const { return pid_ > 0; }
    // When the session was begun, just before the program's fork: where a start is timed from.
    std::chrono::steady_clock::time_point startedAt() const { return startedAt_; }
    // The program's process id, for signals sent from outside.
    pid_t pid() const { return pid_; }
    // Why the program could not be started.
    const std::string& error() const { return error_; }

    // Types bytes at the terminal. Returns false if the program's side is gone.
    bool send(std::string_view bytes);
    // A left (0), middle (1) or right (2) click at cell (x, y), pressed and released, as SGR
    // mouse reports.
    bool click(int x, int y, int button = 0);
    // Pastes `text` as a terminal does: between the bracketed-paste markers while the program
    // has that mode on, as plain typing otherwise.
    bool paste(std::string_view text);
    // Changes the window size; the program gets SIGWINCH.
    void resize(int width, int height);
    // Puts bytes on the emulated screen as if the program had written them; for instance to
    // spoil the screen and see that the program repaints it in full.
    void feedTerminal(std::string_view bytes) { terminal_.feed(bytes); }

    // Reads the program's output until `done` holds for the screen, the program's side closes,
    // or the timeout passes; returns whether `done` held.
    bool waitFor(const std::function<bool(const ScreenPicture&)>& done, Timeout timeout);
    // Waits until the screen looks like `expected`; on a timeout the result shows how the last
    // screen differs.
    ::testing::AssertionResult waitForPicture(const ScreenPicture& expected, Timeout timeout);
    // Waits for the program to end, reading its output meanwhile and then what is left of it.
    // None if it is still running after the timeout.
    std::optional<ExitStatus> waitExit(Timeout timeout);

    // The screen as the output read so far left it.
    ScreenPicture picture() const { return terminal_.picture(); }
    const VirtualTerminal& terminal() const { return terminal_; }
    // Every byte the program has written to the terminal so far.
    const std::string& output() const { return output_; }
    std::size_t bytesWritten() const { return output_.size(); }
    // The standard streams' output when they are not the terminal.
    const std::string& streamOutput() const { return streamOutput_; }
    // The terminal's modes (raw or not) now and as they were before the program started.
    std::optional<termios> terminalModes() const;
    const termios& initialModes() const { return initialModes_; }

private:
    std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
    // Reads what is there, waiting up to `timeout` for something to arrive. Returns false
    // when there is nothing left to wait for.
    bool pump(Timeout timeout);
    void readMaster();
    void readStreams();
    bool reap(bool block);

    VirtualTerminal terminal_;
    std::string error_;
    pid_t pid_ = -1;
    int master_ = -1;
    // Held open until the program has ended, so the terminal does not read as closed while
    // the program has no descriptor of it open.
    int slave_ = -1;
    int streams_ = -1;         // read end of the stdout/stderr pipe when they are not the terminal
    int pidFd_ = -1;           // readable once the child has ended
    bool masterDone_ = false;  // the program's side of the terminal is closed, all output read
    bool stalled_ = false;     // the stream pipe is left unread
    std::optional<ExitStatus> status_;
    std::string output_;
    std::string streamOutput_;
    termios initialModes_{};
};

// A run of a program with no controlling terminal: it is a session leader of its own, stdin is
// an empty pipe, stdout and stderr are pipes; or, with `stdoutTo`, stdout is the file of that
// path opened for writing ("/dev/full"), or closed when the path is empty.
struct DetachedRun {
    std::optional<ExitStatus> status;  // none if it had to be killed after the timeout
    std::string out;
    std::string err;
    std::string error;  // why it could not be started
};
DetachedRun runDetached(const std::vector<std::string>& argv, Timeout timeout,
                        const std::vector<std::string>& environment = defaultEnvironment(),
                        const std::optional<std::string>& stdoutTo = std::nullopt);

}  // namespace mixer::test
