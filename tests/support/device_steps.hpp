// What the end-to-end tests of the device link share: the transports a simulator serves, the
// form's cells they press, the screen's text, and what the simulator's dump says it received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/device_checks.hpp"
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
    bool rtu;                         // RTU frames: a CRC, and silence for a unit not there
    bool serialPort;                  // a link name with the line's settings: "(19200 8N2)"
};

inline const Transport Transports[] = {
    // A pseudo-terminal carries no parity bit.
    {"pty", {"--pty"}, {"--parity", "none"}, true, true},
    {"tcp", {"--tcp", "127.0.0.1:0"}, {}, false, false},
    // A serial-to-Ethernet gateway in transparent mode.
    {"rtutcp", {"--rtu-tcp", "127.0.0.1:0"}, {}, true, false},
};

inline std::string registerLine(const Simulator& sim, int address) {
    const std::string prefix = "register " + std::to_string(address) + " ";
    for (const std::string& line : linesOf(sim.dump()))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "";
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

    // "unit 1 on /dev/pts/3 (19200 8N2)", "unit 1 on tcp:127.0.0.1:40123".
    std::string linkName(const Simulator& sim) {
        return "unit 1 on " + sim.device() + (GetParam().serialPort ? " (19200 8N2)" : "");
    }
};

}  // namespace mixer::test
