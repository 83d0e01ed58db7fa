// Key names, built from a key's structure: a modified key never shares a plain key's name.
#include "tui/input/event.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "tui/draw/text.hpp"

namespace mixer::tui {
namespace {

// A control code is named by the key that Ctrl turns into it: 17 is Q, 29 is ].
std::string controlName(char32_t code) {
    // NUL is named Space, which matches how the decoder reads NUL as Ctrl with a space.
    if (code == 0) return "Space";
    if (code < 0x20) return std::string(1, static_cast<char>('@' + code));
    // Codes of 32 and above have no Ctrl letter, so they are shown by number: 127 gives
    // "Control[127]".
    return "Control[" + std::to_string(static_cast<std::uint32_t>(code)) + "]";
}

std::string ownName(const KeyEvent& key) {
    switch (key.key) {
        // The brackets keep a character apart from key names. Rune 'Q' gives "Rune[Q]", while
        // Ctrl-Q gives "Ctrl+Q". A surrogate is written as U+FFFD.
        case Key::Rune: {
            std::string name = "Rune[";
            appendUtf8(name, key.rune);
            return name + "]";
        }
        case Key::Control:
            return controlName(key.rune);
        case Key::Enter:
            return "Enter";
        case Key::Tab:
            return "Tab";
        case Key::Backtab:
            return "Backtab";
        case Key::Backspace:
            return "Backspace";
        case Key::Escape:
            return "Esc";
        case Key::Up:
            return "Up";
        case Key::Down:
            return "Down";
        case Key::Left:
            return "Left";
        case Key::Right:
            return "Right";
        case Key::Home:
            return "Home";
        case Key::End:
            return "End";
        case Key::Insert:
            return "Insert";
        case Key::Delete:
            return "Delete";
        case Key::PageUp:
            return "PgUp";
        case Key::PageDown:
            return "PgDn";
        case Key::F1:
        case Key::F2:
        case Key::F3:
        case Key::F4:
        case Key::F5:
        case Key::F6:
        case Key::F7:
        case Key::F8:
        case Key::F9:
        case Key::F10:
        case Key::F11:
        case Key::F12: {
            std::string name = "F";
            // This relies on F1 to F12 being consecutive in Key. F5 gives 4 + 1, so the name is
            // "F5".
            name += std::to_string(static_cast<int>(key.key) - static_cast<int>(Key::F1) + 1);
            return name;
        }
    }
    // This is reached only for a value outside the listed keys.
    return "?";
}

}  // namespace

// Modifiers are written in the order of Words, not in bit order, each followed by '+'. Key::Right
// with Ctrl and Shift gives "Shift+Ctrl+Right", and Key::Control with rune 17 gives "Ctrl+Q".
std::string keyName(const KeyEvent& key) {
    constexpr std::array<std::pair<Mod, std::string_view>, 4> Words{{
        {Mod::Shift, "Shift"},
        {Mod::Alt, "Alt"},
        {Mod::Meta, "Meta"},
        {Mod::Ctrl, "Ctrl"},
    }};
    // A control code cannot be typed without Ctrl, whatever the event says.
    const Mod mods = key.key == Key::Control ? key.mods | Mod::Ctrl : key.mods;
    std::string name;
    for (const auto& [mod, word] : Words) {
        if (!has(mods, mod)) continue;
        name += word;
        name += '+';
    }
    return name + ownName(key);
}

}  // namespace mixer::tui
