// The program's --scan against the simulator serving several units, over a pseudo-terminal
// (Modbus RTU) and over TCP: one line a unit that answers, in unit order, the closing count, the
// note on a server that ignores unit numbers, a line that fails, the progress line on a
// terminal, and the termination signals.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/device_steps.hpp"
#include "support/pty_session.hpp"
#include "support/simulator.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{30000};

// The lines of stdout without the closing count, and the count up to " in ".
struct ScanOutput {
    std::vector<std::string> lines;
    std::string count;
};

ScanOutput scanOutput(const std::string& out) {
    ScanOutput result;
    result.lines = linesOf(out);
    if (!result.lines.empty()) {
        const std::string last = result.lines.back();
        result.lines.pop_back();
        result.count = last.substr(0, last.find(" in "));
        const std::size_t after = last.find(" s", last.find(" in "));
        if (after != std::string::npos) result.count += last.substr(after + 2);
    }
    return result;
}

class Scan : public SimulatedDevice {};

TEST_P(Scan, EachUnitThatAnswersHasItsLineInUnitOrder) {
    auto sim = serve({"--units", "2,5,9", "--set", "5:reg.1=2", "--set", "9:reg.0=0x1234"});
    const DetachedRun run =
        runDetached(program(*sim, {"--scan", "--unit", "1-10", "--timeout", "300"}), Wait);
    EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.err;
    EXPECT_EQ(run.err, "");
    const ScanOutput out = scanOutput(run.out);
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{
                  "unit 2: mixer controller, map 0x4D58 version 1",
                  "unit 5: mixer controller, map 0x4D58 version 2 (this program knows version 1)",
                  "unit 9: answers, but is not a mixer controller (register 0 holds 0x1234)"}));
    EXPECT_EQ(out.count, "3 of 10 units answered (2 mixer controllers)");
    // One request a unit: no retry of the silent ones.
    EXPECT_EQ(sim->requests(), 3);
}

TEST_P(Scan, RefusalsAndDamagedAnswersAreAnswers) {
    const struct {
        std::vector<std::string> serve;
        std::string line;
        bool rtuOnly;
    } cases[] = {
        {{"--exception", "2"}, "unit 1: answers with exception 2 (illegal data address)", false},
        {{"--exception", "4"}, "unit 1: answers with exception 4 (server device failure)", false},
        {{"--bad-crc"}, "unit 1: answers, but the answer was damaged (bad CRC)", true},
    };
    for (const auto& c : cases) {
        if (c.rtuOnly && !GetParam().rtu) continue;
        SCOPED_TRACE(c.line);
        auto sim = serve(c.serve);
        const DetachedRun run =
            runDetached(program(*sim, {"--scan", "--unit", "1", "--timeout", "1000"}), Wait);
        EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.err;
        const ScanOutput out = scanOutput(run.out);
        EXPECT_EQ(out.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(out.count, "1 of 1 unit answered (0 mixer controllers)");
    }
}

TEST_P(Scan, ASignalEndsTheScanByItWithTheCountOfWhatWasAsked) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // On a line unit 1 answers and the others take the whole timeout each; over TCP each
        // unit answers after a while.
        auto sim =
            serve(GetParam().rtu ? std::vector<std::string>{"--units", "1"}
                                 : std::vector<std::string>{"--units", "1-247", "--delay", "300"});
        PtySession session(program(*sim, {"--scan", "--timeout", GetParam().rtu ? "200" : "1000"}),
                           separateStreams());
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitFor(
            [&](const ScreenPicture&) {
                return session.streamOutput().find("unit 1: mixer") != std::string::npos;
            },
            Wait));
        ::kill(session.pid(), signal);
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::signalled(signal));
        const ScanOutput out = scanOutput(session.streamOutput());
        // The exchange under way when the signal came ends: its unit may be there too.
        ASSERT_FALSE(out.lines.empty());
        EXPECT_LE(out.lines.size(), 2u);
        EXPECT_EQ(out.lines[0], "unit 1: mixer controller, map 0x4D58 version 1");
        EXPECT_NE(out.count.find(" not asked: a signal arrived"), std::string::npos) << out.count;
    }
}

TEST_P(Scan, TheProgressLineShowsOnATerminalAndIsErasedAtTheEnd) {
    // Unit 8 another version, so that no note on unit numbers comes over TCP.
    auto sim = serve({"--units", "1-8", "--delay", "50", "--set", "8:reg.1=2"});
    PtySession session(program(*sim, {"--scan", "--unit", "1-8", "--timeout", "2000"}));
    ASSERT_TRUE(session.started()) << session.error();
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_NE(session.output().find(" of 8 done, 0 failed"), std::string::npos) << session.output();
    const ScreenPicture screen = session.picture();
    for (int y = 0; y < 7; ++y)
        EXPECT_EQ(screen.line(y).substr(0, 46),
                  "unit " + std::to_string(y + 1) + ": mixer controller, map 0x4D58 version 1");
    EXPECT_EQ(screen.line(8).substr(0, 45), "8 of 8 units answered (8 mixer controllers) i");
    for (int y = 9; y < screen.height; ++y)
        EXPECT_EQ(screen.line(y), std::string(80, ' ')) << "line " << y << " left blank";
}

// Units that answer later than the wait: each counts for its unit, marked, and a last line says
// what wait hears them all. Run after run the same units are listed; which of them are marked
// late may vary with the machine's timing (over RTU an answer that comes while its unit is asked
// once more is taken as that request's).
TEST_P(Scan, LateAnswersCountForTheirUnitsTheSameListRunAfterRun) {
    if (GetParam().rtu && !GetParam().serialPort)
        GTEST_SKIP() << "the RTU-over-TCP link does not keep late answers for a scan yet";
    std::vector<std::string> served{"--units", "1-5", "--delay", "150"};
    // The paced line of a serial port; a gateway passes frames as they come.
    if (GetParam().serialPort) served.insert(served.end(), {"--line-rate", "19200"});
    const std::string mixer = ": mixer controller, map 0x4D58 version 1";
    const std::string late = " ms, later than the 100 ms wait)";
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto sim = serve(served);
        const DetachedRun scanned =
            runDetached(program(*sim, {"--scan", "--unit", "1-7", "--timeout", "100"}), Wait);
        EXPECT_EQ(scanned.status, ExitStatus::exited(0)) << scanned.err;
        EXPECT_EQ(scanned.err, "");
        const std::vector<std::string> lines = linesOf(scanned.out);
        ASSERT_EQ(lines.size(), 5u + 2u) << scanned.out;
        int marked = 0;
        for (int unit = 1; unit <= 5; ++unit) {
            const std::string& line = lines[static_cast<std::size_t>(unit - 1)];
            const std::string head = "unit " + std::to_string(unit) + mixer;
            EXPECT_EQ(line.substr(0, head.size()), head) << scanned.out;
            if (line.size() == head.size()) continue;
            ++marked;
            EXPECT_EQ(line.substr(head.size(), 16), " (answered after") << line;
            EXPECT_EQ(line.substr(line.size() - late.size()), late) << line;
        }
        EXPECT_EQ(lines[5].substr(0, 47), "5 of 7 units answered (5 mixer controllers) in ");
        ASSERT_GT(marked, 0) << scanned.out;
        const std::string note = std::to_string(marked) + " answered later than the 100 ms wait: ";
        EXPECT_EQ(lines[6].substr(0, note.size() + 10), note + "--timeout ") << lines[6];
        EXPECT_EQ(lines[6].substr(lines[6].size() - 18), " waits long enough") << lines[6];
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, Scan, ::testing::ValuesIn(Transports),
                         [](const auto& info) { return std::string(info.param.name); });

// Every unit asked of a TCP server answers with the same registers, as a server that answers
// whatever unit is named does.
TEST(ScanTcp, AServerThatIgnoresUnitNumbersIsNamedOnce) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0", "--units", "1-3"}, SimulatorStart);
    ASSERT_TRUE(sim.started()) << sim.error();
    const DetachedRun run =
        runDetached({MIXER_BINARY, "--device", sim.device(), "--scan", "--unit", "1-3"}, Wait);
    EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.err;
    const ScanOutput out = scanOutput(run.out);
    ASSERT_EQ(out.lines.size(), 4u) << run.out;
    EXPECT_EQ(out.lines[2], "unit 3: mixer controller, map 0x4D58 version 1");
    EXPECT_EQ(out.lines[3], sim.device() +
                                ": every unit asked answered with the same registers: the server "
                                "ignores unit numbers, so one controller may be answering for all");
}

TEST(ScanTcp, ALinkThatFailsEndsWithStatus1AndSaysWhy) {
    auto gone = std::make_unique<Simulator>(
        MIXER_SIM_BINARY, std::vector<std::string>{"--tcp", "127.0.0.1:0"}, SimulatorStart);
    ASSERT_TRUE(gone->started()) << gone->error();
    const std::string refused = gone->device();
    gone.reset();
    const struct {
        std::string device;
        std::string fault;
    } cases[] = {
        {refused, "mixer-settings: " + refused + " refused the connection\n"},
        {"/dev/no-such-mixer-port",
         "mixer-settings: /dev/no-such-mixer-port: No such file or directory"},
    };
    for (const auto& c : cases) {
        const DetachedRun run =
            runDetached({MIXER_BINARY, "--device", c.device, "--scan", "--unit", "1-5"}, Wait);
        EXPECT_EQ(run.status, ExitStatus::exited(1));
        EXPECT_EQ(run.err.substr(0, c.fault.size()), c.fault);
        // How long it took depends on the machine's load; the rest does not.
        const std::string out = run.out;
        const std::size_t in = out.find(" in "), left = out.find(" s; ");
        ASSERT_TRUE(in != std::string::npos && left != std::string::npos && in < left) << out;
        EXPECT_EQ(out.substr(0, in), "0 of 0 units answered");
        EXPECT_EQ(out.substr(left), " s; 5 not asked: the line failed\n");
    }
}

// The same lines of two links at once, each under its link's name, links in the order given.
TEST(ScanTcp, SeveralLinksEachUnderItsName) {
    Simulator first(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0", "--units", "2"}, SimulatorStart);
    Simulator second(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0", "--units", "1,3"}, SimulatorStart);
    ASSERT_TRUE(first.started() && second.started());
    const DetachedRun run = runDetached({MIXER_BINARY, "--device", second.device(), "--device",
                                         first.device(), "--scan", "--unit", "1-3"},
                                        Wait);
    EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.err;
    const ScanOutput out = scanOutput(run.out);
    const std::string mixer = ": mixer controller, map 0x4D58 version 1";
    EXPECT_EQ(out.lines, (std::vector<std::string>{"unit 1 on " + second.device() + mixer,
                                                   "unit 3 on " + second.device() + mixer,
                                                   "unit 2 on " + first.device() + mixer}));
    EXPECT_EQ(out.count, "3 of 6 units answered (3 mixer controllers)");
}

}  // namespace
}  // namespace mixer::test
