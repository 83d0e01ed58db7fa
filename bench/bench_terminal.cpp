// An in-memory terminal for benchmarks, rendering every frame to bytes like the real one.
#include "bench_terminal.hpp"

#include "tui/testing/memory_terminal.hpp"

namespace mixer::bench {

Error BenchTerminal::open(bool /*mouse*/) {
    pending_ = renderer_.hideCursor() + renderer_.clearScreen();
    return Error{};
}

void BenchTerminal::present(const tui::Canvas& frame) {
    renderer_.appendFrame(anyShown_ ? &shown_ : nullptr, frame, pending_);
    shown_ = frame;
    anyShown_ = true;
    ++frames_;
}

tui::TerminalInput BenchTerminal::wait(std::optional<std::chrono::milliseconds> timeout) {
    // What a real terminal would write now.
    bytes_ += pending_.size();
    pending_.clear();
    if (timeout) {
        now_ += *timeout;
        return {tui::TerminalInput::Kind::Timeout, {}, {}};
    }
    now_ += std::chrono::seconds(1);  // every input a plain one: no double clicks
    std::optional<std::string> input = ended_ ? std::nullopt : source_();
    if (!input) {
        if (ended_) return {tui::TerminalInput::Kind::Closed, {}, Error::fault("benchmark over")};
        ended_ = true;
        return {tui::TerminalInput::Kind::Bytes, "\x03", {}};
    }
    return {tui::TerminalInput::Kind::Bytes, std::move(*input), {}};
}

tui::TerminalFactory lend(BenchTerminal& terminal) {
    return [&terminal] { return tui::borrowTerminal(terminal); };
}

}  // namespace mixer::bench
