// The program's exit statuses, and the ending by a signal: what main makes of a run sequence.
#pragma once

namespace mixer {

inline constexpr int ExitOk = 0;            // closed by Apply, Quit or a confirmation answer
inline constexpr int ExitFault = 1;         // a fault was shown
inline constexpr int ExitScreenFailed = 2;  // a screen could not start, or its terminal went away
inline constexpr int ExitUsage = 2;         // the command line is wrong, or a settings file is bad

// How the program is to end once the lines owed are printed: with `status`, or, when `signal`
// is not 0, by that signal at its default action.
struct Ending {
    int status = ExitOk;
    int signal = 0;

    bool operator==(const Ending&) const = default;
};

}  // namespace mixer
