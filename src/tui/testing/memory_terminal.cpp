// A terminal held in memory for tests, fuzzers and benchmarks.
#include "tui/testing/memory_terminal.hpp"

namespace mixer::tui {

// Each script call appends one step and returns the terminal, so steps can be chained; wait()
// replays the steps in the order they were added, at most one input per call.
MemoryTerminal& MemoryTerminal::type(std::string bytes) {
    script_.push_back({Step::Kind::Bytes, std::move(bytes), {}, {}});
    return *this;
}

MemoryTerminal& MemoryTerminal::resize(Size size) {
    script_.push_back({Step::Kind::Resize, {}, size, {}});
    return *this;
}

MemoryTerminal& MemoryTerminal::advance(std::chrono::milliseconds ms) {
    script_.push_back({Step::Kind::Advance, {}, {}, ms});
    return *this;
}

// Once wait() reaches this step the signal latches in signal_: every later wait returns it, and
// termination() reports it, until the next successful open() clears it.
MemoryTerminal& MemoryTerminal::signal(int signal) {
    script_.push_back({Step::Kind::Signal, {}, {}, {}, signal});
    return *this;
}

// A failure set by failOpen() returns before anything changes, so openings() only lists runs that
// started; each successful open records the options in force and clears a latched signal.
Error MemoryTerminal::open(bool mouse) {
    if (!openError_.empty()) return openError_;
    opened_ = true;
    mouse_ = mouse;
    openings_.push_back(options_);
    signal_ = 0;
    return Error{};
}

// Only marks the close: opened_ stays true and a latched signal stays, so termination() still
// reports it afterwards.
void MemoryTerminal::close() {
    closed_ = true;
}

void MemoryTerminal::present(const Canvas& frame) {
    frame_ = frame;
    ++frames_;
}

TerminalInput MemoryTerminal::wait(std::optional<std::chrono::milliseconds> timeout) {
    // A latched signal comes back before any scripted step, so steps after it are never consumed.
    if (signal_ != 0) return {TerminalInput::Kind::Signal, {}, {}, signal_};
    while (!script_.empty()) {
        Step step = std::move(script_.front());
        script_.pop_front();
        switch (step.kind) {
            case Step::Kind::Bytes:
                return {TerminalInput::Kind::Bytes, std::move(step.bytes), {}};
            case Step::Kind::Signal:
                signal_ = step.signal;
                return {TerminalInput::Kind::Signal, {}, {}, signal_};
            case Step::Kind::Resize:
                size_ = step.size;
                return {TerminalInput::Kind::Resize, {}, {}};
            // A pause that fits the wait moves the clock and the loop goes on, so a pause followed
            // by bytes is consumed by a single wait that returns the bytes.
            case Step::Kind::Advance:
                // A wait shorter than the pause ends in a timeout; the rest of the pause stays.
                if (timeout && *timeout < step.advance) {
                    now_ += *timeout;
                    step.advance -= *timeout;
                    script_.push_front(std::move(step));
                    return {TerminalInput::Kind::Timeout, {}, {}};
                }
                now_ += step.advance;
                break;
        }
    }
    // With the script used up, a timed wait times out after moving the clock by the whole timeout;
    // an untimed one gets a fault instead, since nothing could ever arrive.
    if (timeout) {
        now_ += *timeout;
        return {TerminalInput::Kind::Timeout, {}, {}};
    }
    return {TerminalInput::Kind::Closed, {}, Error::fault("memory terminal: script exhausted")};
}

}  // namespace mixer::tui

namespace mixer::tui {
namespace {

// Forwards every call unchanged and holds only a reference, so destroying it leaves the target and
// everything it recorded in place.
class BorrowedTerminal : public Terminal {
public:
    explicit BorrowedTerminal(Terminal& target) : target_(target) {}
    void setOptions(const TakeOverOptions& options) override { target_.setOptions(options); }
    int termination() const override { return target_.termination(); }
    Error open(bool mouse) override { return target_.open(mouse); }
    void close() override { target_.close(); }
    Size size() override { return target_.size(); }
    void present(const Canvas& frame) override { target_.present(frame); }
    TerminalInput wait(std::optional<std::chrono::milliseconds> timeout) override {
        return target_.wait(timeout);
    }
    void repaintAll() override { target_.repaintAll(); }
    Clock::time_point now() override { return target_.now(); }

private:
    Terminal& target_;
};

}  // namespace

std::unique_ptr<Terminal> borrowTerminal(Terminal& target) {
    return std::make_unique<BorrowedTerminal>(target);
}

}  // namespace mixer::tui
