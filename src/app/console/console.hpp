// Every line the program writes on stdout and stderr: the program's name before a fault, the
// commented mode of a stderr that is to read as a settings file, and the rule that a stream
// that is gone stops nothing else.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mixer {

// What goes before each line of a fault: "mixer-settings: ".
inline constexpr std::string_view FaultPrefix = "mixer-settings: ";
// What goes before each line that is not a field line once field lines are printed.
inline constexpr std::string_view CommentPrefix = "# ";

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

// The fault's message as lines, each behind the program's name.
std::vector<std::string> faultLines(const Error& fault);
// Each line behind "# ".
std::vector<std::string> commentedLines(const std::vector<std::string>& lines);
// The text split at its newlines, without them; a last newline ends the last line.
std::vector<std::string> splitLines(std::string_view text);

// Writes each line and a newline on `stream` and flushes it; with `keepGoing` a stream that is
// gone (a pipe with no reader) fails with EPIPE instead of ending the program. A fault names
// the reason when the lines could not all be written.
Error writeLines(std::FILE* stream, const std::vector<std::string>& lines, bool keepGoing = true);
// Text made of whole lines, the same way.
Error writeText(std::FILE* stream, std::string_view text, bool keepGoing = true);

// The lines on stderr in `style`; field lines are never commented, so `commented` is left to the
// caller here.
void printLines(const std::vector<std::string>& lines, StderrStyle style = DeviceStyle);
// The lines on stdout, written and flushed; a fault naming stdout and the reason when they could
// not all be written (a full device, a closed stream, a reader gone), for the caller to report:
// the run's status depends on it.
[[nodiscard]] Error printLinesToStdout(const std::vector<std::string>& lines);

// Writes the program's name and the fault's message, a line for each line of it, on stderr, so
// that the reason outlives a dialog closed by accident and a terminal that could show none.
void reportFault(const Error& fault, StderrStyle style = DeviceStyle);
// Writes "panic: " and the reason on stderr, once the terminal has been given back, and returns
// ExitScreenFailed for the run sequence to hand to main.
[[nodiscard]] int reportScreenFailure(const Error& reason, StderrStyle style = {});
// The problem with the command line and where to read how it goes.
void reportUsage(std::string_view problem);

}  // namespace mixer
