// Text from outside (file contents, file names, port paths, host names, typed values) made safe
// to print: a terminal must never receive a control sequence the program did not mean to send.
#pragma once

#include <string>
#include <string_view>

namespace mixer {

// Appends `byte` as plain printable ASCII: itself when printable, a backslash as "\\", and
// every other byte (C0 controls such as ESC and BEL, DEL, and every byte above 0x7F, so that
// no C1 control in any encoding gets through) as "\xNN" in upper-case hex.
inline void appendPrintable(std::string& out, char byte) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\\') {
        out += "\\\\";
    } else if (c < 0x20 || c > 0x7E) {
        static constexpr char Hex[] = "0123456789ABCDEF";
        out += {'\\', 'x', Hex[c >> 4], Hex[c & 15]};
    } else {
        out += byte;
    }
}

// `text` with every byte as appendPrintable gives it: "nodir\x1B]0;T\x07/x".
inline std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char byte : text) appendPrintable(out, byte);
    return out;
}

}  // namespace mixer
