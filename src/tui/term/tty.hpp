// The real terminal behind the Terminal seam: /dev/tty in raw mode, its size and resize signal,
// frames written in batches, input read as it comes, and the terminal given back on every way out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/renderer.hpp"
#include "tui/term/signal_bridge.hpp"
#include "tui/term/terminal.hpp"

namespace mixer::tui {

// What the environment tells about the terminal: its type (TERM), its colours (TERM,
// COLORTERM) and, from the locale's character type (LC_ALL, LC_CTYPE, LANG), how text is sent.
struct TerminalProfile {
    std::string type;  // TERM; empty when unset
    ColorMode color = ColorMode::Basic16;
    TextEncoding encoding = TextEncoding::Utf8;

    // A terminal that cannot move its cursor cannot show a screen ("dumb": a printer, an
    // editor's shell buffer). An unset or unknown type is taken as xterm-compatible.
    bool addressable() const { return type != "dumb"; }
};
TerminalProfile profileFromEnvironment();
// The locale's character set (nl_langinfo's CODESET) decides: UTF-8 and plain ASCII (the C
// locale, which modern terminals pair with UTF-8) are sent as UTF-8, any other set as ASCII
// with DEC line drawing.
TextEncoding encodingForCodeset(std::string_view codeset);

// Picks out of the terminal's input the answers to the queries sent at the take-over, however
// the reads split them. The bytes still go on to the input decoder, which drops them.
class ReplyWatch {
public:
    enum class Reply : std::uint8_t {
        KeyboardFlags,         // CSI ? flags u: the progressive keyboard protocol is there
        SynchronizedOutput,    // CSI ? 2026 ; 1 or 2 $ y
        NoSynchronizedOutput,  // CSI ? 2026 ; 0, 3 or 4 $ y
        DeviceAttributes,      // CSI ? ... c: the last answer of all
    };
    void scan(std::string_view bytes, std::vector<Reply>& out);

private:
    enum class State : std::uint8_t { Ground, Escape, Csi, Private };
    void finish(unsigned char final, std::vector<Reply>& out);

    State state_ = State::Ground;
    int params_[2] = {0, 0};
    int count_ = 0;
    bool dollar_ = false;
};

// What the terminal answered to the queries, kept for every later screen of the program run:
// the queries go out with the first take-over only, and no later screen waits for them.
struct TerminalAnswers {
    bool asked = false;         // the queries have gone out
    bool keyboard = false;      // the progressive keyboard protocol is there
    bool synchronized = false;  // synchronized output is known
};

class Tty : public Terminal {
public:
    // The largest size used, whatever the terminal reports: a canvas of this many cells is
    // drawn and compared for every event.
    static constexpr Size MaxSize{2048, 2048};
    // Used when the terminal reports no size, or a size of zero.
    static constexpr Size FallbackSize{80, 25};

    // How long giving the terminal back waits for an answer to the take-over's queries still
    // owed, so that it does not land in the shell (milliseconds).
    static constexpr int ReplyWaitMs = 100;

    // `path` is the terminal device; tests pass a pseudo-terminal's. Ttys on one terminal share
    // its `answers`; without them this one asks the terminal anew.
    Tty(std::string path, ColorMode mode);
    Tty(std::string path, TerminalProfile profile,
        std::shared_ptr<TerminalAnswers> answers = nullptr);
    ~Tty() override;
    Tty(const Tty&) = delete;
    Tty& operator=(const Tty&) = delete;

    void setOptions(const TakeOverOptions& options) override { options_ = options; }
    int termination() const override { return lastTermination_; }
    Error open(bool mouse) override;
    void close() override;
    Size size() override;
    void present(const Canvas& frame) override;
    // A size change, and a continue after a stop, both come back as Resize: the next frame is
    // painted in full. A termination signal taken as input, once it has come, comes back from
    // every wait until the terminal is given back.
    TerminalInput wait(std::optional<std::chrono::milliseconds> timeout) override;
    Clock::time_point now() override { return Clock::now(); }
    void repaintAll() override;

    // While the terminal is taken over; null otherwise.
    const TtyRestore* restore() const { return opened_ ? &restore_ : nullptr; }
    // What the terminal answered so far.
    bool keyboardEnhanced() const { return restore_.keyboardPushed.load(); }
    bool synchronizedOutput() const { return restore_.synchronized.load(); }

private:
    Error flush();
    Result<std::size_t> writeAll(std::string_view bytes);
    bool terminalHungUp() const;
    void release();
    TerminalInput closedBy(Error error, bool hungUp);
    TerminalInput endedBy(int signal);
    void takeReplies(std::string_view bytes);
    void awaitOwedReplies();

    std::string path_;
    TerminalProfile profile_;
    std::shared_ptr<TerminalAnswers> answers_;
    TakeOverOptions options_;
    Renderer renderer_;
    int fd_ = -1;
    int wakePipe_[2] = {-1, -1};
    bool opened_ = false;
    TtyRestore restore_;
    SignalBridge signals_;

    // The frame the terminal shows once `pending_` is written; none forces a full repaint.
    std::optional<Canvas> shown_;
    std::string pending_;
    Error closedError_;        // why the terminal can no longer be used; empty while it can
    int endingSignal_ = 0;     // the termination signal taken as input, 0 before one came
    int lastTermination_ = 0;  // what termination() says once the terminal is given back
    ReplyWatch replies_;
    bool repliesOwed_ = false;  // the device attributes, which come last, have not arrived
    // Where the queries end in the pending bytes, while they wait to go out; 0 when they do not.
    std::size_t queriesEnd_ = 0;
};

}  // namespace mixer::tui
