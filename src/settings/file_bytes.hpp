// What the bytes of a file are, before they are read as lines: UTF-8 text, text in another
// encoding, or no text at all; so that a reader can say so in one line instead of on every line.
#pragma once

#include <string_view>

namespace mixer {

enum class FileBytes : unsigned char {
    Utf8,     // valid UTF-8 (ASCII among it)
    Utf16,    // with a byte-order mark, or ASCII text with every other byte NUL
    Utf32,    // with a byte-order mark
    Binary,   // NUL bytes in no UTF-16 pattern
    Unknown,  // no NUL bytes, but sequences that are no UTF-8: another 8-bit encoding or data
};

FileBytes fileBytes(std::string_view bytes);

}  // namespace mixer
