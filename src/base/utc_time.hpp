// A moment as UTC text, for the files the program writes: the ISO 8601 form in text, the compact
// form in file names, and that text read back. Pure: the caller reads the clock.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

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

// The moment "2026-12-17T09:30:00Z" names, or with `dateAlone` also the midnight "2026-12-17"
// starts; nullopt for any other text or a date or time that does not exist (no leap seconds).
inline std::optional<std::chrono::sys_seconds> parseUtcText(std::string_view text,
                                                            bool dateAlone = false) {
    using namespace std::chrono;
    constexpr std::string_view Shape = "dddd-dd-ddTdd:dd:ddZ";
    constexpr std::size_t DateLength = 10;
    if (text.size() != Shape.size() && !(dateAlone && text.size() == DateLength))
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (Shape[i] == 'd' ? !digit : text[i] != Shape[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const year_month_day date{year{number(0, 4)}, month(unsigned(number(5, 2))),
                              day(unsigned(number(8, 2)))};
    if (!date.ok()) return std::nullopt;
    if (text.size() == DateLength) return sys_seconds{sys_days{date}};
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

}  // namespace mixer
