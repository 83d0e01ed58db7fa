// The process's signals while a terminal is taken over: size changes and continues wake the
// event loop, fatal and stop signals give the terminal back before they take effect; and the
// same fatal path without a terminal, for what else the program must put back on its way out.
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "tui/term/sequences.hpp"

namespace mixer::tui {

// What taking the terminal over and giving it back take, prepared in advance so that a signal
// handler can replay either with write() and tcsetattr() alone.
struct TtyRestore {
    int fd = -1;
    termios saved{};         // the modes found on opening, put back when giving the terminal back
    termios raw{};           // the modes of a screen run, put back when continuing after a stop
    std::string resetBytes;  // the undo of every mode switched on, in reverse order
    std::string takeBytes;   // the modes switched on again after a stop: cursor hidden, mouse
    // Set once the first bytes of the take-over are on their way: a screen never drawn on is
    // not cleared when the terminal is given back, only its modes are put back.
    std::atomic<bool> screenTaken{false};
    // Modes the terminal turned out to have, switched on while the screen runs; each adds its
    // undo to the reset bytes, and the keyboard flags are pushed again after a stop.
    std::atomic<bool> keyboardPushed{false};
    std::atomic<bool> synchronized{false};

    void clear();
};

// The bytes that take the terminal over, piece by piece in the order they go out: the modes of
// the run, then the keyboard flags once the terminal is known to have them. The same for the
// first frame, which the tty appends them to, and for a continue, whose handler writes them.
template <class Sink>
void forEachTakeOverPart(const TtyRestore& terminal, Sink&& sink) {
    sink(std::string_view(terminal.takeBytes));
    if (terminal.keyboardPushed.load()) sink(sequences::PushKeyboardFlags);
}

// What the fatal path runs after giving the terminal back and before the signal's default action:
// what else the program changed outside itself and must put back on every way out (a serial
// port's latency timer). It must be async-signal-safe. None by default.
using FatalHook = void (*)() noexcept;
void setFatalHook(FatalHook hook);

// The fatal path while no terminal is taken over: while it lives, every signal of
// SignalBridge::fatalSignals() still at its default action runs the fatal hook, then ends the
// process by that default. A SignalBridge attached meanwhile takes these signals over as if they
// were at their default, and hands them back to this guard on release. One at a time.
class FatalSignalGuard {
public:
    FatalSignalGuard();
    ~FatalSignalGuard();
    FatalSignalGuard(const FatalSignalGuard&) = delete;
    FatalSignalGuard& operator=(const FatalSignalGuard&) = delete;

private:
    std::vector<int> taken_;  // the signals this guard's handler was put on
};

// Holds the process's signals for one taken-over terminal; only one can at a time.
//
// - SIGWINCH wakes the event loop through a pipe.
// - SIGTSTP from outside (Ctrl-Z is a plain key in raw mode) gives the terminal back, then stops
//   the process as the default action would; SIGCONT takes the terminal again and wakes the
//   loop for a full repaint.
// - Every signal whose default action ends the process (SIGTERM, SIGHUP, SIGINT, SIGABRT from
//   std::terminate, the crash signals, SIGUSR1, SIGPIPE, SIGALRM, SIGXCPU, the real-time
//   signals and the rest) gives the terminal back, runs the fatal hook, then ends the process
//   by the same signal, so the status a shell sees is unchanged.
//
// When attached with `terminationAsInput`, SIGINT, SIGTERM and SIGHUP are not acted on in the
// handler: the first one is noted and wakes the event loop, which asks termination(); a second
// one takes the fatal path above at once.
//
// A stop or fatal signal whose disposition is not the default is left alone: one ignored under
// nohup or in a background job stays ignored, one a sanitizer or debugger handles stays theirs.
class SignalBridge {
public:
    SignalBridge() = default;
    ~SignalBridge() { release(); }
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

    // Claims the signals for `terminal`, which must stay where it is until release(); `wakeFd`
    // is the write end of a non-blocking pipe. From here on the terminal counts as taken.
    // Fails when another terminal holds the signals.
    Error attach(const TtyRestore& terminal, int wakeFd, bool terminationAsInput = false);
    // Gives the terminal back unless a handler already has, and hands every signal whose handler
    // is still ours back to the disposition it had before attach(); one somebody else has
    // claimed since stays theirs. The terminal is given back at most once. With
    // `holdTermination`, or once a termination signal has been noted, SIGINT, SIGTERM and SIGHUP
    // are left blocked: the program is about to end by one of them and must not be cut short
    // before it has said what it must.
    void release(bool holdTermination = false);
    bool attached() const { return attached_; }
    // Whether the terminal is the screen's now: not while it is given back for a stop.
    bool taken() const { return state_.taken.load(); }
    // Whether the screen may write to the terminal now: taken, and this process group in the
    // terminal's foreground (a job continued by the shell's bg is not, until a later fg).
    bool owns() const;
    // The first termination signal noted since attach(), 0 when none; after release() the one
    // noted until then.
    int termination() const { return state_.termination.load(); }
    // Whether `signal` (SIGINT, SIGTERM or SIGHUP) comes to the event loop rather than ending
    // the process: attached so, and the signal was at its default action.
    bool delivers(int signal) const;

    // Every signal whose default action ends the process, crash signals and real-time signals
    // included: the ones attach() takes when they are at their default.
    static std::vector<int> fatalSignals();

    // Shared with the handlers: written before they can see it, then only through the flag.
    struct State {
        const TtyRestore* terminal = nullptr;
        int wakeFd = -1;
        bool terminationAsInput = false;
        std::atomic<bool> taken{false};
        std::atomic<int> termination{0};
    };

private:
    State state_;
    bool attached_ = false;
    void take(int signal, void (*handler)(int), bool onlyFromDefault);

    // Each signal taken, its disposition before, and the handler put in its place.
    std::vector<std::tuple<int, struct sigaction, void (*)(int)>> previous_;
};

}  // namespace mixer::tui
