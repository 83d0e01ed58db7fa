// The real terminal behind the Terminal seam: /dev/tty in raw mode, its size and resize signal,
// frames written in batches, input read as it comes, and the terminal given back on every way out.
#pragma once

#include <optional>
#include <string>

#include "tui/term/renderer.hpp"
#include "tui/term/signal_bridge.hpp"
#include "tui/term/terminal.hpp"

namespace mixer::tui {

class Tty : public Terminal {
public:
    // The largest size used, whatever the terminal reports: a canvas of this many cells is
    // drawn and compared for every event.
    static constexpr Size MaxSize{2048, 2048};
    // Used when the terminal reports no size, or a size of zero.
    static constexpr Size FallbackSize{80, 25};

    // `path` is the terminal device; tests pass a pseudo-terminal's.
    Tty(std::string path, ColorMode mode);
    ~Tty() override;
    Tty(const Tty&) = delete;
    Tty& operator=(const Tty&) = delete;

    Error open(bool mouse) override;
    void close() override;
    Size size() override;
    void present(const Canvas& frame) override;
    // A size change, and a continue after a stop, both come back as Resize: the next frame is
    // painted in full.
    TerminalInput wait(std::optional<std::chrono::milliseconds> timeout) override;
    Clock::time_point now() override { return Clock::now(); }

    // While the terminal is taken over; null otherwise.
    const TtyRestore* restore() const { return opened_ ? &restore_ : nullptr; }

private:
    std::optional<std::string> writeAll(const std::string& bytes);
    void release();
    TerminalInput closedBy(std::string error);

    std::string path_;
    Renderer renderer_;
    int fd_ = -1;
    int wakePipe_[2] = {-1, -1};
    bool opened_ = false;
    TtyRestore restore_;
    SignalBridge signals_;

    // The frame the terminal shows once `pending_` is written; none forces a full repaint.
    std::optional<Canvas> shown_;
    std::string pending_;
    std::optional<std::string> closedError_;
};

}  // namespace mixer::tui
