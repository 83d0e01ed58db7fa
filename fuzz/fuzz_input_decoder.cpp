// Fuzzes the input decoder: any bytes, in any chunking, decode to the same events; no event
// carries a control character as text; unknown sequences of any length yield nothing; Alt with a
// key that once opened a control string leaves the bytes after it as they are alone; any bytes
// pasted are one paste event, however split; a split mouse report stays a mouse report, a pause
// inside it included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/input/input_decoder.hpp"

namespace {

using mixer::tui::Event;
using mixer::tui::InputDecoder;
using mixer::tui::Key;
using mixer::tui::KeyEvent;
using mixer::tui::Mod;
using mixer::tui::MouseEvent;
using mixer::tui::PasteEvent;

constexpr std::string_view PasteStart = "\x1b[200~";
constexpr std::string_view PasteEnd = "\x1b[201~";

void append(std::vector<Event>& to, const std::vector<Event>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

std::vector<Event> decodeWhole(std::string_view bytes) {
    InputDecoder decoder;
    auto events = decoder.feed(bytes);
    append(events, decoder.expire());
    if (decoder.pending()) std::abort();
    return events;
}

// Chunk lengths come from the input itself, so the fuzzer steers the boundaries as well.
std::vector<Event> decodeChunked(std::string_view bytes) {
    InputDecoder decoder;
    std::vector<Event> events;
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const auto seed = static_cast<unsigned char>(bytes[(i * 7) % bytes.size()]);
        const std::size_t length = std::min<std::size_t>(1 + seed % 13, bytes.size() - at);
        append(events, decoder.feed(bytes.substr(at, length)));
        at += length;
    }
    append(events, decoder.expire());
    return events;
}

bool isText(char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    return !control && !surrogate && c <= 0x10FFFF;
}

void check(const Event& event) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        if (key->key == Key::Rune && !isText(key->rune)) std::abort();
        if (key->key == Key::Control &&
            (key->rune < 1 || key->rune > 31 || !mixer::tui::has(key->mods, Mod::Ctrl)))
            std::abort();
        if (key->key != Key::Rune && key->key != Key::Control && key->rune != 0) std::abort();
        if (key->key == Key::Backtab && mixer::tui::has(key->mods, Mod::Shift)) std::abort();
        if (mixer::tui::keyName(*key).empty()) std::abort();
        return;
    }
    if (const auto* paste = std::get_if<PasteEvent>(&event)) {
        if (paste->text.size() > mixer::tui::MaxPasteBytes) std::abort();
        if (!paste->whole && paste->text.size() != mixer::tui::MaxPasteBytes) std::abort();
        return;
    }
    const auto& mouse = std::get<MouseEvent>(event);
    if (mouse.x < 0 || mouse.y < 0) std::abort();
}

// Sequences nobody asked for, whatever their parameters, are swallowed whole: no key, no text.
void checkSwallowed(std::string_view bytes) {
    std::string params, printable;
    for (char c : bytes.substr(0, 4096)) {
        params.push_back(static_cast<char>('0' + (static_cast<unsigned char>(c) % 16)));
        printable.push_back(static_cast<char>(' ' + (static_cast<unsigned char>(c) % 95)));
    }
    if (!decodeWhole("\x1b[" + params + "y").empty()) std::abort();
}

// ESC ], P, _, ^ and X are Alt with that key, at once: what follows decodes as it does alone.
void checkAltKeysOpenNothing(std::string_view bytes) {
    for (const char introducer : {']', 'P', '_', '^', 'X'}) {
        std::vector<Event> expected{
            KeyEvent{Key::Rune, static_cast<char32_t>(introducer), Mod::Alt}};
        append(expected, decodeWhole(bytes));
        if (decodeWhole(std::string("\x1b") + introducer + std::string(bytes)) != expected) {
            std::abort();
        }
    }
}

// Any bytes but the end marker, pasted, are one paste of exactly those bytes (up to what is
// kept), whatever the split; the bytes after the paste decode as they do alone.
void checkPaste(std::string_view bytes) {
    std::string text(bytes);
    // Spoiling the marker's last byte cannot make a marker elsewhere: each one needs a '~'.
    for (auto at = text.find(PasteEnd); at != std::string::npos; at = text.find(PasteEnd, at)) {
        text[at + PasteEnd.size() - 1] = 'x';
    }
    const std::string pasted = std::string(PasteStart) + text + std::string(PasteEnd) + text;
    const bool whole = text.size() <= mixer::tui::MaxPasteBytes;
    std::vector<Event> expected{PasteEvent{text.substr(0, mixer::tui::MaxPasteBytes), whole}};
    append(expected, decodeWhole(text));
    if (decodeWhole(pasted) != expected || decodeChunked(pasted) != expected) std::abort();
}

// A mouse report split anywhere and completed within the Escape wait is that report, never
// an Escape key.
void checkSplitMouse(std::string_view bytes) {
    if (bytes.size() < 4) return;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::string report = "\x1b[<" + std::to_string(at(0) % 3) + ";" +
                               std::to_string(1 + at(1)) + ";" + std::to_string(1 + at(2)) +
                               (at(3) % 2 ? "M" : "m");
    const std::size_t split = 1 + at(3) % (report.size() - 1);
    InputDecoder decoder;
    auto events = decoder.feed(report.substr(0, split));
    append(events, decoder.feed(report.substr(split)));
    if (events.size() != 1 || !std::holds_alternative<MouseEvent>(events[0])) std::abort();

    // Split once it is under way (ESC [ and one more byte), with a pause of any length between
    // the parts: the caller waits out the Escape wait only where the decoder asks for it.
    const std::size_t late = 3 + at(3) % (report.size() - 3);
    InputDecoder slow;
    auto paused = slow.feed(report.substr(0, late));
    if (slow.wantsEscapeWait()) append(paused, slow.expire());
    append(paused, slow.feed(report.substr(late)));
    if (paused != events) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto whole = decodeWhole(bytes);
    if (decodeChunked(bytes) != whole) std::abort();
    for (const auto& event : whole) check(event);
    checkSwallowed(bytes);
    checkAltKeysOpenNothing(bytes);
    checkPaste(bytes);
    checkSplitMouse(bytes);
    return 0;
}
