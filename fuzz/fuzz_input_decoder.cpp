// Fuzzes the input decoder: any bytes, in any chunking, decode to the same events, and no
// event carries a control character as text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/input_decoder.hpp"

namespace {

using mixer::tui::Event;
using mixer::tui::InputDecoder;
using mixer::tui::Key;
using mixer::tui::KeyEvent;
using mixer::tui::Mod;
using mixer::tui::MouseEvent;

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
    const auto& mouse = std::get<MouseEvent>(event);
    if (mouse.x < 0 || mouse.y < 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto whole = decodeWhole(bytes);
    if (decodeChunked(bytes) != whole) std::abort();
    for (const auto& event : whole) check(event);
    return 0;
}
