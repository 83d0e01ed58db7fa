// The line of one link of many units as its worker opens it: held for the fatal path, with the
// scan's wait from the port's latency, and the note on a latency timer that slows the run.
#pragma once

#include <functional>
#include <memory>

#include "app/fleet/job_runner.hpp"
#include "app/unit/unit_session.hpp"
#include "device/link_options.hpp"
#include "device/transport.hpp"

namespace mixer {

// Makes the work of a link on the line given.
using WorkOnLine =
    std::function<std::unique_ptr<LinkWork>(std::unique_ptr<device::Transport> line)>;

// The work `make` builds on the line of `link`: the transport `makeTransport` gives, else the one
// for its endpoint, held (holdLine()). Once the port is open, with `scanWait` (a scan without
// --timeout) each unit is waited for as long as the port's latency calls for; and a latency
// timer that slows the run is said once, before the lines of the link's job under way.
std::unique_ptr<LinkWork> workOnLine(const device::LinkOptions& link,
                                     const MakeTransport& makeTransport, bool scanWait,
                                     const WorkOnLine& make);

}  // namespace mixer
