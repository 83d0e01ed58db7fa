// The program against the controller simulator where the operator's work is at stake: Apply with
// a field that reads as no number, signals from outside (and a terminal gone) while a screen
// holds what was typed or what was not written, keys typed while nothing is on the screen, and
// the fault's line on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/device_checks.hpp"
#include "support/fixtures.hpp"
#include "support/pty_session.hpp"
#include "support/record_checks.hpp"
#include "support/screen_picture.hpp"
#include "support/shell_job.hpp"
#include "support/simulator.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait = ShellJob::Wait;

// Where the cells of the form are (the picture in the golden file).
constexpr int ButtonsLine = 22;
constexpr int ApplyX = 53;
constexpr int QuitX = 70;
const std::string EmptyTheField = "\x15";                         // Ctrl-U
const std::string FromMeasureTimeToApply = "\x1b[Z\x1b[Z\x1b[Z";  // three Back-tabs

std::unique_ptr<Simulator> serve(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{"--tcp", "127.0.0.1:0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto sim = std::make_unique<Simulator>(MIXER_SIM_BINARY, arguments, Wait);
    EXPECT_TRUE(sim->started()) << sim->error();
    return sim;
}

std::string linkName(const Simulator& sim) {
    return "unit 1 on " + sim.device();
}

// The form with the measure time field holding `text` and the cursor after it.
auto measureTimeHolds(const std::string& text) {
    return [text](const ScreenPicture& p) {
        return p.line(4).find("│" + text + std::string(7 - text.size(), ' ') + "│") !=
                   std::string::npos &&
               p.cursor == tui::Point{31 + static_cast<int>(text.size()), 4};
    };
}

TEST(DeviceApply, AFieldThatReadsAsNoNumberIsRefusedAndTheFormComesBackAsTyped) {
    auto sim = serve();
    PtySession session({MIXER_BINARY, "--device", sim->device()}, separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    // The measure time emptied, the load timeout a lone sign, the first checkbox marked.
    ASSERT_TRUE(session.send(" "));
    ASSERT_TRUE(tabIntoMeasureTime(session, Wait));
    ASSERT_TRUE(session.send(EmptyTheField + "\t" + EmptyTheField + "-"));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    EXPECT_TRUE(session.waitFor(shows("Nothing was written: Measure time, s is empty; Load "
                                      "timeout, s: \"-\" is not a number"),
                                Wait))
        << describe(session.picture());

    ASSERT_TRUE(session.send("\r"));
    const auto asTyped = [](const ScreenPicture& p) {
        return showsForm(p) && p.line(2).find("│X      │") != std::string::npos &&
               p.line(6).find("│-      │") != std::string::npos && measureTimeHolds("")(p);
    };
    EXPECT_TRUE(session.waitFor(asTyped, Wait)) << describe(session.picture());
    EXPECT_EQ(writes(*sim), std::vector<std::string>{});

    // The form goes on as before the refusal; left by Quit, nothing was written, and the one
    // line says where what it held is kept.
    ASSERT_TRUE(session.send("4"));
    EXPECT_TRUE(session.waitFor(measureTimeHolds("4"), Wait)) << describe(session.picture());
    ASSERT_TRUE(session.click(QuitX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    const std::string start =
        "Nothing was written to " + linkName(*sim) + "; the form held 3 changed fields, kept in ";
    EXPECT_EQ(session.streamOutput().rfind(start, 0), 0u) << session.streamOutput();
    EXPECT_EQ(writes(*sim), std::vector<std::string>{});
}

struct WayOut {
    const char* name;
    int signal;   // what the program ends by
    bool hangUp;  // the terminal closed, the shell passing SIGHUP on; else the signal sent
};
const WayOut WaysOut[] = {
    {"SIGTERM", SIGTERM, false},
    {"SIGINT", SIGINT, false},
    {"SIGHUP", SIGHUP, false},
    {"a hang-up", SIGHUP, true},
};

ShellJob::Options onDevice(const Simulator& sim) {
    ShellJob::Options options;
    options.arguments = {"--device", sim.device()};
    options.environment = withStateHome(options.environment);
    return options;
}

void end(ShellJob& job, const WayOut& ending) {
    if (ending.hangUp) {
        job.hangUp();
    } else {
        ASSERT_TRUE(job.signal(ending.signal));
    }
}

// The record after the heading, as describeSettings lists it: 3 + 4 * 6 + 6 lines.
constexpr std::size_t RecordLines = 3 + 4 * 6 + 6;

bool listed(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// After a hang-up the shell's SIGHUP follows the first and may cut the lines short: the one
// record this run kept holds what the form held all the same.
void expectOneMoreKept(const std::set<std::string>& before, std::int64_t measureTime) {
    std::vector<std::string> added;
    for (const std::string& path : keptRecords())
        if (!before.count(path)) added.push_back(path);
    ASSERT_EQ(added.size(), 1u);
    const std::optional<Settings> record = recordAt(added.front());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->measureTime, measureTime);
}

TEST(DeviceSignals, AFormWithChangedValuesListsThemBeforeTheSignalEndsTheProgram) {
    for (const WayOut& ending : WaysOut) {
        for (const bool changed : {true, false}) {
            SCOPED_TRACE(std::string(ending.name) + (changed ? ", values changed" : ", as read"));
            auto sim = serve();
            ShellJob job(MIXER_BINARY, onDevice(*sim));
            ASSERT_TRUE(job.started()) << job.error();
            ASSERT_TRUE(job.waitFor(showsForm, Wait));
            ASSERT_TRUE(job.send("\t"));
            ASSERT_TRUE(job.waitFor(measureTimeHolds("3.5"), Wait));
            if (changed) {
                ASSERT_TRUE(job.send(EmptyTheField + "4.0"));
                ASSERT_TRUE(job.waitFor(measureTimeHolds("4.0"), Wait));
            }

            const std::set<std::string> before = keptRecords();
            end(job, ending);
            EXPECT_EQ(job.nextReport(Wait), (Report{Report::Kind::Signalled, ending.signal}));
            job.drain();
            EXPECT_EQ(writes(*sim), std::vector<std::string>{});
            if (!changed) {
                EXPECT_EQ(job.errors(), "");
                continue;
            }
            if (ending.hangUp) {
                expectOneMoreKept(before, 40);
                continue;
            }
            const std::vector<std::string> lines = linesOf(job.errors());
            ASSERT_EQ(lines.size(), 2 + RecordLines) << job.errors();
            EXPECT_EQ(lines[0],
                      "# The settings were not written to " + linkName(*sim) + "; the form held:");
            expectKept(job.errors());
            EXPECT_TRUE(listed(lines, "Measure time, s: 4.0")) << job.errors();
            EXPECT_TRUE(listed(lines, "Load timeout, s: 4.5")) << job.errors();
            EXPECT_TRUE(samePicture(givenBackScreen(80, 25), job.picture()));
        }
    }
}

// The record is saved before the lines owed are printed; a stderr that stalls then (a stopped
// pager, a full pipe) holds the program only until a second signal, which ends it at once.
TEST(DeviceSignals, ASecondSignalEndsTheProgramWhileItWaitsToPrint) {
    auto sim = serve();
    PtyOptions options = separateStreams();
    options.streamsStalled = true;
    options.environment = withStateHome(options.environment);
    PtySession session({MIXER_BINARY, "--device", sim->device()}, options);
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait)) << describe(session.picture());
    ASSERT_TRUE(tabIntoMeasureTime(session, Wait));
    ASSERT_TRUE(session.send(EmptyTheField + "4.0"));
    ASSERT_TRUE(session.waitFor(measureTimeHolds("4.0"), Wait));

    const std::set<std::string> before = keptRecords();
    ::kill(session.pid(), SIGTERM);
    // The record is kept, then the program blocks on the full pipe.
    const auto until = std::chrono::steady_clock::now() + Wait;
    while (keptRecords().size() == before.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    expectOneMoreKept(before, 40);
    ::kill(session.pid(), SIGTERM);
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::signalled(SIGTERM));
    EXPECT_EQ(writes(*sim), std::vector<std::string>{});
}

TEST(DeviceSignals, TheFaultDialogOfAFailedWriteLeavesItsLinesBeforeTheSignalEndsTheProgram) {
    for (const WayOut& ending : WaysOut) {
        SCOPED_TRACE(ending.name);
        auto sim = serve({"--ignore-writes"});
        ShellJob job(MIXER_BINARY, onDevice(*sim));
        ASSERT_TRUE(job.started()) << job.error();
        ASSERT_TRUE(job.waitFor(showsForm, Wait));
        ASSERT_TRUE(job.send("\t"));
        ASSERT_TRUE(job.waitFor(measureTimeHolds("3.5"), Wait));
        ASSERT_TRUE(job.send(EmptyTheField + "4.0"));
        ASSERT_TRUE(job.waitFor(measureTimeHolds("4.0"), Wait));
        const std::set<std::string> before = keptRecords();
        ASSERT_TRUE(job.send(FromMeasureTimeToApply + "\r"));
        const std::string fault = linkName(*sim) +
                                  " kept other values than those written: Measure time, s holds "
                                  "3.5, written 4.0";
        ASSERT_TRUE(job.waitFor(shows("Fault: " + fault), Wait)) << describe(job.picture());

        end(job, ending);
        EXPECT_EQ(job.nextReport(Wait), (Report{Report::Kind::Signalled, ending.signal}));
        job.drain();
        EXPECT_EQ(writes(*sim), std::vector<std::string>{"write 16 2 54 ignored"});
        if (ending.hangUp) {
            expectOneMoreKept(before, 40);
            continue;
        }
        const std::vector<std::string> lines = linesOf(job.errors());
        // The fault, the record and where it is kept, and the backup made before the write.
        ASSERT_EQ(lines.size(), 4 + RecordLines) << job.errors();
        EXPECT_EQ(lines[0], "# mixer-settings: " + fault);
        EXPECT_EQ(lines[1],
                  "# The settings were not written to " + linkName(*sim) + "; they were:");
        expectKept(job.errors());
        expectBackupLast(job.errors(), factoryDefaults());
        EXPECT_TRUE(listed(lines, "Measure time, s: 4.0")) << job.errors();
    }
}

// A Space typed while the settings are read, before any screen is up, is not taken by the form
// that follows: it would toggle the first checkbox.
TEST(DeviceInput, KeysTypedDuringTheStartReadDoNotReachTheForm) {
    auto sim = serve({"--delay", "600"});
    PtySession session({MIXER_BINARY, "--device", sim->device()}, separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(shows("Reading the settings from " + linkName(*sim) + "..."), Wait))
        << describe(session.picture());
    ASSERT_TRUE(session.send(" "));
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    // Once the Tab has been taken, whatever came before it has been too.
    ASSERT_TRUE(tabIntoMeasureTime(session, Wait)) << describe(session.picture());
    EXPECT_NE(session.picture().line(2).find("│       │"), std::string::npos)
        << describe(session.picture());
    ASSERT_TRUE(session.click(QuitX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
}

// With no terminal to show the fault on, the reason is still given, after the panic lines.
TEST(DeviceFaults, WithoutATerminalTheFaultLineFollowsThePanic) {
    DetachedRun run = runDetached({MIXER_BINARY, "--device", "/dev/no-such-mixer-port"}, Wait,
                                  withStateHome(defaultEnvironment()));
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_EQ(run.status, ExitStatus::exited(2)) << run.err;
    const std::vector<std::string> lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0].rfind("panic: ", 0), 0u) << run.err;
    EXPECT_EQ(lines[1],
              "mixer-settings: the terminal could not be used for a screen; exit status 2");
    EXPECT_EQ(
        lines[2].rfind("mixer-settings: /dev/no-such-mixer-port: No such file or directory", 0), 0u)
        << run.err;
}

}  // namespace
}  // namespace mixer::test
