// What a screen that cannot run leaves, and what a fault leaves with a device: the reason on
// stderr, and the exit status to return.
#pragma once

#include "base/error.hpp"

namespace mixer {

// Writes "panic: " and the reason to stderr, once the terminal has been given back, and returns
// ExitScreenFailed for the run sequence to hand to main.
[[nodiscard]] int reportScreenFailure(const Error& reason);

// Writes "mixer-settings: " and the fault's message on a line of its own to stderr, so that the
// reason outlives a dialog closed by accident and a terminal that could show none.
void reportFault(const Error& fault);

}  // namespace mixer
