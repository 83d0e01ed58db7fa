// Input events as the toolkit sees them: keys with modifiers, mouse reports, pasted text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace mixer::tui {

enum class Mod : std::uint8_t { None = 0, Shift = 1, Alt = 2, Meta = 4, Ctrl = 8 };

constexpr Mod operator|(Mod a, Mod b) {
    return static_cast<Mod>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Mod operator&(Mod a, Mod b) {
    return static_cast<Mod>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr bool has(Mod set, Mod m) {
    return (set & m) != Mod::None;
}

enum class Key : std::uint8_t {
    Rune,     // a printable character, in `rune`
    Control,  // a C0 control code other than the named ones below, in `rune` (1..31); Ctrl is set
    Enter,
    Tab,
    Backtab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    Insert,
    Delete,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

struct KeyEvent {
    Key key = Key::Rune;
    char32_t rune = 0;
    Mod mods = Mod::None;

    // The character the key carries: only a Rune key has one.
    char32_t character() const { return key == Key::Rune ? rune : 0; }
    bool operator==(const KeyEvent&) const = default;
};

// "Tab", "Backtab", "Ctrl+Tab", "Shift+Alt+Right", "Ctrl+Q", "Rune[q]", "Alt+Rune[q]".
std::string keyName(const KeyEvent& key);

enum class MouseButton : std::uint8_t {
    Left,
    Middle,
    Right,
    None,
    WheelUp,
    WheelDown,
    WheelLeft,
    WheelRight
};
enum class MouseAction : std::uint8_t { Press, Release, Motion };

struct MouseEvent {
    MouseButton button = MouseButton::Left;
    MouseAction action = MouseAction::Press;
    int x = 0;  // cell column from 0
    int y = 0;  // cell line from 0
    Mod mods = Mod::None;
    bool operator==(const MouseEvent&) const = default;
};

// Text the terminal marks as pasted: one event, never keys, so nothing in it can act as a key.
struct PasteEvent {
    std::string text;   // the bytes between the markers, as they came
    bool whole = true;  // false when the paste was too long to keep: `text` is only its start
    bool operator==(const PasteEvent&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent>;

}  // namespace mixer::tui
