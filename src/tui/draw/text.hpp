// Display width of characters and UTF-8 text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mixer::tui {

// Columns a character takes on a terminal: 0 for combining marks and controls, 2 for wide
// East Asian characters and emoji, 1 otherwise.
int charWidth(char32_t ch);

// Decodes UTF-8; invalid bytes become U+FFFD.
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);
void appendUtf8(std::string& out, char32_t ch);

int displayWidth(std::string_view utf8);

// Wraps text to lines of at most `width` columns by the message dialog's rule: break after
// , . - : ; ! ? & # + (blanks after dropped), at runs of blanks (dropped), always at a newline.
std::vector<std::string> wrapText(std::string_view utf8, int width);

}  // namespace mixer::tui
