// The lines held, in slots a signal handler can walk: each restore published once its port is
// open, claimed at most once by the fatal path, and freed by its line only once the fatal path is
// done with it.
#include "app/unit/held_line.hpp"

#include <array>
#include <atomic>
#include <thread>
#include <utility>

#include "app/cli/command_line.hpp"
#include "device/port_control.hpp"
#include "device/usb_latency.hpp"

namespace mixer {
namespace {

using device::LatencyRestore;

struct Slot {
    enum State : int { Free, Taking, Held, Claimed, PutBack };
    std::atomic<int> state{Free};
    const LatencyRestore* restore = nullptr;  // written while Taking, read once Held
};
static_assert(std::atomic<int>::is_always_lock_free);

// One slot a line: as many as links are worked on at once, and one for the form.
std::array<Slot, MostJobs + 1> slots;

class HeldLine : public device::Transport {
public:
    HeldLine(std::unique_ptr<device::Transport> line,
             std::function<void(device::Transport&)> opened)
        : line_(std::move(line)), opened_(std::move(opened)) {}
    // Taken out of its slot before the port puts the latency back itself and closes.
    ~HeldLine() override { release(); }
    HeldLine(const HeldLine&) = delete;
    HeldLine& operator=(const HeldLine&) = delete;

    device::LineStatus connect() override {
        device::LineStatus status = line_->connect();
        // A port can be prepared (its latency lowered) and still fail to open the library's way.
        hold();
        if (status.ok() && opened_) std::exchange(opened_, {})(*line_);
        return status;
    }
    bool isOpen() const override { return line_->isOpen(); }
    device::LineStatus readRegisters(int unit, int address,
                                     std::span<std::uint16_t> into) override {
        return line_->readRegisters(unit, address, into);
    }
    device::LineStatus writeRegisters(int unit, int address,
                                      std::span<const std::uint16_t> values) override {
        return line_->writeRegisters(unit, address, values);
    }
    void flush() override { line_->flush(); }
    void close() override { line_->close(); }
    void sleep(std::chrono::milliseconds duration) override { line_->sleep(duration); }
    void setTimeout(std::chrono::milliseconds timeout) override { line_->setTimeout(timeout); }
    std::optional<device::PortLatency> portLatency() const override { return line_->portLatency(); }
    void keepLateAnswers() override { line_->keepLateAnswers(); }
    std::vector<device::LateAnswer> takeLateAnswers() override { return line_->takeLateAnswers(); }
    bool awaitsLateAnswers() const override { return line_->awaitsLateAnswers(); }
    bool awaitLateAnswer(std::chrono::milliseconds duration) override {
        return line_->awaitLateAnswer(duration);
    }

private:
    // The port's latency is settled once it is known: lowered or not, it stays so.
    void hold() {
        if (latencyKnown_) return;
        const std::optional<device::PortLatency> latency = line_->portLatency();
        if (!latency) return;
        latencyKnown_ = true;
        if (latency->restore.empty()) return;
        restore_ = latency->restore;
        tui::setFatalHook(putBackHeldLatencies);
        for (Slot& slot : slots) {
            int free = Slot::Free;
            if (!slot.state.compare_exchange_strong(free, Slot::Taking)) continue;
            slot.restore = &restore_;
            slot.state.store(Slot::Held);
            slot_ = &slot;
            return;
        }
        // Every slot taken: this port's latency is put back when it is let go, not on a crash.
    }

    // The fatal path may be putting the latency back on another thread right now: the restore
    // stays until it is done, a few system calls later (then the process ends anyway).
    void release() {
        if (!slot_) return;
        int held = Slot::Held;
        if (!slot_->state.compare_exchange_strong(held, Slot::Free)) {
            while (slot_->state.load() != Slot::PutBack) std::this_thread::yield();
            slot_->state.store(Slot::Free);
        }
        slot_ = nullptr;
    }

    std::unique_ptr<device::Transport> line_;
    std::function<void(device::Transport&)> opened_;
    LatencyRestore restore_;
    bool latencyKnown_ = false;
    Slot* slot_ = nullptr;
};

}  // namespace

std::unique_ptr<device::Transport> holdLine(std::unique_ptr<device::Transport> line,
                                            std::function<void(device::Transport&)> opened) {
    return std::make_unique<HeldLine>(std::move(line), std::move(opened));
}

void putBackHeldLatencies() noexcept {
    for (Slot& slot : slots) {
        int held = Slot::Held;
        if (!slot.state.compare_exchange_strong(held, Slot::Claimed)) continue;
        device::putBackLatency(device::systemPortControl(), *slot.restore);
        slot.state.store(Slot::PutBack);
    }
}

LatencyOnFatalPath::LatencyOnFatalPath() {
    tui::setFatalHook(putBackHeldLatencies);
}

}  // namespace mixer
