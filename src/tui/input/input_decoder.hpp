// Turns terminal input bytes into key and mouse events. Pure: no I/O, no clock of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/input/event.hpp"

namespace mixer::tui {

// How long a lone Escape waits for the rest of a sequence before it counts as the Escape key.
inline constexpr int EscapeWaitMs = 50;
// How long an open paste waits for its next byte before it ends where it is: a terminal sends a
// paste as fast as the link goes, so a pause this long means its end marker was lost.
inline constexpr int PasteWaitMs = 1000;
// The most of one paste that is kept (bytes). No widget takes more text than this at once; a
// longer paste is read to its end at the same cost per byte and comes out marked as not whole.
inline constexpr std::size_t MaxPasteBytes = 64 * 1024;

class InputDecoder {
public:
    // Decodes as much of `bytes` (appended to what is pending) as is complete.
    std::vector<Event> feed(std::string_view bytes);
    // Whether an incomplete sequence, character or paste is pending.
    bool pending() const { return state_ != State::Ground; }
    // Whether what is pending may still be a key of its own: a lone ESC (the Escape key), an
    // introducer with nothing after it yet, a character cut short. The caller then waits
    // EscapeWaitMs for more bytes and calls expire() if none came. Once a sequence is under
    // way (ESC [ or ESC O and at least one more byte) it is not: the rest is waited for as long
    // as it takes and delivered whole, however slow the link.
    bool wantsEscapeWait() const;
    // How long the caller waits for more bytes before it calls expire(): EscapeWaitMs while
    // wantsEscapeWait(), PasteWaitMs while a paste is open, none when nothing pending expires.
    std::optional<int> expireAfterMs() const;
    // Resolves what is pending after the wait: a lone ESC becomes the Escape key; an open paste
    // ends with the text that came; an incomplete sequence is dropped.
    std::vector<Event> expire();

private:
    // One byte at a time through the states of the ECMA-48 sequence grammar, so memory stays
    // bounded and the split of the input into chunks cannot matter.
    enum class State : std::uint8_t {
        Ground,
        Escape,    // after ESC
        Csi,       // after ESC [
        Ss3,       // after ESC O
        Paste,     // between the paste markers: text, whatever the bytes
        Utf8,      // inside a multi-byte character
        X10Mouse,  // after ESC [ M: three raw bytes follow
    };

    // Longer parameter lists mean nothing to any key or mouse report.
    static constexpr int MaxParams = 16;

    struct Sequence {
        std::array<int, MaxParams> params{};     // 0 when empty
        std::array<int, MaxParams> subParams{};  // the first ':' sub-parameter of each, 0 if none
        int count = 0;                           // parameters begun
        int subIndex = 0;                        // position in the current ':' list
        char marker = 0;                         // private marker '<', '=', '>' or '?'
        bool intermediate = false;
        bool malformed = false;
    };

    void step(unsigned char byte, std::vector<Event>& out);
    void ground(unsigned char byte, std::vector<Event>& out);
    void escape(unsigned char byte, std::vector<Event>& out);
    void text(unsigned char byte, Mod mods, std::vector<Event>& out);
    void utf8(unsigned char byte, std::vector<Event>& out);
    void controlSequence(unsigned char byte, std::vector<Event>& out);
    void parameter(unsigned char byte);
    void finish(unsigned char final, std::vector<Event>& out);
    void x10Mouse(unsigned char byte, std::vector<Event>& out);
    void pasted(unsigned char byte, std::vector<Event>& out);
    void keepPasted(std::string_view bytes);
    void endPaste(std::vector<Event>& out);
    std::optional<Event> csiEvent(unsigned char final) const;
    std::optional<Event> ss3Event(unsigned char final) const;
    void beginSequence(State state);
    void reset();

    State state_ = State::Ground;
    Mod prefixMods_ = Mod::None;  // Alt, for what follows an ESC prefix
    // Whether any byte of the pending sequence has come since its introducer.
    bool underWay_ = false;
    Sequence sequence_;
    char32_t utf8Code_ = 0;
    int utf8Missing_ = 0;
    unsigned char utf8Low_ = 0;  // bounds of the next continuation byte
    unsigned char utf8High_ = 0;
    std::array<unsigned char, 3> mouseBytes_{};
    int mouseCount_ = 0;
    std::string paste_;  // the open paste's text so far, at most MaxPasteBytes
    bool pasteCut_ = false;
    std::size_t endMatched_ = 0;  // bytes of the end marker seen so far, not yet text
};

}  // namespace mixer::tui
