// The program against a simulator that misses requests or loses answers, over a pseudo-terminal
// (Modbus RTU) and over TCP: what a write whose answer was lost comes to, the one retry, and a
// signal during an exchange that lets no further request start.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/device_steps.hpp"
#include "support/pty_session.hpp"
#include "support/record_checks.hpp"
#include "support/simulator.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{15000};

class WriteOutcomes : public SimulatedDevice {};

// Waits until `done` holds, reading the program's output meanwhile.
bool waitUntil(PtySession& session, const std::function<bool()>& done, Timeout timeout) {
    constexpr Timeout Step{20};
    for (Timeout left = timeout; left.count() > 0; left -= Step) {
        if (done()) return true;
        session.waitFor([](const ScreenPicture&) { return false; }, Step);
    }
    return done();
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The unit takes the write and its retry, and both answers are lost: a read after them shows
// the values written, so the write is verified after all.
TEST_P(WriteOutcomes, AWriteWhoseAnswersAreLostIsVerifiedByAReadAfterIt) {
    auto sim = serve({"--lose-write-answer"});
    PtySession session(program(*sim, {"--timeout", "300"}), separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.send(ToMeasureTime + "4.0"));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));

    expectBackedUp(session.streamOutput(),
                   {"Settings written to " + linkName(*sim) + " and read back unchanged.",
                    "The unit's answer to the write was lost; the values read back are those "
                    "written."},
                   factoryDefaults());
    EXPECT_EQ(writes(*sim), (std::vector<std::string>{"write 16 2 54 written unanswered",
                                                      "write 16 2 54 written unanswered"}));
    // The read at start, the read before the write, the write and its retry, the read after.
    EXPECT_EQ(sim->requests(), 5);
    EXPECT_EQ(registerLine(*sim, 5), "0x0028");
}

TEST_P(WriteOutcomes, ARequestMissedOnceIsSentOnceMore) {
    auto sim = serve({"--fail-first", "1"});
    PtySession session(program(*sim, {"--timeout", "300"}), separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait)) << describe(session.picture());
    EXPECT_EQ(sim->requests(), 2);
    ASSERT_TRUE(session.click(QuitX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_EQ(session.streamOutput(), "");
}

// SIGTERM from outside while a request waits for its answer: that request runs out its
// timeout, then no retry, no read after it; the lines owed go to stderr and the signal ends the
// program.
TEST_P(WriteOutcomes, ASignalDuringAnExchangeStartsNoFurtherRequest) {
    const struct {
        const char* name;
        std::vector<std::string> serve;
        bool write;     // the signal comes during the write, else during the read at start
        long requests;  // when the signal is sent, and still when the program has ended
        std::vector<std::string> writes;
        std::string heading;  // of the lines on stderr, after the link's name
    } cases[] = {
        {"the read at start unanswered", {"--fail-first", "1"}, false, 1, {}, ""},
        {"the write's answer lost",
         {"--lose-write-answer"},
         true,
         3,
         {"write 16 2 54 written unanswered"},
         "# The settings may or may not have been written to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = serve(c.serve);
        PtySession session(program(*sim, {"--timeout", "3000"}), separateStreams());
        ASSERT_TRUE(session.started()) << session.error();
        if (c.write) {
            ASSERT_TRUE(session.waitFor(showsForm, Wait));
            ASSERT_TRUE(session.send(ToMeasureTime + "4.0"));
            ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
        }
        ASSERT_TRUE(waitUntil(
            session, [&] { return sim->requests() == c.requests; }, Wait));
        ASSERT_EQ(::kill(session.pid(), SIGTERM), 0);
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::signalled(SIGTERM));
        EXPECT_EQ(sim->requests(), c.requests);
        EXPECT_EQ(writes(*sim), c.writes);
        const std::vector<std::string> lines = linesOf(session.streamOutput());
        if (c.heading.empty()) {
            EXPECT_EQ(session.streamOutput(), "");
        } else {
            EXPECT_TRUE(contains(lines, c.heading + linkName(*sim) + "; they were:"))
                << session.streamOutput();
            EXPECT_TRUE(contains(lines, "Measure time, s: 4.0")) << session.streamOutput();
            expectKept(session.streamOutput());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, WriteOutcomes, ::testing::ValuesIn(Transports),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged answer on a serial line is retried only after the timeout has passed, for a late
// answer to arrive and be thrown away: with a 60 s timeout a signal must not wait that out.
TEST(WriteOutcomesSerial, ASignalEndsTheProgramWithoutWaitingOutALongTimeout) {
    Simulator sim(MIXER_SIM_BINARY, {"--pty", "--bad-crc", "--delay", "1000"}, Wait);
    ASSERT_TRUE(sim.started()) << sim.error();
    PtySession session(
        {MIXER_BINARY, "--device", sim.device(), "--parity", "none", "--timeout", "60000"},
        separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    // The notice comes 0.2 s into the read; its damaged answer after 1 s.
    ASSERT_TRUE(session.waitFor(shows("Reading the settings from"), Wait));
    ASSERT_EQ(::kill(session.pid(), SIGTERM), 0);
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::signalled(SIGTERM));
    EXPECT_EQ(sim.requests(), 1);
    EXPECT_EQ(session.streamOutput(), "");
}

}  // namespace
}  // namespace mixer::test
