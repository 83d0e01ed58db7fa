// Signal handlers for a taken-over terminal. Everything a handler does is async-signal-safe:
// write, poll, tcflush, tcsetattr, sigaction, sigprocmask, raise, and lock-free atomics.
#include "tui/term/signal_bridge.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "tui/term/sequences.hpp"

namespace mixer::tui {
namespace {

// Signals that wake the event loop; their handlers are installed whatever was there before.
constexpr int WakeSignals[] = {SIGWINCH, SIGCONT};
// Signals whose default action ends the process (terminate or dump core), the real-time ones
// apart: SIGKILL alone cannot be caught. The crash signals only matter without a sanitizer,
// which installs its own handlers for them.
constexpr int FixedFatalSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};

// The signals a user, a shell or a service manager sends to end a program.
constexpr int TerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool isTermination(int signal) {
    for (int s : TerminationSignals) {
        if (s == signal) return true;
    }
    return false;
}

// A stuck terminal must not keep a dying process alive: the bytes giving it back wait for room
// this many times this long (milliseconds), then give up.
constexpr int WriteWaits = 20;
constexpr int WriteWaitMs = 100;

// The one global: the terminal whose signals are held. The bridge that owns it clears it.
std::atomic<SignalBridge::State*> active{nullptr};
static_assert(std::atomic<SignalBridge::State*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
// What the program puts back besides the terminal; set once, read by the fatal handler.
std::atomic<FatalHook> fatalHook{nullptr};
static_assert(std::atomic<FatalHook>::is_always_lock_free);

void writeWithin(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    int waits = 0;
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n > 0) {
            data += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < WriteWaits) {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, WriteWaitMs);
            continue;
        }
        return;  // hung up, or no room for too long: nothing more can be done
    }
}

// The modes found during the run are undone first: a frame cut short by the signal ends its
// synchronized update, and the keyboard flags pushed are popped.
void giveBackNow(const TtyRestore& t) {
    if (t.screenTaken.load()) {
        if (t.synchronized.load()) writeWithin(t.fd, sequences::EndSynchronizedUpdate);
        if (t.keyboardPushed.load()) writeWithin(t.fd, sequences::PopKeyboardFlags);
        writeWithin(t.fd, t.resetBytes);
    }
    // Input still queued (a late mouse report, say) must not reach the shell.
    ::tcflush(t.fd, TCIFLUSH);
    ::tcsetattr(t.fd, TCSANOW, &t.saved);
}

void takeAgainNow(const TtyRestore& t) {
    ::tcsetattr(t.fd, TCSANOW, &t.raw);
    if (!t.screenTaken.load()) return;  // the take-over goes out with the next frame anyway
    forEachTakeOverPart(t, [&t](std::string_view part) { writeWithin(t.fd, part); });
}

void wake(int fd) {
    char byte = 0;
    // The pipe is non-blocking: when it is full, a wake-up is pending anyway.
    if (::write(fd, &byte, 1) < 0) {
    }
}

// Every handler blocks all the others, so they never interleave; SIGTTOU too, so that a
// process in the background can still put the terminal's modes back.
// Called in handlers too: it allocates nothing.
sigset_t handlerMask() {
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : WakeSignals) sigaddset(&mask, s);
    for (int s : FixedFatalSignals) sigaddset(&mask, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&mask, s);
    sigaddset(&mask, SIGTSTP);
    sigaddset(&mask, SIGTTOU);
    return mask;
}

// Puts `handler` in place and returns the disposition it replaced, in one call.
bool install(int signal, void (*handler)(int), struct sigaction* before = nullptr) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handlerMask();
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal, &action, before) == 0;
}

// Lets `signal` take its default action now: the process ends or stops inside this call.
void actByDefault(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
}

void onWake(int) {
    int savedErrno = errno;
    if (SignalBridge::State* s = active.load()) wake(s->wakeFd);
    errno = savedErrno;
}

// The guard's handler as much as the bridge's: with no terminal attached only the hook runs.
void onFatal(int signal) {
    SignalBridge::State* s = active.load();
    if (s && s->taken.exchange(false)) giveBackNow(*s->terminal);
    if (const FatalHook hook = fatalHook.load()) hook();
    actByDefault(signal);
}

// The first termination signal is left to the event loop; any after it ends the process now,
// for whoever sends a second one wants no more waiting.
void onTermination(int signal) {
    int savedErrno = errno;
    SignalBridge::State* s = active.load();
    int none = 0;
    if (s && s->termination.compare_exchange_strong(none, signal)) {
        wake(s->wakeFd);
        errno = savedErrno;
        return;
    }
    onFatal(signal);
}

void onContinue(int);

void onStop(int signal) {
    int savedErrno = errno;
    SignalBridge::State* s = active.load();
    if (s && s->taken.exchange(false)) giveBackNow(*s->terminal);
    actByDefault(signal);
    if (s && active.load() == s) {
        install(signal, onStop);
        // Continued: SIGCONT waits for this handler to end, and its handler takes the terminal
        // again. A process group with no shell to continue it is not stopped at all; then
        // nothing is pending, and the terminal is taken again here.
        sigset_t pending;
        if (sigpending(&pending) == 0 && !sigismember(&pending, SIGCONT)) onContinue(SIGCONT);
    }
    errno = savedErrno;
}

// Continued by the shell's bg: the terminal belongs to the shell until a later fg.
bool inBackground(int fd) {
    pid_t foreground = ::tcgetpgrp(fd);
    return foreground > 0 && foreground != ::getpgrp();
}

void onContinue(int) {
    int savedErrno = errno;
    SignalBridge::State* s = active.load();
    if (s && !inBackground(s->terminal->fd)) {
        // Given back for a stop or not, whoever had the terminal meanwhile may have changed its
        // modes and its screen: take both again, and have the loop paint everything.
        s->taken.store(true);
        takeAgainNow(*s->terminal);
        wake(s->wakeFd);
    }
    errno = savedErrno;
}

bool isHandler(const struct sigaction& action, void (*handler)(int)) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == handler;
}

// A guard's handler stands in for the default action: it ends the process the same way.
bool atDefault(const struct sigaction& action) {
    return isHandler(action, SIG_DFL) || isHandler(action, onFatal);
}

}  // namespace

void setFatalHook(FatalHook hook) {
    fatalHook.store(hook);
}

FatalSignalGuard::FatalSignalGuard() {
    // As in attach(): a signal that comes while its old disposition is read meets that one.
    sigset_t mask = handlerMask(), unblocked;
    ::sigprocmask(SIG_BLOCK, &mask, &unblocked);
    for (int signal : SignalBridge::fatalSignals()) {
        struct sigaction before {};
        if (!install(signal, onFatal, &before)) continue;
        if (!isHandler(before, SIG_DFL)) {
            ::sigaction(signal, &before, nullptr);  // ignored, or somebody else's: left alone
            continue;
        }
        taken_.push_back(signal);
    }
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
}

FatalSignalGuard::~FatalSignalGuard() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal : taken_) {
        struct sigaction current {};
        if (::sigaction(signal, &byDefault, &current) != 0) continue;
        if (!isHandler(current, onFatal)) ::sigaction(signal, &current, nullptr);
    }
}

void TtyRestore::clear() {
    fd = -1;
    saved = termios{};
    raw = termios{};
    resetBytes.clear();
    takeBytes.clear();
    screenTaken.store(false);
    keyboardPushed.store(false);
    synchronized.store(false);
}

std::vector<int> SignalBridge::fatalSignals() {
    std::vector<int> signals(std::begin(FixedFatalSignals), std::end(FixedFatalSignals));
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
    return signals;
}

Error SignalBridge::attach(const TtyRestore& terminal, int wakeFd, bool terminationAsInput) {
    if (attached_) return Error::fault("signals: this terminal holds them already");
    state_.terminal = &terminal;
    state_.wakeFd = wakeFd;
    state_.terminationAsInput = terminationAsInput;
    state_.termination.store(0);
    state_.taken.store(true);
    State* none = nullptr;
    if (!active.compare_exchange_strong(none, &state_)) {
        state_.taken.store(false);
        return Error::fault("signals: another terminal is open");
    }
    attached_ = true;

    // Each handler goes in with one call that also reads what it replaces, and the rare
    // disposition that was not the default is put back at once. Blocked meanwhile, a signal
    // that comes in between meets the disposition it would have met.
    sigset_t mask = handlerMask(), before;
    ::sigprocmask(SIG_BLOCK, &mask, &before);
    previous_.reserve(std::size(WakeSignals) + 1 + std::size(FixedFatalSignals) +
                      static_cast<std::size_t>(SIGRTMAX - SIGRTMIN + 1));
    take(SIGWINCH, onWake, false);
    take(SIGCONT, onContinue, false);
    take(SIGTSTP, onStop, true);
    for (int signal : fatalSignals()) {
        take(signal, terminationAsInput && isTermination(signal) ? onTermination : onFatal, true);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return Error{};
}

void SignalBridge::take(int signal, void (*handler)(int), bool onlyFromDefault) {
    struct sigaction before {};
    if (!install(signal, handler, &before)) return;
    if (onlyFromDefault && !atDefault(before)) {
        ::sigaction(signal, &before, nullptr);
        return;
    }
    previous_.emplace_back(signal, before, handler);
}

bool SignalBridge::owns() const {
    return state_.taken.load() && state_.terminal && !inBackground(state_.terminal->fd);
}

bool SignalBridge::delivers(int signal) const {
    for (const auto& [which, before, ours] : previous_) {
        if (which == signal) return ours == onTermination;
    }
    return false;
}

void SignalBridge::release(bool holdTermination) {
    if (!attached_) return;
    // No handler may run between giving the terminal back and handing the signals back: one
    // that arrives meanwhile acts once the old dispositions are in place.
    sigset_t mask = handlerMask(), before;
    ::sigprocmask(SIG_BLOCK, &mask, &before);
    if (state_.taken.exchange(false)) giveBackNow(*state_.terminal);
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
        const auto& [signal, before, ours] = *it;
        // Handed back and read in one call; one somebody else claimed since is theirs again.
        struct sigaction current {};
        if (::sigaction(signal, &before, &current) != 0) continue;
        if (!isHandler(current, ours)) ::sigaction(signal, &current, nullptr);
    }
    previous_.clear();
    active.store(nullptr);
    attached_ = false;
    // Read with every handler blocked: none can note one after this.
    if (holdTermination || state_.termination.load() != 0) {
        for (int s : TerminationSignals) sigaddset(&before, s);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace mixer::tui
