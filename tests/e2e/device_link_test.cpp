// The program against the controller simulator, over a pseudo-terminal (Modbus RTU) and over TCP
// on the loopback: the form on the controller's values, the one write of Apply and of a reset,
// the faults with their dialog, status and stderr lines, and the wait notice.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/device_steps.hpp"
#include "support/fixtures.hpp"
#include "support/pty_session.hpp"
#include "support/record_checks.hpp"
#include "support/screen_picture.hpp"
#include "support/simulator.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{15000};

// The fixture keeps the name the tests are known by.
class DeviceLink : public SimulatedDevice {};

TEST_P(DeviceLink, FormShowsTheControllersValuesAndQuitWritesNothing) {
    auto sim = serve({"--set", "measure-time=4.2", "--set", "stage2-threshold.3=-5.5", "--set",
                      "hopper-disabled.1=yes", "--set", "hopper-disabled.6=no", "--set",
                      "auto-closing=0"});
    PtySession session(program(*sim), separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    // The frame may come in several reads: wait for every line that is checked.
    const auto contains = [](const ScreenPicture& p, int y, const std::string& text) {
        return p.line(y).find(text) != std::string::npos;
    };
    const auto controllersValues = [&](const ScreenPicture& p) {
        return p.line(2) ==
                   "║│Mixer auto closing disabled │X      │" + std::string(40, ' ') + "║" &&
               contains(p, 4, "│4.2    │") &&
               contains(p, 12, "│5.0    │5.0    │-5.5   │5.0    │") &&
               contains(p, 20, "│X      │       │       │       │       │       │");
    };
    EXPECT_TRUE(session.waitFor(controllersValues, Wait)) << describe(session.picture());

    ASSERT_TRUE(session.click(QuitX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_EQ(session.streamOutput(), "");
    EXPECT_EQ(writes(*sim), std::vector<std::string>{});
}

TEST_P(DeviceLink, ApplyWritesRegisters2To55InOneRequestAndReadsThemBack) {
    auto sim = serve();
    PtySession session(program(*sim), separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.send(ToMeasureTime + "-4.0"));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));

    EXPECT_EQ(writes(*sim), std::vector<std::string>{"write 16 2 54 written"});
    // -40 tenths, high word first
    EXPECT_EQ(registerLine(*sim, 4), "0xFFFF");
    EXPECT_EQ(registerLine(*sim, 5), "0xFFD8");
    expectBackedUp(session.streamOutput(),
                   {"Settings written to " + linkName(*sim) + " and read back unchanged."},
                   factoryDefaults());
    EXPECT_TRUE(samePicture(givenBackScreen(80, 25), session.picture()));
}

TEST_P(DeviceLink, ApplyWithNoChangeWritesNothing) {
    // An auto-closing register of 5 reads as enabled and is written as 1: still no change.
    auto sim = serve({"--set", "auto-closing=5"});
    PtySession session(program(*sim), separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_EQ(writes(*sim), std::vector<std::string>{});
    EXPECT_EQ(session.streamOutput(),
              "Nothing changed: nothing was written to " + linkName(*sim) + ".\n");
}

// A confirmed reset writes even to a unit that holds the defaults already.
TEST_P(DeviceLink, ConfirmedResetWritesTheFactoryDefaults) {
    Settings changed = factoryDefaults();
    changed.measureTime = 99;
    changed.stage3Impulse.assign(HopperCount, 1);
    const struct {
        std::vector<std::string> values;
        Settings held;
    } startingValues[] = {
        {{"--set", "measure-time=9.9", "--set", "stage3-impulse=0.1"}, changed},
        {{}, factoryDefaults()},
    };
    for (const auto& [values, held] : startingValues) {
        SCOPED_TRACE(values.empty() ? "from the defaults" : "from other values");
        auto sim = serve(values);
        PtySession session(program(*sim), separateStreams());
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitFor(showsForm, Wait));
        ASSERT_TRUE(session.click(ResetX, ButtonsLine));
        ASSERT_TRUE(session.waitFor(shows("Do you want to set factory defaults?"), Wait));
        ASSERT_TRUE(session.send("\r"));  // Yes has the focus
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));

        EXPECT_EQ(writes(*sim), std::vector<std::string>{"write 16 2 54 written"});
        EXPECT_EQ(registerLine(*sim, 5), "0x0023");   // 3.5 s
        EXPECT_EQ(registerLine(*sim, 45), "0x000A");  // stage 3 impulse, hopper 1: 1.0 s
        EXPECT_EQ(registerLine(*sim, 3), "0x0020");   // hopper 6 disabled
        expectBackedUp(session.streamOutput(),
                       {"Settings written to " + linkName(*sim) + " and read back unchanged."},
                       held);
    }
}

// A fault at the read: the dialog names it, Close ends with status 1, and nothing was typed
// that could be lost, so stderr holds the fault's line alone.
TEST_P(DeviceLink, FaultsAtStartAreShownAndEndWithStatus1) {
    const struct {
        const char* name;
        std::vector<std::string> serve;
        std::vector<std::string> client;
        std::string message;  // after the link's name
        bool rtuOnly;
    } cases[] = {
        {"silent",
         {"--silent"},
         {"--timeout", "100"},
         " did not answer within 100 ms; --scan lists the units that answer on this line, "
         "--timeout MS waits longer",
         false},
        {"exception",
         {"--exception", "2"},
         {},
         " refused the request: illegal data address (exception 2)",
         false},
        {"map id",
         {"--map-id", "0x1234"},
         {},
         " is not a mixer controller: register 0 holds 0x1234, expected 0x4D58",
         false},
        {"map version",
         {"--map-version", "2"},
         {},
         " is not a mixer controller: register 1 holds 2, expected 1",
         false},
        {"unknown hopper bits",
         {"--set", "reg.3=0x0140"},
         {},
         " holds settings this program cannot show: register 3 holds 0x0140: bits above hopper 6 "
         "are set",
         false},
        {"bad CRC", {"--bad-crc"}, {}, "", true},
    };
    for (const auto& c : cases) {
        if (c.rtuOnly && !GetParam().rtu) continue;
        SCOPED_TRACE(c.name);
        auto sim = serve(c.serve);
        PtySession session(program(*sim, c.client), separateStreams(160, 40));
        ASSERT_TRUE(session.started()) << session.error();
        const std::string message =
            c.message.empty() ? "the answer from " + linkName(*sim) + " was damaged (bad CRC)"
                              : linkName(*sim) + c.message;
        EXPECT_TRUE(session.waitFor(shows("Fault: " + message), Wait))
            << describe(session.picture());
        ASSERT_TRUE(session.send("\r"));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(1));
        EXPECT_EQ(session.streamOutput(), "mixer-settings: " + message + "\n");
        EXPECT_EQ(writes(*sim), std::vector<std::string>{});
    }
}

// The fault's line and the record the program meant to write, as they go to stderr after a
// failed write, every line but the field lines a comment, and the record kept in the unsent
// folder (`kept` false: a record no file can hold, and the line that says so); `fault` is empty
// when no fault was shown. When the unit was backed up first (`before`), the line naming the
// backup comes last.
void expectNotWritten(const std::string& output, const std::string& link, const std::string& fault,
                      const std::vector<std::string>& someLines, bool kept = true,
                      const std::optional<Settings>& before = {}) {
    std::vector<std::string> lines = linesOf(output);
    if (before) {
        expectBackupLast(output, *before);
        lines.pop_back();
    }
    if (!fault.empty()) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "# mixer-settings: " + fault);
        lines.erase(lines.begin());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "# The settings were not written to " + link + "; they were:");
    EXPECT_EQ(lines.size(), 1u + 3 + 4 * 6 + 6 + 1) << output;
    if (kept) {
        expectKept(output);
    } else {
        EXPECT_EQ(lines.back().rfind("# mixer-settings: they could not be kept: ", 0), 0u)
            << output;
    }
    for (const std::string& line : someLines)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                            << output;
}

TEST_P(DeviceLink, WritesTheUnitDidNotKeepAreAFaultAndListedOnStderr) {
    auto sim = serve({"--ignore-writes"});
    PtySession session(program(*sim), separateStreams(160, 40));
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.send(ToMeasureTime + "4.0"));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    const std::string fault = linkName(*sim) +
                              " kept other values than those written: Measure time, s holds 3.5, "
                              "written 4.0";
    EXPECT_TRUE(session.waitFor(shows("Fault: " + fault), Wait)) << describe(session.picture());
    ASSERT_TRUE(session.send("\r"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(1));
    EXPECT_EQ(writes(*sim), std::vector<std::string>{"write 16 2 54 ignored"});
    expectNotWritten(
        session.streamOutput(), linkName(*sim), fault,
        {"Measure time, s: 4.0", "Load timeout, s: 4.5", "Stage 2 threshold, kg, Hopper3: 5.0",
         "Hopper disabled, Hopper6: yes", "Mixer auto closing disabled: no"},
        true, factoryDefaults());
}

TEST_P(DeviceLink, AValueOutOfTheControllersRangeIsRefusedBeforeAnythingIsSent) {
    auto sim = serve();
    PtySession session(program(*sim), separateStreams(160, 40));
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    // Tab past the measure time, the load timeout and two stage 2 thresholds.
    ASSERT_TRUE(
        session.send("\t\t\t\t\t\x15"
                     "300000000"));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    EXPECT_TRUE(session.waitFor(shows("Nothing was written: Stage 2 threshold, kg, Hopper3: "
                                      "\"300000000\" is beyond the controller's range, "
                                      "-214748364.8 to 214748364.7"),
                                Wait))
        << describe(session.picture());
    ASSERT_TRUE(session.send("\r"));
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.send("q"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_EQ(writes(*sim), std::vector<std::string>{});
    EXPECT_EQ(session.streamOutput().rfind("Nothing was written to " + linkName(*sim) +
                                               "; the form held 1 changed field, kept in ",
                                           0),
              0u)
        << session.streamOutput();
}

// Once a request has taken 0.2 s a line says what the program waits for; the next screen
// opens on a cleared terminal, and the program's last act leaves it blank again.
TEST_P(DeviceLink, ASlowAnswerShowsWhatIsWaitedFor) {
    auto sim = serve({"--delay", "600"});
    PtySession session(program(*sim), separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    EXPECT_TRUE(session.waitFor(
        [&](const ScreenPicture& p) {
            return p.line(0).rfind("Reading the settings from " + linkName(*sim) + "...", 0) == 0;
        },
        Wait))
        << describe(session.picture());
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.send(ToMeasureTime + "4.0"));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    EXPECT_TRUE(session.waitFor(
        [&](const ScreenPicture& p) {
            return p.line(0).rfind("Writing the settings to " + linkName(*sim) + "...", 0) == 0;
        },
        Wait))
        << describe(session.picture());
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_TRUE(samePicture(givenBackScreen(80, 25), session.picture()));
}

// Ctrl-C typed while the terminal is given back is a SIGINT: held until the request under way
// has its answer; then no further request is sent, the lines go to stderr, and the signal ends
// the program.
TEST_P(DeviceLink, AnInterruptDuringTheWriteSendsNoFurtherRequest) {
    auto sim = serve({"--delay", "1000"});
    PtySession session(program(*sim, {"--timeout", "3000"}), separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.send(ToMeasureTime + "4.0"));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    // The notice comes 0.2 s into the read before the write, which is answered after 1 s.
    ASSERT_TRUE(session.waitFor(shows("Writing the settings to"), Wait));
    ASSERT_TRUE(session.send("\x03"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::signalled(SIGINT));
    EXPECT_EQ(writes(*sim), std::vector<std::string>{});
    EXPECT_EQ(sim->requests(), 2);  // the read at start and the read before the write
    expectNotWritten(session.streamOutput(), linkName(*sim), "", {"Measure time, s: 4.0"});
}

INSTANTIATE_TEST_SUITE_P(Transports, DeviceLink, ::testing::ValuesIn(Transports),
                         [](const auto& info) { return std::string(info.param.name); });

// Another technician writes to the unit while the form is open: the first program's write is
// refused, naming the change, and nothing of it is written. Over TCP, where two clients can
// share the controller.
TEST(DeviceLinkTcp, AValueChangedOnTheUnitMeanwhileStopsTheWrite) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0"}, Wait);
    ASSERT_TRUE(sim.started()) << sim.error();
    PtySession first({MIXER_BINARY, "--device", sim.device()}, separateStreams(160, 40));
    ASSERT_TRUE(first.waitFor(showsForm, Wait));

    PtySession second({MIXER_BINARY, "--device", sim.device()}, separateStreams());
    ASSERT_TRUE(second.waitFor(showsForm, Wait));
    ASSERT_TRUE(second.send(ToMeasureTime + "4.0"));
    ASSERT_TRUE(second.click(ApplyX, ButtonsLine));
    ASSERT_EQ(second.waitExit(Wait), ExitStatus::exited(0));

    ASSERT_TRUE(
        first.send("\t\t\x15"
                   "5.0"));  // the load timeout
    ASSERT_TRUE(first.click(ApplyX, ButtonsLine));
    const std::string fault = "the settings on unit 1 on " + sim.device() +
                              " changed since they were read: Measure time, s is now 4.0, was "
                              "3.5; nothing was written";
    EXPECT_TRUE(first.waitFor(shows("Fault: " + fault), Wait)) << describe(first.picture());
    ASSERT_TRUE(first.send("\r"));
    EXPECT_EQ(first.waitExit(Wait), ExitStatus::exited(1));
    EXPECT_EQ(writes(sim), std::vector<std::string>{"write 16 2 54 written"});
    // The record kept is the unit's values as found just before the write with the change made
    // here over them: loaded again, it puts back nothing the other program changed.
    expectNotWritten(first.streamOutput(), "unit 1 on " + sim.device(), fault,
                     {"Load timeout, s: 5.0", "Measure time, s: 4.0"});
}

TEST(DeviceLinkTcp, AControllerGoneBeforeTheWriteIsAFault) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0"}, Wait);
    ASSERT_TRUE(sim.started()) << sim.error();
    PtySession session({MIXER_BINARY, "--device", sim.device()}, separateStreams(160, 40));
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    sim.stop();
    ASSERT_TRUE(session.send(ToMeasureTime + "4.0"));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    const std::string endpoint = sim.device();
    const std::string fault = endpoint + " refused the connection";
    EXPECT_TRUE(session.waitFor(shows("Fault: " + fault), Wait)) << describe(session.picture());
    ASSERT_TRUE(session.send("\r"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(1));
    expectNotWritten(session.streamOutput(), "unit 1 on " + endpoint, fault,
                     {"Measure time, s: 4.0"});
}

TEST(DeviceLinkTcp, AnIpv6AddressGoesInBrackets) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "[::1]:0"}, Wait);
    if (!sim.started()) GTEST_SKIP() << "no IPv6 loopback here: " << sim.error();
    ASSERT_EQ(sim.device().rfind("tcp:[::1]:", 0), 0u) << sim.device();
    PtySession session({MIXER_BINARY, "--device", sim.device()}, separateStreams());
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.send(ToMeasureTime + "4.0"));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    expectBackedUp(session.streamOutput(),
                   {"Settings written to unit 1 on " + sim.device() + " and read back unchanged."},
                   factoryDefaults());
    EXPECT_EQ(writes(sim), std::vector<std::string>{"write 16 2 54 written"});
}

// The port is the first program's until it ends: a second one is told who holds it (not the
// simulator, which keeps the port open too) and changes nothing.
TEST(DeviceLinkSerial, TwoProgramsOnOnePort) {
    Simulator sim(MIXER_SIM_BINARY, {"--pty"}, Wait);
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::vector<std::string> argv{MIXER_BINARY, "--device", sim.device(), "--parity", "none"};
    PtySession first(argv, separateStreams());
    ASSERT_TRUE(first.waitFor(showsForm, Wait));

    PtySession second(argv, separateStreams(160, 40));
    EXPECT_TRUE(second.waitFor(shows("Fault: " + sim.device() + " is in use by PID " +
                                     std::to_string(first.pid()) + " (mixer-settings)"),
                               Wait))
        << describe(second.picture());
    ASSERT_TRUE(second.send("\r"));
    EXPECT_EQ(second.waitExit(Wait), ExitStatus::exited(1));

    ASSERT_TRUE(first.send(ToMeasureTime + "4.0"));
    ASSERT_TRUE(first.click(ApplyX, ButtonsLine));
    EXPECT_EQ(first.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_EQ(writes(sim), std::vector<std::string>{"write 16 2 54 written"});
}

TEST(DeviceLinkSerial, PathsThatAreNoUsablePort) {
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/dev/no-such-mixer-port", "/dev/no-such-mixer-port: No such file or directory; "},
        {"/dev/null", "/dev/null is not a serial port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PtySession session({MIXER_BINARY, "--device", c.path}, separateStreams(160, 40));
        EXPECT_TRUE(session.waitFor(shows("Fault: " + c.message), Wait))
            << describe(session.picture());
        ASSERT_TRUE(session.send("\r"));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(1));
    }
}

// A port the user may not open: the message names the group that may. Needs root, to start the
// program as nobody.
TEST(DeviceLinkSerial, APortOfAnotherGroupNamesTheGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting the program as another user needs root";
    Simulator sim(MIXER_SIM_BINARY, {"--pty"}, Wait);
    ASSERT_TRUE(sim.started()) << sim.error();
    struct stat port {};
    ASSERT_EQ(::stat(sim.device().c_str(), &port), 0);
    const group* owner = ::getgrgid(port.st_gid);
    ASSERT_NE(owner, nullptr);
    PtySession session({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                        MIXER_BINARY, "--device", sim.device(), "--parity", "none"},
                       separateStreams(160, 40));
    ASSERT_TRUE(session.started()) << session.error();
    EXPECT_TRUE(session.waitFor(shows("Fault: " + sim.device() +
                                      ": Permission denied (the port "
                                      "belongs to group " +
                                      owner->gr_name + ")"),
                                Wait))
        << describe(session.picture()) << session.streamOutput();
    ASSERT_TRUE(session.send("\r"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(1));
}

// The commands that need no terminal, and command lines that are wrong: nothing reaches the
// terminal, the answer is on stdout or stderr.
TEST(CommandLineRun, AnswersWithoutTheTerminal) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string output;  // stdout and stderr together; a prefix when `prefixOnly`
        bool prefixOnly;
    } cases[] = {
        {{"--help"}, 0, "Usage: mixer-settings [--device PATH", true},
        {{"--version"}, 0, std::string("mixer-settings ") + MIXER_VERSION + "\n", false},
        {{"--baud", "0", "--device", "/dev/ttyS0"},
         2,
         "mixer-settings: --baud '0': not a serial rate (such as 9600, 19200, 38400, 57600, "
         "115200)\nTry 'mixer-settings --help'.\n",
         false},
        {{"--unit", "300", "--device", "tcp:localhost"},
         2,
         "mixer-settings: --unit '300': expected a number from 1 to 247\nTry 'mixer-settings "
         "--help'.\n",
         false},
        {{"--device"},
         2,
         "mixer-settings: --device needs a value\nTry 'mixer-settings --help'.\n",
         false},
        {{"--parity", "odd"},
         2,
         "mixer-settings: --parity needs --device\nTry 'mixer-settings --help'.\n",
         false},
        {{"--frobnicate"},
         2,
         "mixer-settings: unknown option '--frobnicate'\nTry 'mixer-settings --help'.\n",
         false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{MIXER_BINARY};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.arguments.front());
        PtySession session(argv, separateStreams());
        ASSERT_TRUE(session.started()) << session.error();
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(c.status));
        EXPECT_EQ(session.output(), "");
        if (c.prefixOnly)
            EXPECT_EQ(session.streamOutput().rfind(c.output, 0), 0u) << session.streamOutput();
        else
            EXPECT_EQ(session.streamOutput(), c.output);
    }
}

TEST(CommandLineRun, ListPortsNamesEachPortOnALineOrSaysThereIsNone) {
    DetachedRun run = runDetached({MIXER_BINARY, "--list-ports"}, Wait);
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.err;
    if (run.out.empty()) {
        EXPECT_EQ(run.err, "mixer-settings: no serial ports found\n");
    } else {
        EXPECT_EQ(run.err, "");
        for (const std::string& line : linesOf(run.out))
            EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
    }
}

}  // namespace
}  // namespace mixer::test
