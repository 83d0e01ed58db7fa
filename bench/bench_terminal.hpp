// An in-memory terminal for benchmarks: hands the screen run one input at a time from a callback
// and turns every presented frame into bytes with the renderer, as the real terminal would.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tui/term/renderer.hpp"
#include "tui/term/terminal.hpp"

namespace mixer::bench {

class BenchTerminal : public tui::Terminal {
public:
    // Gives the bytes of the next input; none ends the run with Ctrl-C.
    using Source = std::function<std::optional<std::string>()>;

    explicit BenchTerminal(Source source, tui::Size size = {80, 25})
        : source_(std::move(source)), size_(size) {}

    void setOptions(const tui::TakeOverOptions&) override {}
    int termination() const override { return 0; }
    Error open(bool mouse) override;
    void close() override {}
    // The next frame is painted in full, as the real terminal paints it after Ctrl-L.
    void repaintAll() override {
        anyShown_ = false;
        renderer_.forget();
    }
    tui::Size size() override { return size_; }
    void present(const tui::Canvas& frame) override;
    tui::TerminalInput wait(std::optional<std::chrono::milliseconds> timeout) override;
    tui::Clock::time_point now() override { return now_; }

    // Bytes the frames have come to since the run began, and how many frames there were.
    std::size_t bytes() const { return bytes_; }
    std::size_t frames() const { return frames_; }
    const tui::Canvas& lastFrame() const { return shown_; }

private:
    Source source_;
    tui::Size size_;
    tui::Renderer renderer_{tui::ColorMode::TrueColor};
    tui::Canvas shown_;
    bool anyShown_ = false;
    std::string pending_;
    std::size_t bytes_ = 0;
    std::size_t frames_ = 0;
    bool ended_ = false;
    tui::Clock::time_point now_{std::chrono::seconds(1000)};
};

// A factory that hands each screen run `terminal`, which the caller keeps to read its figures.
tui::TerminalFactory lend(BenchTerminal& terminal);

}  // namespace mixer::bench
