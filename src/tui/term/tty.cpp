// The controlling terminal: raw mode, screen and mouse modes, size changes and continues through
// a self-pipe, and every mode given back on close or by the signal handlers.
#include "tui/term/tty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "tui/term/sequences.hpp"

namespace mixer::tui {

namespace {

constexpr std::size_t ReadChunk = 4096;

using sequences::SynchronizedMode;

Error errorText(const std::string& call, int error) {
    return Error::fault(call + ": " + std::error_code(error, std::generic_category()).message());
}

// The same settings as cfmakeraw: bytes pass untouched both ways, Ctrl-C, Ctrl-Z and Ctrl-S
// included.
termios rawMode(termios t) {
    t.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// "en_US.UTF-8", "C.utf8", "de_DE.UTF-8@euro": a name whose codeset part says UTF-8.
bool namesUtf8(std::string_view locale) {
    const auto dot = locale.find('.');
    if (dot == std::string_view::npos) return false;
    std::string codeset;
    for (const char c : locale.substr(dot + 1)) {
        if (c == '@') break;
        if (c != '-' && c != '_') codeset += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return codeset == "utf8";
}

}  // namespace

TextEncoding encodingForCodeset(std::string_view codeset) {
    const bool utf8 = codeset == "UTF-8" || codeset == "utf8";
    const bool ascii = codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII";
    return utf8 || ascii || codeset.empty() ? TextEncoding::Utf8 : TextEncoding::AsciiLineDrawing;
}

TerminalProfile profileFromEnvironment() {
    TerminalProfile profile;
    const char* term = std::getenv("TERM");
    profile.type = term ? term : "";
    profile.color = colorModeFromEnvironment(term, std::getenv("COLORTERM"));
    // The locale's name decides where it can, without loading it (a quarter of a millisecond
    // at every start): the one in force is the first set of LC_ALL, LC_CTYPE and LANG.
    std::string_view name;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            name = value;
            break;
        }
    }
    if (name.empty() || name == "C" || name == "POSIX" || namesUtf8(name)) return profile;
    // The character type alone, and put back as it was: number text stays the same whatever
    // the locale.
    const char* current = setlocale(LC_CTYPE, nullptr);
    const std::string before = current ? current : "C";
    if (setlocale(LC_CTYPE, "")) {
        profile.encoding = encodingForCodeset(nl_langinfo(CODESET));
        setlocale(LC_CTYPE, before.c_str());
    }
    return profile;
}

void ReplyWatch::scan(std::string_view bytes, std::vector<Reply>& out) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x1b) {
            state_ = State::Escape;
            continue;
        }
        switch (state_) {
            case State::Ground:
                break;
            case State::Escape:
                state_ = byte == '[' ? State::Csi : State::Ground;
                break;
            case State::Csi:
                state_ = State::Ground;
                if (byte == '?') {
                    state_ = State::Private;
                    params_[0] = params_[1] = 0;
                    count_ = 0;
                    dollar_ = false;
                }
                break;
            case State::Private:
                if (byte >= '0' && byte <= '9' && !dollar_) {
                    if (count_ == 0) count_ = 1;
                    if (count_ <= 2) {
                        int& p = params_[count_ - 1];
                        p = std::min(p * 10 + (byte - '0'), 1 << 20);
                    }
                } else if (byte == ';' && !dollar_) {
                    count_ = std::min(std::max(count_, 1) + 1, 3);
                } else if (byte == '$' && !dollar_) {
                    dollar_ = true;
                } else {
                    state_ = State::Ground;
                    if (byte >= 0x40 && byte < 0x7f) finish(byte, out);
                }
                break;
        }
    }
}

void ReplyWatch::finish(unsigned char final, std::vector<Reply>& out) {
    if (final == 'u' && !dollar_) out.push_back(Reply::KeyboardFlags);
    if (final == 'c' && !dollar_) out.push_back(Reply::DeviceAttributes);
    if (final == 'y' && dollar_ && count_ == 2 && params_[0] == SynchronizedMode) {
        const bool known = params_[1] == 1 || params_[1] == 2;  // set or reset
        out.push_back(known ? Reply::SynchronizedOutput : Reply::NoSynchronizedOutput);
    }
}

Tty::Tty(std::string path, ColorMode mode) : Tty(std::move(path), TerminalProfile{{}, mode, {}}) {}

Tty::Tty(std::string path, TerminalProfile profile, std::shared_ptr<TerminalAnswers> answers)
    : path_(std::move(path)),
      profile_(std::move(profile)),
      answers_(answers ? std::move(answers) : std::make_shared<TerminalAnswers>()),
      renderer_(profile_.color, profile_.encoding) {}

Tty::~Tty() {
    close();
}

Error Tty::open(bool mouse) {
    if (opened_) return Error::fault("terminal already open");
    if (!profile_.addressable()) {
        return Error::fault("the terminal type \"" + profile_.type +
                            "\" cannot move the cursor, so no screen can be shown on it");
    }
    closedError_ = Error{};
    lastTermination_ = 0;
    auto fail = [this](Error error) {
        release();
        return error;
    };
    auto failedCall = [&fail](const std::string& call) { return fail(errorText(call, errno)); };

    // Non-blocking, so that a stuck terminal cannot hold up a signal handler giving it back;
    // the writes of the event loop wait for room themselves.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return failedCall("open " + path_);
    if (tcgetattr(fd_, &restore_.saved) != 0) return failedCall("tcgetattr");
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return failedCall("pipe");

    // Each mode switched on has its undo in the reset bytes, replayed in reverse order.
    restore_.fd = fd_;
    restore_.raw = rawMode(restore_.saved);
    restore_.resetBytes = sequences::ResetPen;
    restore_.resetBytes += sequences::ShowCursor;
    if (profile_.encoding == TextEncoding::AsciiLineDrawing) {
        restore_.resetBytes += sequences::SelectAscii;
    }
    restore_.resetBytes += sequences::PasteOff;
    if (mouse) restore_.resetBytes += sequences::MouseOff;
    restore_.resetBytes += sequences::EraseScreen;
    restore_.resetBytes += sequences::CursorHome;
    renderer_.forget();
    restore_.takeBytes = renderer_.hideCursor();
    if (mouse) restore_.takeBytes += sequences::MouseOn;
    restore_.takeBytes += sequences::PasteOn;
    // What an earlier screen of this run learnt holds for this one.
    restore_.keyboardPushed.store(answers_->keyboard);
    restore_.synchronized.store(answers_->synchronized);

    // From here on every way out gives the terminal back.
    if (Error error = signals_.attach(restore_, wakePipe_[1], options_.terminationAsInput);
        !error.empty()) {
        return fail(std::move(error));
    }
    if (tcsetattr(fd_, TCSANOW, &restore_.raw) != 0) return failedCall("tcsetattr");
    // Keys typed while no screen was up were meant for none; this one starts on a fresh queue.
    if (options_.dropEarlierInput && tcflush(fd_, TCIFLUSH) != 0) return failedCall("tcflush");

    // The normal screen, not the alternate one: what is left behind must be the blank screen.
    // The take-over goes out together with the first frame, in one write, and with it the
    // queries, once per program run.
    forEachTakeOverPart(restore_, [this](std::string_view part) { pending_ += part; });
    if (!answers_->asked) {
        pending_ += sequences::Queries;
        queriesEnd_ = pending_.size();
    }
    pending_ += renderer_.clearScreen();
    opened_ = true;
    return Error{};
}

void Tty::close() {
    if (opened_ && repliesOwed_ && signals_.taken()) awaitOwedReplies();
    release();
}

// Answers still on their way would otherwise reach the shell as typed text.
void Tty::awaitOwedReplies() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReplyWaitMs);
    while (repliesOwed_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        pollfd in{fd_, POLLIN, 0};
        const int ready = poll(&in, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(in.revents & POLLIN)) return;
        char buffer[ReadChunk];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return;
        // Keys typed meanwhile are dropped, as giving the terminal back drops queued input.
        std::vector<ReplyWatch::Reply> found;
        replies_.scan(std::string_view(buffer, static_cast<std::size_t>(got)), found);
        for (ReplyWatch::Reply reply : found) {
            if (reply == ReplyWatch::Reply::DeviceAttributes) repliesOwed_ = false;
        }
    }
}

void Tty::takeReplies(std::string_view bytes) {
    std::vector<ReplyWatch::Reply> found;
    replies_.scan(bytes, found);
    for (ReplyWatch::Reply reply : found) {
        switch (reply) {
            case ReplyWatch::Reply::KeyboardFlags:
                answers_->keyboard = true;
                if (restore_.keyboardPushed.exchange(true)) break;
                // Escape, and Ctrl or Alt with a key, arrive as CSI u sequences from now on, so
                // a lone Escape needs no wait. While given back for a stop the push waits for
                // the continue.
                if (signals_.owns()) static_cast<void>(writeAll(sequences::PushKeyboardFlags));
                break;
            case ReplyWatch::Reply::SynchronizedOutput:
                answers_->synchronized = true;
                restore_.synchronized.store(true);
                break;
            case ReplyWatch::Reply::NoSynchronizedOutput:
                break;
            case ReplyWatch::Reply::DeviceAttributes:
                repliesOwed_ = false;
                break;
        }
    }
}

void Tty::release() {
    // Frames not yet sent are dropped: the screen is cleared anyway.
    pending_.clear();
    const bool held = signals_.attached();
    signals_.release(endingSignal_ != 0);
    if (held) lastTermination_ = endingSignal_ != 0 ? endingSignal_ : signals_.termination();
    endingSignal_ = 0;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    for (int& end : wakePipe_) {
        if (end >= 0) ::close(end);
        end = -1;
    }
    opened_ = false;
    restore_.clear();
    replies_ = ReplyWatch{};
    repliesOwed_ = false;
    queriesEnd_ = 0;
    shown_.reset();
    renderer_.forget();
}

Size Tty::size() {
    winsize ws{};
    if (fd_ >= 0 && ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        return {std::min<int>(ws.ws_col, MaxSize.width), std::min<int>(ws.ws_row, MaxSize.height)};
    }
    return FallbackSize;
}

void Tty::present(const Canvas& frame) {
    if (!opened_) return;
    renderer_.appendFrame(shown_ ? &*shown_ : nullptr, frame, pending_);
    shown_ = frame;
}

void Tty::repaintAll() {
    shown_.reset();
    renderer_.forget();
}

TerminalInput Tty::closedBy(Error error, bool hungUp) {
    // Where termination signals are input, a hang-up is one: the SIGHUP that comes with it
    // may come later, or not at all when the terminal is not the controlling one.
    if (hungUp && signals_.delivers(SIGHUP)) return endedBy(SIGHUP);
    closedError_ = std::move(error);
    return {TerminalInput::Kind::Closed, {}, closedError_};
}

// A hung-up terminal polls as such from then on.
bool Tty::terminalHungUp() const {
    pollfd probe{fd_, POLLOUT, 0};
    return poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP);
}

TerminalInput Tty::endedBy(int signal) {
    endingSignal_ = signal;
    return {TerminalInput::Kind::Signal, {}, {}, signal};
}

TerminalInput Tty::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (!opened_) return {TerminalInput::Kind::Closed, {}, Error::fault("terminal not open")};
    if (endingSignal_ != 0) return endedBy(endingSignal_);
    if (!closedError_.empty()) return {TerminalInput::Kind::Closed, {}, closedError_};
    if (!signals_.taken()) {
        // Given back for a stop: nothing is drawn until the continue, which repaints in full.
        // A take-over not yet sent waits for it in the pending bytes.
        if (restore_.screenTaken.load()) {
            pending_.clear();
            shown_.reset();
            renderer_.forget();
        }
    } else if (!pending_.empty()) {
        if (Error error = flush(); !error.empty()) {
            return closedBy(std::move(error), terminalHungUp());
        }
    }
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    for (;;) {
        int waitMs = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        int ready = poll(fds, 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return closedBy(errorText("poll " + path_, errno), false);
        }
        if (ready == 0) return {TerminalInput::Kind::Timeout, {}, {}};
        if (fds[1].revents & POLLIN) {
            // However many signals came, one repaint answers them all.
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
            if (const int signal = signals_.termination()) return endedBy(signal);
            // A resize may move the cursor and reflow the screen, and whoever had the terminal
            // during a stop may have drawn anything: assume nothing about either.
            shown_.reset();
            renderer_.forget();
            return {TerminalInput::Kind::Resize, {}, {}};
        }
        short events = fds[0].revents;
        if (events & POLLNVAL) {
            return closedBy(Error::fault("poll " + path_ + ": descriptor not open"), false);
        }
        if (events == 0) continue;
        char buffer[ReadChunk];
        ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            std::string bytes(buffer, static_cast<std::size_t>(got));
            takeReplies(bytes);
            return {TerminalInput::Kind::Bytes, std::move(bytes), {}};
        }
        // A hung-up terminal reads as the end of file or EIO, and polls as such for ever after:
        // end here rather than poll again.
        if (got == 0) return closedBy(Error::fault("read " + path_ + ": end of file"), true);
        const int error = errno;
        if ((error == EINTR || error == EAGAIN) && !(events & (POLLHUP | POLLERR))) continue;
        return closedBy(errorText("read " + path_, error), error == EIO || (events & POLLHUP));
    }
}

// Every frame presented since the last wait goes out in one write; where the terminal holds
// its display while a synchronized update lasts, wrapped in one.
Error Tty::flush() {
    restore_.screenTaken.store(true);
    std::size_t queriesEnd = queriesEnd_;
    queriesEnd_ = 0;
    if (restore_.synchronized.load()) {
        pending_.insert(0, sequences::BeginSynchronizedUpdate);
        pending_ += sequences::EndSynchronizedUpdate;
        if (queriesEnd > 0) queriesEnd += sequences::BeginSynchronizedUpdate.size();
    }
    Result<std::size_t> written = writeAll(pending_);
    if (!written.ok()) return written.error();
    if (queriesEnd > 0 && written.value() >= queriesEnd) {
        answers_->asked = true;
        repliesOwed_ = true;
    }
    if (written.value() < pending_.size()) {
        // Cut short by a stop: the rest would land on whoever has the terminal now. The
        // continue that gives it back paints everything again.
        shown_.reset();
        renderer_.forget();
    }
    pending_.clear();
    return Error{};
}

// Writes until done, or until the terminal is no longer the screen's: then returns how much
// went out.
Result<std::size_t> Tty::writeAll(std::string_view bytes) {
    std::size_t done = 0;
    // Asked before every chunk, for a stop may come between any two of them.
    while (done < bytes.size() && signals_.owns()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The terminal is slow to take output (a flaky link): wait for room.
            pollfd out{fd_, POLLOUT, 0};
            if (poll(&out, 1, -1) < 0 && errno != EINTR) return errorText("poll " + path_, errno);
            if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                return Error::fault("write " + path_ + ": terminal hung up");
            }
            continue;
        }
        return errorText("write " + path_, n < 0 ? errno : EIO);
    }
    return done;
}

std::unique_ptr<Terminal> openTty() {
    // The controlling terminal is the same one for every screen of the run, and so are its
    // answers.
    static const auto answers = std::make_shared<TerminalAnswers>();
    return std::make_unique<Tty>("/dev/tty", profileFromEnvironment(), answers);
}

}  // namespace mixer::tui
