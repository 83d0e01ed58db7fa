// What a screen that cannot run leaves, and what a fault leaves with a device: the reason on
// stderr, and the exit status to return; and the writing of the lines owed on stderr.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mixer {

// How lines go to stderr.
struct StderrStyle {
    // Write on when stderr is gone (a dropped SSH session: EPIPE, or SIGPIPE, ignored while the
    // lines are written), so that nothing printed stops the rest of the way out.
    bool keepGoing = false;
    // "# " before each line: field lines are printed in the same run, and the whole of stderr is
    // to read as a settings file.
    bool commented = false;
};
inline constexpr StderrStyle DeviceStyle{true, false};

// Writes `text` (whole lines) to stderr in `style`.
void writeToStderr(std::string_view text, StderrStyle style);
// Each line followed by a newline; field lines are never commented, so `commented` is left to
// the caller here.
void writeLines(const std::vector<std::string>& lines, StderrStyle style);
// The same on stdout; when it is gone, the lines are lost and nothing else is.
void writeLinesToStdout(const std::vector<std::string>& lines);

// Writes "panic: " and the reason to stderr, once the terminal has been given back, and returns
// ExitScreenFailed for the run sequence to hand to main.
[[nodiscard]] int reportScreenFailure(const Error& reason, StderrStyle style = {});

// Writes "mixer-settings: " and the fault's message on a line of its own to stderr, so that the
// reason outlives a dialog closed by accident and a terminal that could show none.
void reportFault(const Error& fault, StderrStyle style = DeviceStyle);

}  // namespace mixer
