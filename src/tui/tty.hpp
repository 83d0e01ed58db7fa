// The real terminal behind the Terminal seam: /dev/tty in raw mode, its size and resize signal,
// frames written in batches, input read as it comes.
#pragma once

#include <signal.h>
#include <termios.h>

#include <optional>
#include <string>

#include "tui/renderer.hpp"
#include "tui/terminal.hpp"

namespace mixer::tui {

// What giving the terminal back takes, prepared while it is taken over, so that a fatal-signal
// handler can replay it with write() and tcsetattr() alone.
struct TtyRestore {
    int fd = -1;
    termios saved{};
    std::string resetBytes;
};

class Tty : public Terminal {
  public:
    // `path` is the terminal device; tests pass a pseudo-terminal's.
    Tty(std::string path, ColorMode mode);
    ~Tty() override;
    Tty(const Tty&) = delete;
    Tty& operator=(const Tty&) = delete;

    std::optional<std::string> open(bool mouse) override;
    void close() override;
    Size size() override;
    void present(const Canvas& frame) override;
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
    int resizePipe_[2] = {-1, -1};
    bool ownsResizeBridge_ = false;
    bool handlerInstalled_ = false;
    bool rawMode_ = false;
    bool opened_ = false;
    struct sigaction previousHandler_ {};
    TtyRestore restore_;

    // The frame the terminal shows once `pending_` is written; none forces a full repaint.
    std::optional<Canvas> shown_;
    std::string pending_;
    std::optional<std::string> closedError_;
};

}  // namespace mixer::tui
