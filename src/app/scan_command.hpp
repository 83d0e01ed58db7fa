// --scan: each unit asked of each line, one line on stdout for each that answers, then how many
// answered and how long it took.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/exit_status.hpp"
#include "app/jobs.hpp"
#include "device/link_options.hpp"
#include "device/transport.hpp"

namespace mixer {

// The transport of a line for the scan; by default libmodbus on its endpoint.
using MakeTransport = std::function<std::unique_ptr<device::Transport>(const device::LinkOptions&)>;

// "/dev/ttyUSB0" or "tcp:10.0.0.5:502": a link as the lines of its jobs name it.
std::string linkLabel(const device::LinkOptions& options);

// Scans `units` on every link of `links`, up to `parallel` links at once. Status 0 when the
// scan ran to its end, 1 when a link itself failed; after a termination signal, that signal.
Ending runScan(const std::vector<device::LinkOptions>& links, const std::vector<int>& units,
               const JobsOptions& options, const MakeTransport& makeTransport = {});

}  // namespace mixer
