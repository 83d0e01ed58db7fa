// The settings-file commands on many units against the simulator: a line of three units saved
// into a folder, unit 1 cloned to the others, all compared; several links side by side with
// their lines in the order given, one that fails failing its own jobs only; the statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/device_steps.hpp"
#include "support/pty_session.hpp"
#include "support/simulator.hpp"
#include "support/state_home.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{30000};

std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The section of the simulator's dump for `unit`, from its "unit N" line to the next one.
std::vector<std::string> unitDump(const Simulator& sim, int unit) {
    std::vector<std::string> section;
    bool in = false;
    for (const std::string& line : linesOf(sim.dump())) {
        if (line.rfind("unit ", 0) == 0) in = line == "unit " + std::to_string(unit);
        if (in) section.push_back(line);
    }
    return section;
}

std::vector<std::string> writesTo(const Simulator& sim, int unit) {
    std::vector<std::string> found;
    for (const std::string& line : unitDump(sim, unit))
        if (line.rfind("write ", 0) == 0) found.push_back(line);
    return found;
}

// The base name of the simulator's line as the files name it: "tcp-127.0.0.1-PORT",
// "rtu_tcp-127.0.0.1-PORT" or "3".
std::string fileLinkName(const Simulator& sim) {
    const std::string& device = sim.device();
    for (const auto& [scheme, named] :
         {std::pair<std::string, std::string>{"tcp:", "tcp-"}, {"rtu+tcp:", "rtu_tcp-"}}) {
        if (device.rfind(scheme, 0) != 0) continue;
        std::string name = named + device.substr(scheme.size());
        name[name.rfind(':')] = '-';
        return name;
    }
    return device.substr(device.rfind('/') + 1);
}

class ManyUnits : public SimulatedDevice {
protected:
    DetachedRun run(const Simulator& sim, std::vector<std::string> extra) {
        return runDetached(program(sim, std::move(extra)), Wait,
                           withStateHome(defaultEnvironment()));
    }

    // "unit 2 on /dev/pts/3 (19200 8N2)", as the faults name a unit.
    std::string unitOn(const Simulator& sim, int unit) {
        return "unit " + std::to_string(unit) + " on " + sim.device() +
               (GetParam().serialPort ? " (19200 8N2)" : "");
    }

    std::string folder() {
        const std::string path = testStateHome() + "/plant-" + GetParam().name + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::mkdir(path.c_str(), 0700);
        return path;
    }
};

// The worked example: save the line, clone unit 1 to the others, compare them.
TEST_P(ManyUnits, SaveALineCloneUnit1ToTheOthersAndCompareThem) {
    auto sim = serve(
        {"--units", "1-3", "--set", "1:measure-time=4.2", "--set", "3:stage2-threshold.2=7.5"});
    const std::string plant = folder() + "/saved";
    const std::string prefix = "unit 1 on " + std::string(sim->device()) + ": ";

    const DetachedRun saved = run(*sim, {"--unit", "1-3", "--save", plant});
    EXPECT_EQ(saved.status, ExitStatus::exited(0)) << saved.err;
    std::vector<std::string> files;
    for (int unit = 1; unit <= 3; ++unit)
        files.push_back(plant + "/" + fileLinkName(*sim) + "-unit" + std::to_string(unit) +
                        ".settings");
    EXPECT_EQ(linesOf(saved.out),
              (std::vector<std::string>{prefix + "saved in " + files[0],
                                        "unit 2 on " + sim->device() + ": saved in " + files[1],
                                        "unit 3 on " + sim->device() + ": saved in " + files[2],
                                        "3 units: 3 saved in " + plant}));
    EXPECT_NE(readWhole(files[0]).find("\nMeasure time, s: 4.2\n"), std::string::npos);
    EXPECT_NE(readWhole(files[2]).find("\nStage 2 threshold, kg, Hopper2: 7.5\n"),
              std::string::npos);

    const DetachedRun cloned = run(*sim, {"--unit", "2-3", "--write", files[0]});
    EXPECT_EQ(cloned.status, ExitStatus::exited(0)) << cloned.err;
    const std::string unit2 = "unit 2 on " + sim->device() + ": ";
    const std::string unit3 = "unit 3 on " + sim->device() + ": ";
    EXPECT_EQ(linesOf(cloned.out), (std::vector<std::string>{
                                       unit2 + "Measure time, s: unit 3.5, file 4.2",
                                       unit3 + "Measure time, s: unit 3.5, file 4.2",
                                       unit3 + "Stage 2 threshold, kg, Hopper2: unit 7.5, file 5.0",
                                       "2 units: 2 written and read back"}));
    EXPECT_EQ(writesTo(*sim, 1), std::vector<std::string>{});
    EXPECT_EQ(writesTo(*sim, 2), std::vector<std::string>{"write 16 2 54 written"});
    EXPECT_EQ(writesTo(*sim, 3), std::vector<std::string>{"write 16 2 54 written"});
    const auto err = linesOf(cloned.err);
    ASSERT_EQ(err.size(), 4u) << cloned.err;
    EXPECT_EQ(err[0].substr(0, unit2.size() + 20), unit2 + "Settings written to ");
    EXPECT_EQ(err[1].substr(0, unit2.size() + 33), unit2 + "The values it held before are in ");

    const DetachedRun compared = run(*sim, {"--unit", "1-3", "--diff", files[0]});
    EXPECT_EQ(compared.status, ExitStatus::exited(0)) << compared.err;
    EXPECT_EQ(compared.out, "3 units: 3 the same as " + files[0] + ", 0 different\n");

    // Against unit 3's old file every unit differs: status 1.
    const DetachedRun differs = run(*sim, {"--unit", "1-3", "--diff", files[2]});
    EXPECT_EQ(differs.status, ExitStatus::exited(1)) << differs.err;
    EXPECT_EQ(linesOf(differs.out).back(), "3 units: 0 the same as " + files[2] + ", 3 different");
}

TEST_P(ManyUnits, AUnitThatDoesNotAnswerFailsItsOwnJobOnly) {
    auto sim = serve({"--units", "1,3"});
    const std::string plant = folder();
    const DetachedRun saved = run(*sim, {"--unit", "1-3", "--save", plant, "--timeout", "200"});
    EXPECT_EQ(saved.status, ExitStatus::exited(1));
    // A gateway answers for the silent unit: over TCP it reports that the unit did not answer.
    const std::string why = GetParam().rtu ? "did not answer within 200 ms"
                                           : "did not answer (the gateway reports exception 11: "
                                             "the target unit did not respond)";
    const std::string fault = unitOn(*sim, 2) + " " + why;
    // The summary says once how to find the units that answer; the job's line says what
    // happened, without what its prefix says already.
    EXPECT_EQ(linesOf(saved.out).back(), "3 units: 2 saved in " + plant + ", 1 failed: " + fault +
                                             "; --scan lists the units that answer");
    EXPECT_EQ(saved.err, "unit 2 on " + sim->device() + ": " + why + "\n");

    // For --diff a fault is trouble, which comes before a difference: status 2.
    const std::string reference = plant + "/" + fileLinkName(*sim) + "-unit1.settings";
    const DetachedRun compared =
        run(*sim, {"--unit", "1-3", "--diff", reference, "--timeout", "200"});
    EXPECT_EQ(compared.status, ExitStatus::exited(2));
}

INSTANTIATE_TEST_SUITE_P(Transports, ManyUnits, ::testing::ValuesIn(Transports),
                         [](const auto& info) { return std::string(info.param.name); });

// Several servers at once, each its own link: their lines in command-line order, whichever ends
// first; a link that fails fails its own jobs only.
TEST(ManyLinks, LinksSideBySideTheirLinesInTheOrderGiven) {
    // The first link is the slowest, so that the others end before it.
    Simulator slow(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0", "--delay", "300"}, SimulatorStart);
    Simulator quick(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0", "--set", "measure-time=9.0"},
                    SimulatorStart);
    auto gone = std::make_unique<Simulator>(
        MIXER_SIM_BINARY, std::vector<std::string>{"--tcp", "127.0.0.1:0"}, SimulatorStart);
    ASSERT_TRUE(slow.started() && quick.started() && gone->started());
    const std::string refused = gone->device();
    gone.reset();
    const std::string reference = std::string(MIXER_TEST_DATA) + "/unit1.settings";
    const DetachedRun run =
        runDetached({MIXER_BINARY, "--device", slow.device(), "--device", refused, "--device",
                     quick.device(), "--diff", reference, "--jobs", "3"},
                    Wait, withStateHome(defaultEnvironment()));
    EXPECT_EQ(run.status, ExitStatus::exited(2));
    const auto out = linesOf(run.out);
    ASSERT_GE(out.size(), 3u) << run.out;
    EXPECT_EQ(out.front(),
              "unit 1 on " + slow.device() + ": Mixer auto closing disabled: unit no, file yes");
    const std::string quickLast = "unit 1 on " + quick.device() + ": Hopper disabled, Hopper6";
    EXPECT_EQ(out[out.size() - 2].rfind(quickLast, 0), 0u) << out[out.size() - 2];
    EXPECT_EQ(out.back(), "3 units: 0 the same as " + reference + ", 2 different, 1 failed: " +
                              "unit 1 on " + refused + ": " + refused + " refused the connection");
    // The fault names the line, which the prefix does not say of itself.
    EXPECT_EQ(run.err, "unit 1 on " + refused + ": " + refused + " refused the connection\n");
}

// Two serial ports of one base name in different folders: each unit's file has a name of its
// own, so that neither job replaces what the other saved.
TEST(ManyLinks, PortsOfOneBaseNameSaveFilesOfTheirOwn) {
    Simulator first(MIXER_SIM_BINARY, {"--pty", "--set", "measure-time=4.5"}, SimulatorStart);
    Simulator second(MIXER_SIM_BINARY, {"--pty", "--set", "measure-time=7.7"}, SimulatorStart);
    ASSERT_TRUE(first.started()) << first.error();
    ASSERT_TRUE(second.started()) << second.error();
    const StateHome home;
    const std::string root = home.path();
    std::filesystem::create_directories(root + "/la");
    std::filesystem::create_directories(root + "/lb");
    std::filesystem::create_symlink(first.device(), root + "/la/ttyM");
    std::filesystem::create_symlink(second.device(), root + "/lb/ttyM");
    const std::string plant = root + "/plant";
    const DetachedRun saved = runDetached({MIXER_BINARY, "--device", root + "/la/ttyM", "--device",
                                           root + "/lb/ttyM", "--save", plant},
                                          Wait, withStateHome(defaultEnvironment(), root));
    EXPECT_EQ(saved.status, ExitStatus::exited(0)) << saved.err;
    EXPECT_EQ(linesOf(saved.out).back(), "2 units: 2 saved in " + plant);
    EXPECT_NE(readWhole(plant + "/ttyM-unit1.settings").find("\nMeasure time, s: 4.5\n"),
              std::string::npos);
    EXPECT_NE(readWhole(plant + "/ttyM-2-unit1.settings").find("\nMeasure time, s: 7.7\n"),
              std::string::npos);
}

// A signal during the first unit's write: that exchange ends, no other starts, the record meant
// for the unit is kept in the unsent folder, the summary says what was not done, and the program
// ends by the signal.
TEST(ManyLinks, ASignalKeepsTheUnsentRecordAndStartsNoFurtherJob) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0", "--units", "1-3", "--delay", "300"},
                  SimulatorStart);
    ASSERT_TRUE(sim.started()) << sim.error();
    const StateHome home;
    PtyOptions options = separateStreams();
    options.environment = withStateHome(defaultEnvironment(), home.path());
    const std::string reference = std::string(MIXER_TEST_DATA) + "/unit1.settings";
    PtySession session({MIXER_BINARY, "--device", sim.device(), "--unit", "1-3", "--write",
                        reference, "--no-backup"},
                       options);
    ASSERT_TRUE(session.started()) << session.error();
    // The read at start has been answered: the read before the write is under way.
    // The program prints nothing meanwhile, so the simulator's dump is what is watched.
    const auto until = std::chrono::steady_clock::now() + Wait;
    while (sim.requests() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(sim.requests(), 1);
    ::kill(session.pid(), SIGTERM);
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::signalled(SIGTERM));

    const std::string output = session.streamOutput();
    EXPECT_NE(output.find("3 units: 0 written and read back, 1 failed: unit 1 on " + sim.device()),
              std::string::npos)
        << output;
    // The units not done are named, and the file given is their record.
    EXPECT_NE(
        output.find("; 2 not done: a signal arrived: unit 2 on " + sim.device() + "; unit 3 on " +
                    sim.device() + "; " + reference + " still holds the record meant for them\n"),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("\nunit 2 on "), std::string::npos) << "no line of a job not done";
    EXPECT_NE(output.find("; --load it to try again."), std::string::npos) << output;
    EXPECT_EQ(writes(sim), std::vector<std::string>{});
    std::size_t kept = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(home.path() + "/mixer-settings/unsent")) {
        EXPECT_NE(entry.path().filename().string().find("-unit1.settings"), std::string::npos);
        ++kept;
    }
    EXPECT_EQ(kept, 1u);
}

}  // namespace
}  // namespace mixer::test
