// The end of the program when a screen cannot run: the reason on stderr, status 2.
#pragma once

#include <string_view>

namespace mixer {

inline constexpr int ExitScreenFailed = 2;

[[noreturn]] void panic(std::string_view error);

}  // namespace mixer
