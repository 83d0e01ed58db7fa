// Decodes terminal input: UTF-8 text, C0 controls, ESC-prefixed Alt keys, CSI and SS3 key
// sequences, SGR and X10 mouse reports, bracketed pastes; replies nobody asked for are dropped.
#include "tui/input/input_decoder.hpp"

#include <algorithm>
#include <utility>

namespace mixer::tui {
namespace {

constexpr unsigned char Can = 0x18;
constexpr unsigned char Sub = 0x1A;
constexpr unsigned char Esc = 0x1B;
constexpr unsigned char Del = 0x7F;

// No key code or cell coordinate is larger; a bigger number makes its sequence meaningless.
constexpr int MaxParamValue = 0x10FFFF;
// The modifier parameter is 1 plus a bit set; CSI u terminals add lock bits up to 255.
constexpr int MaxModifierParam = 256;
// X10 mouse bytes carry the button and 1-based coordinates offset by a space.
constexpr int X10Offset = 32;
// Bracketed paste: CSI 200 ~ opens it, CSI 201 ~ ends it.
constexpr int PasteStartParam = 200;
constexpr std::string_view PasteEnd = "\x1b[201~";

constexpr Mod without(Mod set, Mod m) {
    return static_cast<Mod>(static_cast<std::uint8_t>(set) & ~static_cast<std::uint8_t>(m));
}

KeyEvent named(Key key, Mod mods = Mod::None) {
    return KeyEvent{key, 0, mods};
}

// The key that a lone C0 byte or DEL stands for.
KeyEvent controlKey(unsigned char byte) {
    switch (byte) {
        case 0x00:
            return KeyEvent{Key::Rune, U' ', Mod::Ctrl};  // Ctrl-Space and Ctrl-@ both send NUL
        case 0x09:
            return named(Key::Tab);
        case 0x0D:
            return named(Key::Enter);
        case Esc:
            return named(Key::Escape);
        case Del:
            return named(Key::Backspace);
        default:
            return KeyEvent{Key::Control, byte, Mod::Ctrl};
    }
}

// Shift+Tab is the back-tab key itself: on back-tab, Shift is implied and never reported, so
// every way a terminal may spell it gives the one key the focus cycle looks for.
KeyEvent withMods(KeyEvent key, Mod extra) {
    key.mods = key.mods | extra;
    if (key.key == Key::Tab && has(key.mods, Mod::Shift)) key.key = Key::Backtab;
    if (key.key == Key::Backtab) key.mods = without(key.mods, Mod::Shift);
    return key;
}

bool isText(char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    return !control && !surrogate && c <= 0x10FFFF;
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8); empty means none.
std::optional<Mod> modsFromParam(int param) {
    if (param > MaxModifierParam) return std::nullopt;
    if (param < 2) return Mod::None;
    const int bits = param - 1;
    Mod mods = Mod::None;
    if (bits & 1) mods = mods | Mod::Shift;
    if (bits & 2) mods = mods | Mod::Alt;
    if (bits & 4) mods = mods | Mod::Ctrl;
    if (bits & 8) mods = mods | Mod::Meta;
    return mods;
}

bool isAsciiLetter(int code) {
    return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
}

// A key reported by its character code with modifiers (CSI k;m u and CSI 27;m;k ~), decoded
// to the same event as the plain bytes a terminal would otherwise send for it.
std::optional<KeyEvent> keyFromCode(int code, Mod mods, char32_t shifted) {
    if (code <= 0) return std::nullopt;  // no key has code 0; Ctrl-Space is reported as 32
    switch (code) {
        case 0x09:
            return withMods(named(Key::Tab), mods);
        case 0x0D:
            return withMods(named(Key::Enter), mods);
        case Esc:
            return withMods(named(Key::Escape), mods);
        case Del:
            return withMods(named(Key::Backspace), mods);
        default:
            break;
    }
    if (code < 0x20) return withMods(controlKey(static_cast<unsigned char>(code)), mods);
    const bool hasControlCode = isAsciiLetter(code) || code == '@' || (code >= '[' && code <= '_');
    if (has(mods, Mod::Ctrl) && hasControlCode) {
        // The C0 byte for Ctrl+letter carries neither the letter nor Shift, so neither may this.
        const auto c0 = static_cast<unsigned char>(code & 0x1F);
        return withMods(controlKey(c0), without(mods, Mod::Shift | Mod::Ctrl));
    }
    auto c = static_cast<char32_t>(code);
    if (has(mods, Mod::Shift)) {
        if (shifted != 0) {
            c = shifted;
            mods = without(mods, Mod::Shift);
        } else if (isAsciiLetter(code)) {
            c = static_cast<char32_t>(code & ~0x20);
            mods = without(mods, Mod::Shift);
        }
    }
    // CSI u terminals report keypad and media keys in the private use area: none is text.
    const bool privateUse = c >= 0xE000 && c <= 0xF8FF;
    if (!isText(c) || privateUse) return std::nullopt;
    return KeyEvent{Key::Rune, c, mods};
}

enum class MouseReport : std::uint8_t { X10, SgrPress, SgrRelease };

// Button byte: low bits 0 left, 1 middle, 2 right, 3 release (X10); +4 Shift, +8 Alt, +16 Ctrl,
// +32 motion, +64 wheel. Coordinates arrive 1-based.
std::optional<MouseEvent> mouseEvent(int buttons, int x, int y, MouseReport report) {
    // Buttons 8 to 11 (+128) mean nothing to a form.
    if (buttons < 0 || buttons > 127 || x < 1 || y < 1) return std::nullopt;
    MouseEvent event;
    event.x = x - 1;
    event.y = y - 1;
    if (buttons & 4) event.mods = event.mods | Mod::Shift;
    if (buttons & 8) event.mods = event.mods | Mod::Alt;
    if (buttons & 16) event.mods = event.mods | Mod::Ctrl;
    const int low = buttons & 3;
    const auto button = static_cast<MouseButton>(low);
    if (buttons & 64) {
        if (report == MouseReport::SgrRelease) return std::nullopt;  // a wheel has no release
        event.button = static_cast<MouseButton>(static_cast<int>(MouseButton::WheelUp) + low);
        event.action = MouseAction::Press;
    } else if (buttons & 32) {
        event.button = button;
        event.action = MouseAction::Motion;
    } else if (report == MouseReport::SgrRelease) {
        event.button = button;
        event.action = MouseAction::Release;
    } else if (low == 3) {
        if (report != MouseReport::X10) return std::nullopt;
        event.button = MouseButton::None;  // X10 does not say which button was let go
        event.action = MouseAction::Release;
    } else {
        event.button = button;
        event.action = MouseAction::Press;
    }
    return event;
}

std::optional<Key> tildeKey(int param) {
    switch (param) {
        case 1:
        case 7:
            return Key::Home;
        case 2:
            return Key::Insert;
        case 3:
            return Key::Delete;
        case 4:
        case 8:
            return Key::End;
        case 5:
            return Key::PageUp;
        case 6:
            return Key::PageDown;
        case 11:
            return Key::F1;
        case 12:
            return Key::F2;
        case 13:
            return Key::F3;
        case 14:
            return Key::F4;
        case 15:
            return Key::F5;
        case 17:
            return Key::F6;
        case 18:
            return Key::F7;
        case 19:
            return Key::F8;
        case 20:
            return Key::F9;
        case 21:
            return Key::F10;
        case 23:
            return Key::F11;
        case 24:
            return Key::F12;
        default:
            return std::nullopt;
    }
}

// Finals shared by the CSI and SS3 forms of the cursor, Home, End and F1-F4 keys.
std::optional<Key> letterKey(unsigned char final) {
    switch (final) {
        case 'A':
            return Key::Up;
        case 'B':
            return Key::Down;
        case 'C':
            return Key::Right;
        case 'D':
            return Key::Left;
        case 'H':
            return Key::Home;
        case 'F':
            return Key::End;
        case 'P':
            return Key::F1;
        case 'Q':
            return Key::F2;
        case 'R':
            return Key::F3;
        case 'S':
            return Key::F4;
        default:
            return std::nullopt;
    }
}

std::optional<Event> keyWithParam(std::optional<Key> key, int modifierParam) {
    const auto mods = modsFromParam(modifierParam);
    if (!key || !mods) return std::nullopt;
    return withMods(named(*key), *mods);
}

}  // namespace

std::vector<Event> InputDecoder::feed(std::string_view bytes) {
    std::vector<Event> events;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (state_ == State::Paste && endMatched_ == 0) {
            // Pasted text up to the next ESC, which may begin the end marker, goes in at once.
            const std::size_t escape =
                std::min(bytes.find(static_cast<char>(Esc), at), bytes.size());
            keepPasted(bytes.substr(at, escape - at));
            at = escape;
            if (at == bytes.size()) break;
        }
        step(static_cast<unsigned char>(bytes[at++]), events);
    }
    return events;
}

std::vector<Event> InputDecoder::expire() {
    std::vector<Event> events;
    if (state_ == State::Escape) events.emplace_back(named(Key::Escape, prefixMods_));
    // The bytes of an end marker cut short are dropped with it.
    if (state_ == State::Paste) endPaste(events);
    reset();
    return events;
}

std::optional<int> InputDecoder::expireAfterMs() const {
    if (state_ == State::Paste) return PasteWaitMs;
    if (wantsEscapeWait()) return EscapeWaitMs;
    return std::nullopt;
}

bool InputDecoder::wantsEscapeWait() const {
    switch (state_) {
        case State::Ground:
        case State::X10Mouse:
        case State::Paste:
            return false;
        case State::Escape:
        case State::Utf8:
            return true;
        case State::Csi:
        case State::Ss3:
            return !underWay_;
    }
    return true;
}

void InputDecoder::reset() {
    state_ = State::Ground;
    prefixMods_ = Mod::None;
    underWay_ = false;
}

void InputDecoder::beginSequence(State state) {
    state_ = state;
    sequence_ = Sequence{};
}

void InputDecoder::step(unsigned char byte, std::vector<Event>& out) {
    switch (state_) {
        case State::Ground:
            ground(byte, out);
            return;
        case State::Escape:
            escape(byte, out);
            return;
        case State::Csi:
        case State::Ss3:
            underWay_ = true;
            controlSequence(byte, out);
            return;
        case State::Utf8:
            utf8(byte, out);
            return;
        case State::X10Mouse:
            x10Mouse(byte, out);
            return;
        case State::Paste:
            pasted(byte, out);
            return;
    }
}

void InputDecoder::ground(unsigned char byte, std::vector<Event>& out) {
    if (byte == Esc) {
        state_ = State::Escape;
        prefixMods_ = Mod::None;
    } else if (byte < 0x20 || byte == Del) {
        out.emplace_back(controlKey(byte));
    } else {
        text(byte, Mod::None, out);
    }
}

// Only ESC [ and ESC O begin anything. The terminal's answers to our queries are all CSI
// sequences and no control string (OSC, DCS, APC, PM, SOS) is ever asked for, so ESC ] or
// ESC P is Alt with that key: a string opened by a key would swallow every key after it.
void InputDecoder::escape(unsigned char byte, std::vector<Event>& out) {
    underWay_ = false;
    switch (byte) {
        case '[':
            beginSequence(State::Csi);
            return;
        case 'O':
            beginSequence(State::Ss3);
            return;
        case Can:
        case Sub:
            reset();
            return;
        case Esc:
            // ESC ESC is Alt+Escape, or the Alt prefix of a key sequence that follows.
            if (prefixMods_ == Mod::None) {
                prefixMods_ = Mod::Alt;
            } else {
                out.emplace_back(named(Key::Escape, Mod::Alt));
                prefixMods_ = Mod::None;
            }
            return;
        default:
            break;
    }
    if (byte < 0x20 || byte == Del) {
        reset();
        out.emplace_back(withMods(controlKey(byte), Mod::Alt));
    } else {
        text(byte, Mod::Alt, out);
    }
}

void InputDecoder::text(unsigned char byte, Mod mods, std::vector<Event>& out) {
    state_ = State::Ground;
    prefixMods_ = Mod::None;
    if (byte < 0x80) {
        out.emplace_back(KeyEvent{Key::Rune, byte, mods});
        return;
    }
    // The bounds on the second byte rule out overlong forms, surrogates and values past U+10FFFF.
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
        utf8Missing_ = 1;
        utf8Code_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        utf8Missing_ = 2;
        utf8Code_ = byte & 0x0F;
        if (byte == 0xE0) utf8Low_ = 0xA0;
        if (byte == 0xED) utf8High_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        utf8Missing_ = 3;
        utf8Code_ = byte & 0x07;
        if (byte == 0xF0) utf8Low_ = 0x90;
        if (byte == 0xF4) utf8High_ = 0x8F;
    } else {
        return;  // a stray continuation byte or one UTF-8 never uses: no text
    }
    state_ = State::Utf8;
    prefixMods_ = mods;
}

void InputDecoder::utf8(unsigned char byte, std::vector<Event>& out) {
    if (byte < utf8Low_ || byte > utf8High_) {
        // The character broke off: drop it, and let this byte start afresh.
        reset();
        ground(byte, out);
        return;
    }
    utf8Code_ = (utf8Code_ << 6) | (byte & 0x3F);
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
    if (--utf8Missing_ > 0) return;
    if (isText(utf8Code_)) out.emplace_back(KeyEvent{Key::Rune, utf8Code_, prefixMods_});
    reset();
}

void InputDecoder::controlSequence(unsigned char byte, std::vector<Event>& out) {
    if (byte == Esc) {
        // An ESC abandons the sequence, as in a terminal's own parser, and begins the next one.
        reset();
        state_ = State::Escape;
    } else if (byte == Can || byte == Sub) {
        reset();
    } else if (byte < 0x20) {
        // Terminals execute a control met inside a sequence and go on; a key typed then is kept.
        out.emplace_back(controlKey(byte));
    } else if (byte < 0x30) {
        sequence_.intermediate = true;
    } else if (byte < 0x40) {
        parameter(byte);
    } else if (byte < 0x7F) {
        finish(byte, out);
    } else {
        sequence_.malformed = true;  // DEL and bytes past ASCII have no place here
    }
}

void InputDecoder::parameter(unsigned char byte) {
    Sequence& s = sequence_;
    if (s.intermediate) {
        s.malformed = true;
        return;
    }
    if (byte >= '<') {
        if (s.count == 0 && s.marker == 0) {
            s.marker = static_cast<char>(byte);
        } else {
            s.malformed = true;
        }
        return;
    }
    if (s.count == 0) s.count = 1;
    if (byte == ';') {
        if (s.count == MaxParams) {
            s.malformed = true;
        } else {
            ++s.count;
            s.subIndex = 0;
        }
        return;
    }
    if (byte == ':') {
        s.subIndex = std::min(s.subIndex + 1, 2);
        return;
    }
    if (s.subIndex > 1) return;  // later sub-parameters are not used
    int& value = (s.subIndex == 0 ? s.params : s.subParams)[s.count - 1];
    value = value * 10 + (byte - '0');
    if (value > MaxParamValue) {
        value = MaxParamValue;
        s.malformed = true;
    }
}

void InputDecoder::finish(unsigned char final, std::vector<Event>& out) {
    const Sequence& s = sequence_;
    const bool startsX10 = state_ == State::Csi && final == 'M' && s.count == 0 && s.marker == 0 &&
                           !s.intermediate && !s.malformed;
    const bool startsPaste = state_ == State::Csi && final == '~' && s.count == 1 &&
                             s.params[0] == PasteStartParam && s.marker == 0 && !s.intermediate &&
                             !s.malformed;
    const std::optional<Event> event = state_ == State::Csi ? csiEvent(final) : ss3Event(final);
    const Mod prefix = prefixMods_;
    reset();
    if (startsPaste) {
        state_ = State::Paste;
        paste_.clear();
        pasteCut_ = false;
        endMatched_ = 0;
        return;
    }
    if (startsX10) {
        state_ = State::X10Mouse;
        prefixMods_ = prefix;
        mouseCount_ = 0;
        return;
    }
    if (!event) return;
    if (const auto* key = std::get_if<KeyEvent>(&*event)) {
        out.emplace_back(withMods(*key, prefix));
    } else {
        MouseEvent mouse = std::get<MouseEvent>(*event);
        mouse.mods = mouse.mods | prefix;
        out.emplace_back(mouse);
    }
}

void InputDecoder::x10Mouse(unsigned char byte, std::vector<Event>& out) {
    // Raw bytes, not UTF-8: an ESC is taken as a coordinate byte, never as a new sequence. Any
    // other control cannot belong to a report (the button and both coordinates are offset by a
    // space), so it ends one that never was (Alt+[ and M typed by a person) and is the key it
    // is: a Ctrl-C after them is not eaten.
    if (byte < X10Offset && byte != Esc) {
        reset();
        step(byte, out);
        return;
    }
    mouseBytes_[static_cast<std::size_t>(mouseCount_++)] = byte;
    if (mouseCount_ < static_cast<int>(mouseBytes_.size())) return;
    const Mod prefix = prefixMods_;
    reset();
    auto event = mouseEvent(mouseBytes_[0] - X10Offset, mouseBytes_[1] - X10Offset,
                            mouseBytes_[2] - X10Offset, MouseReport::X10);
    if (!event) return;
    event->mods = event->mods | prefix;
    out.emplace_back(*event);
}

// Everything up to the end marker is text, ESC and controls included. The marker is matched a
// byte at a time, so a paste split anywhere across reads costs one step per byte.
void InputDecoder::pasted(unsigned char byte, std::vector<Event>& out) {
    if (byte == static_cast<unsigned char>(PasteEnd[endMatched_])) {
        if (++endMatched_ == PasteEnd.size()) {
            endPaste(out);
            reset();
        }
        return;
    }
    // Not the marker after all: what looked like its start was text. Only its first byte is
    // an ESC, so this byte can begin the marker only if it is one.
    keepPasted(PasteEnd.substr(0, endMatched_));
    endMatched_ = byte == Esc ? 1 : 0;
    if (endMatched_ == 0) keepPasted(std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

void InputDecoder::keepPasted(std::string_view bytes) {
    const std::size_t room = MaxPasteBytes - paste_.size();
    if (bytes.size() > room) pasteCut_ = true;
    paste_.append(bytes.substr(0, room));
}

void InputDecoder::endPaste(std::vector<Event>& out) {
    out.emplace_back(PasteEvent{std::exchange(paste_, {}), !pasteCut_});
    pasteCut_ = false;
    endMatched_ = 0;
}

std::optional<Event> InputDecoder::csiEvent(unsigned char final) const {
    const Sequence& s = sequence_;
    if (s.malformed || s.intermediate) return std::nullopt;
    const auto param = [&s](int i) {
        return i < s.count ? s.params[static_cast<std::size_t>(i)] : 0;
    };
    if (s.marker == '<') {
        if ((final != 'M' && final != 'm') || s.count != 3) return std::nullopt;
        const auto report = final == 'm' ? MouseReport::SgrRelease : MouseReport::SgrPress;
        const auto mouse = mouseEvent(param(0), param(1), param(2), report);
        if (!mouse) return std::nullopt;
        return *mouse;
    }
    if (s.marker != 0) return std::nullopt;  // replies to queries, never keys
    switch (final) {
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'H':
        case 'F':
        case 'Z':
            if (s.count > 2) return std::nullopt;
            return keyWithParam(final == 'Z' ? Key::Backtab : letterKey(final), param(1));
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            // Only the F1-F4 forms; CSI row;col R is a cursor position report.
            if (s.count == 0) return keyWithParam(letterKey(final), 0);
            if (s.count != 2 || param(0) != 1) return std::nullopt;
            return keyWithParam(letterKey(final), param(1));
        case '~': {
            if (param(0) == 27) {
                // xterm's modifyOtherKeys: CSI 27 ; modifiers ; code ~
                const auto mods = modsFromParam(param(1));
                if (s.count != 3 || !mods) return std::nullopt;
                const auto key = keyFromCode(param(2), *mods, 0);
                if (!key) return std::nullopt;
                return *key;
            }
            if (s.count > 2) return std::nullopt;
            return keyWithParam(tildeKey(param(0)), param(1));
        }
        case 'u': {
            // CSI code[:shifted] ; modifiers[:event] u; event type 3 is a key release.
            const auto mods = modsFromParam(param(1));
            if (s.count == 0 || s.count > 3 || !mods || s.subParams[1] == 3) return std::nullopt;
            const auto key = keyFromCode(param(0), *mods, static_cast<char32_t>(s.subParams[0]));
            if (!key) return std::nullopt;
            return *key;
        }
        default:
            return std::nullopt;
    }
}

std::optional<Event> InputDecoder::ss3Event(unsigned char final) const {
    const Sequence& s = sequence_;
    if (s.malformed || s.intermediate || s.marker != 0 || s.count > 1) return std::nullopt;
    // Old xterms put the modifier parameter straight after SS3: ESC O 5 A.
    return keyWithParam(letterKey(final), s.params[0]);
}

}  // namespace mixer::tui
