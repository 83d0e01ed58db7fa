// The program's stdout that takes nothing (a full device, a closed stream) and a save target no
// program reads: each a fault on stderr with its status, never a quiet status 0, and a write
// whose differences could not be printed never sent.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/settings_file.hpp"
#include "store/atomic_file.hpp"
#include "support/device_steps.hpp"
#include "support/record_checks.hpp"
#include "support/state_home.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{15000};
// Writes to /dev/full fail with ENOSPC, which the expected faults show as No space left on device.
const std::string Full = "/dev/full";
const std::string Closed = "";

// Makes a folder under the test state home. mkdir's result is ignored, so a folder that already
// exists is reused by later calls with the same name.
std::string folderOfTest(const std::string& name) {
    const std::string folder = testStateHome() + "/" + name;
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

// Runs the program with the test state home in its environment, and with stdout sent to stdoutTo
// when it is given. result.error is the harness's own failure, kept apart from the program's
// stderr in err, and must be empty.
DetachedRun run(const std::vector<std::string>& argv,
                const std::optional<std::string>& stdoutTo = std::nullopt) {
    DetachedRun result = runDetached(argv, Wait, withStateHome(defaultEnvironment()), stdoutTo);
    EXPECT_TRUE(result.error.empty()) << result.error;
    return result;
}

// A file whose measure time differs from a unit's factory value.
std::string otherFile() {
    // Factory defaults with measure time 40, so that --diff and --write against a unit find a
    // difference to print; each call replaces the same file.
    Settings settings = factoryDefaults();
    settings.measureTime = 40;
    const std::string path = folderOfTest("files") + "/other.settings";
    // The test takes an empty result from writeFileAtomically as success.
    EXPECT_TRUE(store::writeFileAtomically(
                    path, writeSettingsFile(settings, {"0.0.0", "test values", {}}).value())
                    .empty());
    return path;
}

// Every case must end with its command's own fault status and with stderr holding exactly the one
// fault line. The status is 2 for --diff, as for diff(1)'s trouble, and 1 for the rest, even
// --help, which reaches no unit.
TEST(OutputStreams, AStdoutThatTakesNothingIsAFaultWithTheStatusOfTheCommand) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0", "--units", "1,2"}, SimulatorStart);
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::string file = otherFile();
    const std::string full = "mixer-settings: cannot write to stdout: No space left on device\n";
    const std::string closed = "mixer-settings: cannot write to stdout: it is closed\n";
    const std::vector<std::string> device{MIXER_BINARY, "--device", sim.device()};
    const auto on = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = device;
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string stdoutTo;
        int status;
        std::string err;
    } cases[] = {
        {"--save - on a full device", on({"--save", "-"}), Full, 1, full},
        {"--save - with stdout closed", on({"--save", "-"}), Closed, 1, closed},
        {"--save - with no device", {MIXER_BINARY, "--save", "-"}, Full, 1, full},
        {"--diff, as diff(1)'s trouble", on({"--diff", file}), Full, 2, full},
        {"--scan", on({"--scan", "--unit", "1-2"}), Full, 1, full},
        {"--save of many units", on({"--unit", "1-2", "--save", folderOfTest("plant")}), Full, 1,
         full},
        {"--help", {MIXER_BINARY, "--help"}, Full, 1, full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DetachedRun result = run(c.argv, c.stdoutTo);
        EXPECT_EQ(result.status, ExitStatus::exited(c.status)) << result.err;
        EXPECT_EQ(result.err, c.err);
    }
    // No case, not even the saves and the --diff, wrote anything to a unit.
    EXPECT_EQ(writes(sim), std::vector<std::string>{});
}

// The differences --write prints come before the write: when stdout takes them not, nothing is
// sent and no backup is made.
TEST(OutputStreams, AWriteWhoseDifferencesCannotBePrintedSendsNothing) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0"}, SimulatorStart);
    ASSERT_TRUE(sim.started()) << sim.error();
    for (const std::string& to : {Full, Closed}) {
        SCOPED_TRACE(to.empty() ? "stdout closed" : to);
        // otherFile differs from the unit, so --write has differences to print before it would
        // send anything.
        const DetachedRun result =
            run({MIXER_BINARY, "--device", sim.device(), "--write", otherFile()}, to);
        EXPECT_EQ(result.status, ExitStatus::exited(1)) << result.err;
        // The fault adds the unit that was left as it was after the reason stdout refused the
        // differences.
        EXPECT_EQ(result.err,
                  "mixer-settings: cannot write to stdout: " +
                      std::string(to.empty() ? "it is closed" : "No space left on device") +
                      ", so nothing was written to unit 1 on " + sim.device() + "\n");
    }
    EXPECT_EQ(writes(sim), std::vector<std::string>{});
    // A stat that fails shows the backups folder was never made.
    struct stat info;
    EXPECT_NE(::stat(backupsFolder().c_str(), &info), 0) << "no backup without a write";
}

// A named pipe with no reader would hold the open for good: the save fails at once instead.
TEST(OutputStreams, ASaveToANamedPipeNoProgramReadsFailsAtOnce) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0"}, SimulatorStart);
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::string fifo = folderOfTest("pipes") + "/unit.settings";
    // A FIFO that no program opens for reading; opening it for writing in blocking mode would wait
    // until a reader came.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{MIXER_BINARY, "--device", sim.device(), "--save", fifo},
          std::vector<std::string>{MIXER_BINARY, "--save", fifo}}) {
        // With a device argv has five entries and without one it has three, which tells the two
        // runs apart in the trace.
        SCOPED_TRACE(argv.size() > 3 ? "from a unit" : "the defaults");
        const DetachedRun result = run(argv);
        // Both the save of a unit's settings and the save of the defaults, which needs no device,
        // must fail with status 1 without waiting.
        EXPECT_EQ(result.status, ExitStatus::exited(1)) << result.err;
        EXPECT_EQ(result.err, "mixer-settings: cannot write " + fifo +
                                  ": it is a named pipe, and no program reads it\n");
    }
}

}  // namespace
}  // namespace mixer::test
