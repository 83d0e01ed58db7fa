// --scan: each unit asked of each line, one line on stdout for each that answers, then how many
// answered and how long it took.
#pragma once

#include <vector>

#include "app/console/exit_status.hpp"
#include "app/fleet/job_runner.hpp"
#include "app/unit/unit_session.hpp"
#include "device/link_options.hpp"

namespace mixer {

// Scans `units` on every link of `links`, up to `parallel` links at once. Status 0 when the
// scan ran to its end, 1 when a link itself failed; after a termination signal, that signal.
// Unless `waitGiven` (--timeout), each line waits for a unit as long as its port's latency calls
// for (device::defaultScanTimeoutMs()) once it is open.
Ending runScan(const std::vector<device::LinkOptions>& links, const std::vector<int>& units,
               const JobsOptions& options, const MakeTransport& makeTransport = {},
               bool waitGiven = true);

}  // namespace mixer
