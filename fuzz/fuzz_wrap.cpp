// Fuzzes the dialog text wrap: no line wider than asked, and nothing lost but the blanks and
// newlines a break drops.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tui/draw/text.hpp"

namespace {

bool isSeparator(char32_t ch) {
    return ch == U' ' || ch == U'\t' || ch == U'\f' || ch == U'\r' || ch == U'\n';
}

// The characters that must survive wrapping, in order: everything but blanks and newlines.
std::u32string visible(std::u32string_view text) {
    std::u32string out;
    for (char32_t ch : text) {
        if (!isSeparator(ch)) out.push_back(ch);
    }
    return out;
}

// A line may be wider than the width only when it holds a single character that is.
bool fits(std::u32string_view line, int width) {
    int columns = 0;
    int visibleCharacters = 0;
    for (char32_t ch : line) {
        int w = mixer::tui::charWidth(ch);
        columns += w;
        if (w > 0) ++visibleCharacters;
    }
    return columns <= width || visibleCharacters == 1;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "wrap invariant broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int width = data[0] % 100 + 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::u32string decoded = mixer::tui::decodeUtf8(text);

    std::size_t newlines = 0;
    for (char32_t ch : decoded) newlines += ch == U'\n';

    const std::vector<std::string> lines = mixer::tui::wrapText(text, width);
    std::u32string kept;
    for (const std::string& line : lines) {
        const std::u32string cells = mixer::tui::decodeUtf8(line);
        if (!fits(cells, width)) fail("a line is wider than the width");
        for (char32_t ch : cells) {
            if (ch == U'\n' || ch == U'\t' || ch == U'\f' || ch == U'\r') {
                fail("a line holds a newline, tab, form feed or carriage return");
            }
        }
        if (!cells.empty() && cells.back() == U' ') fail("a line ends in a blank");
        kept += visible(cells);
    }
    if (kept != visible(decoded)) fail("characters were lost, added or reordered");
    // Every newline ends a line of its own.
    if (lines.size() < newlines) fail("fewer lines than newlines");
    return 0;
}
