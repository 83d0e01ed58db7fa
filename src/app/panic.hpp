// What a screen that cannot run leaves: the reason on stderr, and the exit status to return.
#pragma once

#include "base/error.hpp"

namespace mixer {

// Writes "panic: " and the reason to stderr, once the terminal has been given back, and returns
// ExitScreenFailed for the run sequence to hand to main.
[[nodiscard]] int reportScreenFailure(const Error& reason);

}  // namespace mixer
