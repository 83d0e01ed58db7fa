// Colours as values: the terminal default, one of the standard eight, or 24-bit RGB.
#pragma once

#include <cstdint>

namespace mixer::tui {

struct Color {
    enum class Kind : std::uint8_t { Default, Standard, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;  // 0..7 for a standard colour
    std::uint8_t r = 0, g = 0, b = 0;

    static constexpr Color defaultColor() { return {}; }
    static constexpr Color standard(std::uint8_t i) { return {Kind::Standard, i, 0, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {Kind::Rgb, 0, r, g, b};
    }
    bool operator==(const Color&) const = default;
};

namespace colors {
inline constexpr Color Default = Color::defaultColor();
inline constexpr Color Black = Color::standard(0);
inline constexpr Color Blue = Color::standard(4);
inline constexpr Color White = Color::standard(7);
}  // namespace colors

}  // namespace mixer::tui
