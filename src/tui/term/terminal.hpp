// The seam between a screen run and the terminal: the real tty implements it, tests use an
// in-memory one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "tui/draw/canvas.hpp"

namespace mixer::tui {

using Clock = std::chrono::steady_clock;

struct TerminalInput {
    enum class Kind { Bytes, Resize, Timeout, Closed, Signal };
    Kind kind = Kind::Timeout;
    std::string bytes;  // for Bytes
    Error error;        // for Closed: why the terminal can no longer be used
    int signal = 0;     // for Signal: SIGINT, SIGTERM or SIGHUP
};

// What a screen run may ask of its terminal beyond the take-over every run gets.
struct TakeOverOptions {
    // SIGINT, SIGTERM and SIGHUP, while at their default action, come back from wait() as a
    // Signal input instead of ending the process, so that the program can say what it must
    // before it ends by that signal; a terminal that hangs up then comes back as SIGHUP too.
    // A second one of them ends the process at once, as without this option.
    bool terminationAsInput = false;
    // Input that arrived before the take-over (keys typed while nothing was on the screen) is
    // dropped instead of being read as keys.
    bool dropEarlierInput = false;

    bool operator==(const TakeOverOptions&) const = default;
};

class Terminal {
public:
    virtual ~Terminal() = default;

    // Takes the terminal over: raw mode, cursor hidden, screen cleared, mouse reporting when
    // asked. Returns a fault saying why when the terminal cannot be opened or set up.
    virtual Error open(bool mouse) = 0;
    // Applies to the next open(); a terminal that has no such modes ignores it.
    virtual void setOptions(const TakeOverOptions& options) = 0;
    // After close(): the termination signal taken as input during the run, also one that came
    // while the run was ending for another reason and was never read; 0 when none.
    virtual int termination() const = 0;
    // Gives the terminal back: modes restored, screen blank, cursor at the top-left.
    virtual void close() = 0;

    virtual Size size() = 0;
    // Queues a frame; the terminal sends what changed since the last frame, at the latest
    // before it next waits. A canvas of a new size is painted in full on a cleared screen.
    virtual void present(const Canvas& frame) = 0;
    // Waits for input bytes, a size change or the timeout (none: wait as long as it takes).
    virtual TerminalInput wait(std::optional<std::chrono::milliseconds> timeout) = 0;
    // Assumes nothing about what the terminal shows (another process may have written on it):
    // the next frame clears the screen and paints everything.
    virtual void repaintAll() = 0;
    virtual Clock::time_point now() = 0;
};

// Opens a terminal for one screen run. A callable rather than a plain function, so a caller can
// hand a screen run a terminal of its own by capturing it.
using TerminalFactory = std::function<std::unique_ptr<Terminal>()>;

// The controlling terminal (/dev/tty).
std::unique_ptr<Terminal> openTty();

}  // namespace mixer::tui
