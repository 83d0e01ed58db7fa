// A line the program holds: what opening its port changed of the adapter's latency timer is put
// back on the fatal path too (a crash, a signal at its default action), not only when the port is
// let go.
#pragma once

#include <functional>
#include <memory>

#include "device/transport.hpp"
#include "tui/term/signal_bridge.hpp"

namespace mixer {

// The transport `line`, whose port's latency restore is registered for the fatal path from its
// first connect until it is let go. `opened` is called once, after the first connect that
// succeeded, with the line: the scan takes its wait from the port's latency then.
std::unique_ptr<device::Transport> holdLine(
    std::unique_ptr<device::Transport> line,
    std::function<void(device::Transport& line)> opened = {});

// Puts back the latency of every line held now, with the system's calls alone: the fatal hook.
// Each restore is claimed once, so a line let go meanwhile is never read half freed.
void putBackHeldLatencies() noexcept;

// While it lives, a signal that ends the process puts back the latency of the lines held before
// it takes effect, with or without a screen (whose signal bridge takes the signals over).
class LatencyOnFatalPath {
public:
    LatencyOnFatalPath();

private:
    tui::FatalSignalGuard guard_;
};

}  // namespace mixer
