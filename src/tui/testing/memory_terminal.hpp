// A terminal held in memory: replays scripted input and keeps the last frame. Lets a whole
// screen run, unchanged, inside a test, a fuzzer or a benchmark.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "tui/term/terminal.hpp"

namespace mixer::tui {

class MemoryTerminal : public Terminal {
public:
    struct Step {
        enum class Kind { Bytes, Resize, Advance, Signal };
        Kind kind = Kind::Bytes;
        std::string bytes;
        Size size;
        std::chrono::milliseconds advance{0};
        int signal = 0;
    };

    explicit MemoryTerminal(Size size = {80, 25}) : size_(size) {}

    // Script: bytes typed, a size change, or time passing (so double clicks and the Escape
    // wait can be driven).
    MemoryTerminal& type(std::string bytes);
    MemoryTerminal& resize(Size size);
    MemoryTerminal& advance(std::chrono::milliseconds ms);
    // A termination signal as a terminal that takes them as input hands it over; it then comes
    // back from every wait until the terminal is closed.
    MemoryTerminal& signal(int signal);

    void setOptions(const TakeOverOptions& options) override { options_ = options; }
    int termination() const override { return signal_; }
    Error open(bool mouse) override;
    void close() override;
    Size size() override { return size_; }
    void present(const Canvas& frame) override;
    TerminalInput wait(std::optional<std::chrono::milliseconds> timeout) override;
    void repaintAll() override { ++repaints_; }
    Clock::time_point now() override { return now_; }

    const Canvas& lastFrame() const { return frame_; }
    int frames() const { return frames_; }
    // How often the screen run asked for everything to be painted again (Ctrl-L).
    int repaints() const { return repaints_; }
    bool opened() const { return opened_; }
    bool mouse() const { return mouse_; }
    bool closed() const { return closed_; }
    // The options in force at each open(), in order: one entry per screen run.
    const std::vector<TakeOverOptions>& openings() const { return openings_; }
    // Fails open() with this fault, to drive the path of a screen that cannot start.
    void failOpen(std::string reason) { openError_ = Error::fault(std::move(reason)); }

private:
    Size size_;
    std::deque<Step> script_;
    Canvas frame_;
    int frames_ = 0;
    int repaints_ = 0;
    bool opened_ = false;
    bool closed_ = false;
    bool mouse_ = false;
    Error openError_;
    TakeOverOptions options_;
    std::vector<TakeOverOptions> openings_;
    int signal_ = 0;
    Clock::time_point now_{std::chrono::seconds(1000)};
};

}  // namespace mixer::tui

namespace mixer::tui {

// A terminal that forwards to `target`, which outlives it: lets a caller keep and inspect a
// terminal that a screen run owns only for its run.
std::unique_ptr<Terminal> borrowTerminal(Terminal& target);

}  // namespace mixer::tui
