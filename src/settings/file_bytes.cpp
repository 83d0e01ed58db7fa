// The encoding of a file told from its first bytes and its NUL bytes, and a strict UTF-8
// check (no overlong forms, no surrogates, nothing past U+10FFFF).
#include "settings/file_bytes.hpp"

#include <algorithm>
#include <cstddef>

namespace mixer {

namespace {

// Enough of the file to see which half of each byte pair is NUL.
constexpr std::size_t PatternSample = 4096;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// ASCII written as UTF-16 leaves one byte of each pair NUL (the second in little-endian, the
// first in big-endian); text in scripts beyond ASCII leaves fewer, binary data no pattern.
bool looksLikeUtf16(std::string_view bytes) {
    const std::string_view sample = bytes.substr(0, PatternSample);
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        if (sample[i] == '\0') ++(i % 2 == 0 ? even : odd);
    }
    const std::size_t pairs = sample.size() / 2;
    const std::size_t more = std::max(even, odd), fewer = std::min(even, odd);
    return pairs >= 2 && 2 * more >= pairs && 8 * fewer <= more;
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

bool isUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        if (first < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence, and the bounds of its second byte that rule out overlong
        // forms, surrogates and code points past U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (first >= 0xC2 && first <= 0xDF) {
            length = 2;
        } else if (first >= 0xE0 && first <= 0xEF) {
            length = 3;
            if (first == 0xE0) low = 0xA0;
            if (first == 0xED) high = 0x9F;
        } else if (first >= 0xF0 && first <= 0xF4) {
            length = 4;
            if (first == 0xF0) low = 0x90;
            if (first == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (bytes.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (!isContinuation(static_cast<unsigned char>(bytes[i + k]))) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

FileBytes fileBytes(std::string_view bytes) {
    using namespace std::string_view_literals;
    // The UTF-32 marks first: the little-endian one begins with UTF-16's.
    if (startsWith(bytes, "\xFF\xFE\0\0"sv) || startsWith(bytes, "\0\0\xFE\xFF"sv))
        return FileBytes::Utf32;
    if (startsWith(bytes, "\xFF\xFE"sv) || startsWith(bytes, "\xFE\xFF"sv)) return FileBytes::Utf16;
    if (bytes.find('\0') != std::string_view::npos)
        return looksLikeUtf16(bytes) ? FileBytes::Utf16 : FileBytes::Binary;
    return isUtf8(bytes) ? FileBytes::Utf8 : FileBytes::Unknown;
}

}  // namespace mixer
