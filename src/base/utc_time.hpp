// A moment as UTC text, for the files the program writes: the ISO 8601 form in text, the compact
// form in file names. Pure: the caller reads the clock.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace mixer {

// "2026-12-17T09:30:00Z", or with `compact` "20261217T093000Z".
inline std::string utcText(std::chrono::sys_seconds time, bool compact = false) {
    using namespace std::chrono;
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[48];
    std::snprintf(text, sizeof text,
                  compact ? "%04d%02u%02uT%02ld%02ld%02ldZ" : "%04d-%02u-%02uT%02ld:%02ld:%02ldZ",
                  int(date.year()), unsigned(date.month()), unsigned(date.day()),
                  long(clock.hours().count()), long(clock.minutes().count()),
                  long(clock.seconds().count()));
    return text;
}

}  // namespace mixer
