// Fuzzes the grammar's scan as an input field carries it along its text: a field that keeps the
// scan of the text before the insertion point, and reads again after an edit before it, edits
// exactly as one that asks the rule about the whole text at every insertion. And the scan read in
// two pieces, split anywhere, is the scan read a character at a time.
//
// Input: a byte below 0x20 is an editing step (its value picks one), any other is typed as the
// character of that code point.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.hpp"
#include "tui/widgets/input_field.hpp"

namespace {

using namespace mixer;
using tui::Key;
using tui::KeyEvent;
using tui::Mod;

constexpr std::size_t MaxInput = 512;

void require(bool condition) {
    if (!condition) std::abort();
}

// The editing keys of a field: moves, deletions, and the word moves with Alt.
const std::array<KeyEvent, 14> EditingKeys = {{
    {Key::Left, 0, Mod::None},
    {Key::Right, 0, Mod::None},
    {Key::Home, 0, Mod::None},
    {Key::End, 0, Mod::None},
    {Key::Backspace, 0, Mod::None},
    {Key::Delete, 0, Mod::None},
    {Key::Left, 0, Mod::Alt},
    {Key::Right, 0, Mod::Alt},
    {Key::Control, 0x0B, Mod::Ctrl},  // to the end
    {Key::Control, 0x15, Mod::Ctrl},  // everything
    {Key::Control, 0x17, Mod::Ctrl},  // before the cursor
    {Key::Control, 0x02, Mod::Ctrl},
    {Key::Control, 0x06, Mod::Ctrl},
    {Key::Control, 0x04, Mod::Ctrl},
}};

void sameScanInPieces(std::string_view text) {
    FloatTextScan byChar;
    for (char c : text) byChar.add(c);
    const std::size_t split =
        text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
    FloatTextScan inPieces;
    inPieces.add(text.substr(0, split));
    inPieces.add(text.substr(split));
    require(inPieces == byChar);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MaxInput) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    sameScanInPieces(input);

    tui::InputField carrying(7), asking(7);
    carrying.setAcceptRule(FloatTextRule{});
    asking.setAcceptRule([](std::string_view text) { return acceptFloatText(text); });
    for (tui::InputField* field : {&carrying, &asking}) field->setRect({0, 0, 7, 1});
    for (unsigned char byte : input) {
        const KeyEvent key = byte < 0x20 ? EditingKeys[byte % EditingKeys.size()]
                                         : KeyEvent{Key::Rune, byte, Mod::None};
        carrying.onKey(key);
        asking.onKey(key);
        require(carrying.text() == asking.text());
        require(carrying.cursor() == asking.cursor());
    }
    return 0;
}
