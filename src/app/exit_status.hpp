// The program's exit statuses: what main returns after a run sequence.
#pragma once

namespace mixer {

inline constexpr int ExitOk = 0;            // closed by Apply, Quit or a confirmation answer
inline constexpr int ExitFault = 1;         // a fault was shown
inline constexpr int ExitScreenFailed = 2;  // a screen could not start, or its terminal went away

}  // namespace mixer
