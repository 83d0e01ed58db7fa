// What the end-to-end tests against the simulator read: a screen's text with blanks and borders
// left out (so a wrapped dialog reads as one line), the lines of a stream, and the writes the
// simulator received.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/screen_picture.hpp"
#include "support/simulator.hpp"

namespace mixer::test {

// The text with every blank and border left out: wrapped dialog lines join up again, wherever
// the wrap fell.
inline std::string squeezed(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ') {
            ++i;
        } else if (c >= 0x80) {
            std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
            const std::string glyph = text.substr(i, n);
            if (std::string("║═╔╗╚╝│─┌┐└┘").find(glyph) == std::string::npos) out += glyph;
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

inline std::string screenText(const ScreenPicture& picture) {
    std::string text;
    for (int y = 0; y < picture.height; ++y) text += picture.line(y);
    return squeezed(text);
}

inline auto shows(const std::string& text) {
    return [wanted = squeezed(text)](const ScreenPicture& p) {
        return screenText(p).find(wanted) != std::string::npos;
    };
}

inline bool showsForm(const ScreenPicture& p) {
    return p.line(0).rfind("╔Settings", 0) == 0;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The write requests the simulator received, as its dump lists them.
inline std::vector<std::string> writes(const Simulator& sim) {
    std::vector<std::string> found;
    for (const std::string& line : linesOf(sim.dump()))
        if (line.rfind("write ", 0) == 0) found.push_back(line);
    return found;
}

}  // namespace mixer::test
