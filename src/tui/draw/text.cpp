// Display width of characters and UTF-8 conversion.
#include "tui/draw/text.hpp"

#include <algorithm>
#include <array>

namespace mixer::tui {
namespace {

// Both ends are inclusive.
struct Range {
    char32_t first;
    char32_t last;
};

// Characters that take two columns: East Asian wide and fullwidth blocks and emoji.
constexpr std::array<Range, 18> WideRanges{{
    {0x1100, 0x115F},
    {0x231A, 0x231B},
    {0x2329, 0x232A},
    {0x23E9, 0x23EC},
    {0x2E80, 0x303E},
    {0x3041, 0x33FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
}};

// Combining marks and other characters that take no column of their own.
constexpr std::array<Range, 10> ZeroRanges{{
    {0x0300, 0x036F},
    {0x0483, 0x0489},
    {0x0591, 0x05BD},
    {0x0610, 0x061A},
    {0x064B, 0x065F},
    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},
    {0x200B, 0x200F},
    {0x20D0, 0x20FF},
    {0xFE20, 0xFE2F},
}};

// The table must be sorted and without overlaps. lower_bound finds the first range whose last is
// not below ch, and ch belongs to it only if it is not below its first. For 0x3040 that range is
// {0x3041, 0x33FF}, whose first is greater, so the result is false.
template <std::size_t N>
bool inRanges(const std::array<Range, N>& ranges, char32_t ch) {
    auto it = std::lower_bound(ranges.begin(), ranges.end(), ch,
                               [](const Range& r, char32_t c) { return r.last < c; });
    return it != ranges.end() && it->first <= ch;
}

}  // namespace

// C0 controls, DEL and C1 controls take 0 columns. Below 0x300 no table entry applies, so 1 is
// returned without a search. The zero-width table is checked before the wide one.
int charWidth(char32_t ch) {
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) return 0;
    if (ch < 0x300) return 1;
    if (inRanges(ZeroRanges, ch)) return 0;
    if (inRanges(WideRanges, ch)) return 2;
    return 1;
}

// On a bad sequence one U+FFFD is emitted and only one byte is skipped, so the bytes after it are
// read again as lead bytes. For example, 0xC3 followed by 'A' fails on the continuation test and
// gives U+FFFD and then 'A'. A sequence cut off at the end of the text is handled the same way.
std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 0xxxxxxx gives 1, 110xxxxx gives 2,
        // 1110xxxx gives 3 and 11110xxx gives 4. A stray continuation byte, or 0xF8 and above,
        // gives 0 and fails.
        int len = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 0;
        char32_t ch = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
        for (int k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            ok = (c & 0xC0) == 0x80;
            ch = (ch << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        static constexpr char32_t MinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
        // MinForLength is indexed by the length. C0 80 decodes to 0, which is below 0x80 and so is
        // rejected as overlong. When len is 0, ok is already false, so the index is never read.
        if (ok && (ch < MinForLength[len] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))) {
            ok = false;
        }
        if (!ok) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(ch);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

void appendUtf8(std::string& out, char32_t ch) {
    // Surrogates and values past U+10FFFF have no encoding.
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = U'\uFFFD';
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        // Because ch is at most 0x10FFFF here, ch >> 18 is at most 4, so the lead byte stays
        // within 0xF0 to 0xF4.
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    // Every character needs at least one byte, so this reserves the smallest possible size.
    out.reserve(text.size());
    for (char32_t ch : text) appendUtf8(out, ch);
    return out;
}

// Controls add 0 and invalid bytes add 1 each, because they decode to U+FFFD.
int displayWidth(std::string_view utf8) {
    int width = 0;
    for (char32_t ch : decodeUtf8(utf8)) width += charWidth(ch);
    return width;
}

}  // namespace mixer::tui
