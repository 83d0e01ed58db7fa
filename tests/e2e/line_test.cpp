// The line itself, end to end: an RS-485 direction a pseudo-terminal cannot switch refused at
// start with the port named and nothing sent, and an adapter that echoes its requests named as
// such, on a serial line and behind a gateway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device_steps.hpp"
#include "support/pty_session.hpp"
#include "support/simulator.hpp"

namespace mixer::test {
namespace {

// Each direction option is tried with two commands. Each pairing must end with status 1, a fault
// that starts with the pseudo-terminal's path and then the refusal, and no request counted by the
// simulator.
constexpr Timeout Wait{15000};

TEST(Line, ADirectionThePortCannotSwitchIsRefusedBeforeAnythingIsSent) {
    const struct {
        std::vector<std::string> asked;
        std::string refusal;  // after the port's path
    } cases[] = {
        {{"--rs485"},
         " does not switch RS-485 direction itself (TIOCGRS485: Inappropriate ioctl for device); "
         "--rts up toggles RTS from the program"},
        {{"--rts", "up"},
         " does not let the program set RTS (TIOCMGET: Inappropriate ioctl for device); --rs485 "
         "has the driver switch the direction, where it can"},
        {{"--rts", "down", "--rts-delay", "300"},
         " does not let the program set RTS (TIOCMGET: Inappropriate ioctl for device); --rs485 "
         "has the driver switch the direction, where it can"},
    };
    for (const auto& c : cases) {
        // A single-unit save to stdout and a scan of units 1 to 3, so that the refusal is shown to
        // come before either kind of command.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"--save", "-"}, {"--scan", "--unit", "1-3"}}) {
            SCOPED_TRACE(c.asked.front() + " " + command.front());
            // A new simulator for each pairing, so that its request count holds only this run's
            // requests.
            Simulator sim(MIXER_SIM_BINARY, {"--pty"}, SimulatorStart);
            ASSERT_TRUE(sim.started()) << sim.error();
            std::vector<std::string> argv{MIXER_BINARY, "--device", sim.device(), "--parity",
                                          "none"};
            // The direction options go after the line settings and before the command, e.g.
            // --device P --parity none --rts up --scan --unit 1-3.
            argv.insert(argv.end(), c.asked.begin(), c.asked.end());
            argv.insert(argv.end(), command.begin(), command.end());
            const DetachedRun run = runDetached(argv, Wait);
            EXPECT_EQ(run.status, ExitStatus::exited(1)) << run.err;
            const std::string fault = "mixer-settings: " + sim.device() + c.refusal + "\n";
            // Only the first fault.size() characters of stderr are compared, so anything after the
            // refusal line is not checked; a shorter stderr fails the comparison.
            EXPECT_EQ(run.err.substr(0, fault.size()), fault) << run.err;
            EXPECT_EQ(sim.requests(), 0) << "nothing reached the line";
        }
    }
}

TEST(Line, AnAdapterThatEchoesItsRequestsIsNamedAsSuch) {
    // The same echoing adapter on a pseudo-terminal and behind an RTU-over-TCP gateway.
    for (const char* line : {"--pty", "--rtu-tcp"}) {
        SCOPED_TRACE(line);
        const bool pty = std::string(line) == "--pty";
        std::vector<std::string> serve{line, "--echo"};
        if (!pty) serve.insert(serve.begin() + 1, "127.0.0.1:0");
        Simulator sim(MIXER_SIM_BINARY, serve, SimulatorStart);
        ASSERT_TRUE(sim.started()) << sim.error();
        std::vector<std::string> argv{MIXER_BINARY, "--device", sim.device(), "--save", "-"};
        if (pty) argv.insert(argv.end(), {"--parity", "none"});
        const DetachedRun run = runDetached(argv, Wait);
        EXPECT_EQ(run.status, ExitStatus::exited(1)) << run.err;
        EXPECT_EQ(run.out, "");
        // The line settings in parentheses follow the device only on the serial line, and nothing
        // at all goes to stdout.
        EXPECT_EQ(run.err, "mixer-settings: unit 1 on " + sim.device() +
                               (pty ? " (19200 8N2)" : "") +
                               ": the answer began with the request itself: the adapter echoes "
                               "what it sends; switch its echo off\n");
        // One request means the program gave up on the first echoed answer.
        EXPECT_EQ(sim.requests(), 1) << "an echo is not retried";
    }
}

}  // namespace
}  // namespace mixer::test
