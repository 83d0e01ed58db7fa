// What the end-to-end tests of the device link share: the transports a simulator serves, the
// form's cells they press, the screen's text, and what the simulator's dump says it received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"
#include "support/simulator.hpp"

namespace mixer::test {

inline constexpr Timeout SimulatorStart{15000};

// Where the cells of the form are (the picture in the golden file).
inline constexpr int ButtonsLine = 22;
inline constexpr int ResetX = 15;
inline constexpr int ApplyX = 53;
inline constexpr int QuitX = 70;
inline const std::string ToMeasureTime = "\t\x15";  // Tab to the field, Ctrl-U empties it

struct Transport {
    const char* name;
    std::vector<std::string> serve;   // the simulator's options for its line
    std::vector<std::string> client;  // what the program adds to --device
    bool rtu;
};

inline const Transport Transports[] = {
    // A pseudo-terminal carries no parity bit.
    {"pty", {"--pty"}, {"--parity", "none"}, true},
    {"tcp", {"--tcp", "127.0.0.1:0"}, {}, false},
};

// The text of a screen with every blank and border left out: wrapped dialog lines join up
// again, wherever the wrap fell.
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

inline std::string registerLine(const Simulator& sim, int address) {
    const std::string prefix = "register " + std::to_string(address) + " ";
    for (const std::string& line : linesOf(sim.dump()))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "";
}

inline PtyOptions separateStreams(int width = 80, int height = 25) {
    PtyOptions options = ofSize(width, height);
    options.stdStreamsOnTerminal = false;
    return options;
}

// A test over each transport, with a simulator of its own for each case.
class SimulatedDevice : public ::testing::TestWithParam<Transport> {
protected:
    std::unique_ptr<Simulator> serve(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = GetParam().serve;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<Simulator>(MIXER_SIM_BINARY, arguments, SimulatorStart);
        EXPECT_TRUE(sim->started()) << sim->error();
        return sim;
    }

    std::vector<std::string> program(const Simulator& sim, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{MIXER_BINARY, "--device", sim.device()};
        argv.insert(argv.end(), GetParam().client.begin(), GetParam().client.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // "unit 1 on /dev/pts/3 (19200 8N2)" or "unit 1 on tcp:127.0.0.1:40123".
    std::string linkName(const Simulator& sim) {
        return "unit 1 on " + sim.device() + (GetParam().rtu ? " (19200 8N2)" : "");
    }
};

}  // namespace mixer::test
