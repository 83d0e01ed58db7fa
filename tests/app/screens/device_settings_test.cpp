// The program's glue to the session over a scripted line: the exact lines stderr gets for each
// write outcome, for a form left by a signal and by Quit, and a signal that arrives during an
// exchange taken off the pending set and kept for the run sequence.
#include "app/screens/device_settings.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/fake_line.hpp"
#include "store/atomic_file.hpp"

namespace mixer {
namespace {

using device::test::AnswerLost;
using device::test::Answers;
using device::test::FakeLine;
using device::test::Ignores;
using device::test::KeepsOther;
using device::test::Silent;
using device::test::Step;
using device::test::withSignal;

constexpr int TimeoutMs = 100;
const std::string Link = "unit 1 on tcp:127.0.0.1:1502";

device::LinkOptions tcpServer() {
    return {device::TcpServer{"127.0.0.1", 1502}, device::DefaultUnit, TimeoutMs};
}

// Factory defaults with measureTime set to 40, so the form differs from what the fake unit starts
// with; the Quit test counts this as 1 changed field.
Settings edited() {
    Settings settings = factoryDefaults();
    settings.measureTime = 40;
    return settings;
}

// With field lines on stderr every other line is a comment.
std::vector<std::string> headed(const std::string& heading, const Settings& settings) {
    // Only the heading gets the "# " prefix; the field lines from describeSettings follow it as
    // they are.
    std::vector<std::string> lines{"# " + heading};
    for (const std::string& line : device::describeSettings(settings)) lines.push_back(line);
    return lines;
}

// A DeviceSettings on a fake line whose signal steps raise real signals.
struct Glue {
    // The fake starts out holding the registers encoded from factoryDefaults, so a read at start
    // gives factoryDefaults. The script steps are used up in order, one per exchange, and the
    // steps marked withSignal raise the given real signals, SIGTERM unless a test says otherwise.
    explicit Glue(std::vector<Step> script, std::vector<int> signals = {SIGTERM},
                  RecordKeeping keeping = {}) {
        auto fake = std::make_unique<FakeLine>(device::encodeRegisters(factoryDefaults()).value(),
                                               TimeoutMs, std::move(script));
        fake->raiseOnSignalSteps(std::move(signals));
        // The raw pointer is taken before the unique_ptr is moved into DeviceSettings. After the
        // move, fake is empty, and the FakeLine lives only as long as link does.
        line = fake.get();
        link = std::make_unique<DeviceSettings>(tcpServer(), std::move(keeping), std::move(fake));
    }
    FakeLine* line;
    std::unique_ptr<DeviceSettings> link;
};

// A null new set makes sigprocmask only read the current mask. The result is true if the signal is
// still blocked, or still waiting to strike once it is unblocked.
bool blockedOrPending(int signal) {
    sigset_t mask;
    sigset_t pending;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    return sigismember(&mask, signal) || sigismember(&pending, signal);
}

TEST(DeviceSettingsReport, EachWriteOutcomeHasItsLines) {
    const std::string written = "Settings written to " + Link + " and read back unchanged.";
    const struct {
        const char* name;
        std::vector<Step> script;  // from the read before the write on
        Settings settings;
        bool fault;
        std::vector<std::string> lines;
    } cases[] = {
        {"written", {Answers, Answers, Answers}, edited(), false, {written}},
        {"the write's answers lost, a read shows it written",
         {Answers, AnswerLost, AnswerLost, Answers},
         edited(),
         false,
         {written,
          "The unit's answer to the write was lost; the values read back are those written."}},
        {"the read-back lost, a read shows it written",
         {Answers, Answers, Silent, Silent, Answers},
         edited(),
         false,
         {written,
          "The unit's answer to the first read-back was lost; a second read shows the values "
          "written."}},
        {"nothing changed",
         {},
         factoryDefaults(),
         false,
         {"Nothing changed: nothing was written to " + Link + "."}},
        {"the unit kept the values from before",
         {Answers, Ignores, Answers},
         edited(),
         true,
         headed("The settings were not written to " + Link + "; they were:", edited())},
        {"the unit holds other values",
         {Answers, KeepsOther, Answers},
         edited(),
         true,
         headed("The settings were not verified on " + Link + "; they were:", edited())},
        {"nothing readable after a lost answer",
         {Answers, AnswerLost, AnswerLost, Silent},
         edited(),
         true,
         headed("The settings may or may not have been written to " + Link + "; they were:",
                edited())},
    };
    // Each case's script starts at the read before the write, so the Answers for the read at start
    // is put ahead of it here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script{Answers};
        script.insert(script.end(), c.script.begin(), c.script.end());
        Glue glue(script);
        ASSERT_TRUE(glue.link->read().ok());
        const Error fault = glue.link->write(c.settings, false);
        // A fault is expected for exactly the cases that end in a list of the settings rather than
        // in "written" or "Nothing changed".
        EXPECT_EQ(!fault.empty(), c.fault) << fault.message();
        EXPECT_EQ(glue.link->report(), c.lines);
        // None of these scripts has a signal step, so no signal may be held after any outcome.
        EXPECT_EQ(glue.link->heldSignal(), 0);
    }
}

TEST(DeviceSettingsReport, AFormLeftByASignalListsWhatItHeld) {
    Glue glue({Answers});
    ASSERT_TRUE(glue.link->read().ok());
    // A form left by a signal lists what the form held, under a "not written" heading, even though
    // the read at start succeeded.
    glue.link->settingsSource().formLeftBySignal(edited(), {});
    EXPECT_EQ(glue.link->report(),
              headed("The settings were not written to " + Link + "; the form held:", edited()));
}

// Quit keeps a form that differs from the unit's values, with --load too: the file's values are
// what the technician meant to write.
TEST(DeviceSettingsReport, AFormLeftByQuitWithChangesIsKeptAndNamedInOneLine) {
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards folder names the directory it
    // created.
    char folder[] = "/tmp/mixer-quit-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    RecordKeeping keeping;
    keeping.unsent = RecordFolder(std::string(folder) + "/unsent");
    const SettingsFile loaded{edited(), "", std::nullopt, {}};
    const struct {
        const char* name;
        bool load;
        Settings held;
        bool kept;
    } cases[] = {
        {"the unit's values", false, factoryDefaults(), false},
        {"a changed value", false, edited(), true},
        {"the file's values after --load", true, edited(), true},
        {"the unit's values after --load", true, factoryDefaults(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Glue glue({Answers}, {}, keeping);
        // With --load, the form opens on the file's values, given here as edited(). In the cases,
        // kept follows only from whether the held values differ from the unit's, with or without
        // --load.
        if (c.load) glue.link->openOn(loaded, "restore.settings");
        ASSERT_TRUE(glue.link->read().ok());
        glue.link->settingsSource().formLeftByQuit(c.held, {});
        // A form kept in a file, like one that was dropped, owes no lines to stderr.
        EXPECT_FALSE(glue.link->linesOwed());
        if (!c.kept) {
            EXPECT_EQ(glue.link->report(), std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(glue.link->report().size(), 1u);
        const std::string& line = glue.link->report().front();
        const std::string start =
            "Nothing was written to " + Link + "; the form held 1 changed field, kept in ";
        ASSERT_EQ(line.rfind(start, 0), 0u) << line;
        // The line ends in the path and a full stop. Taking off the start and the last character
        // leaves the path, so "…kept in /tmp/x/unsent/a." gives "/tmp/x/unsent/a".
        const std::string path = line.substr(start.size(), line.size() - start.size() - 1);
        EXPECT_EQ(path.rfind(std::string(folder) + "/unsent/", 0), 0u) << path;
        Result<std::string> text = store::readFile(path);
        ASSERT_TRUE(text.ok()) << text.error().message();
        // The kept file must parse back to exactly the values the form held.
        Result<SettingsFile> record = readSettingsFile(text.value(), path);
        ASSERT_TRUE(record.ok()) << record.error().message();
        EXPECT_EQ(record.value().settings, c.held);
    }
    std::filesystem::remove_all(folder);

    // With no folder to keep it in, the values go to stderr.
    Glue lost({Answers});
    ASSERT_TRUE(lost.link->read().ok());
    lost.link->settingsSource().formLeftByQuit(edited(), {});
    EXPECT_TRUE(lost.link->linesOwed());
    ASSERT_EQ(lost.link->report().size(), 2 + FieldCount);
    EXPECT_EQ(lost.link->report().front(),
              "# Nothing was written to " + Link + "; the form held 1 changed field:");
}

// The signals are held during an exchange; one that arrived is taken off the pending set, so it
// does not strike when they are let go, and kept for the run sequence to end by.
TEST(DeviceSettingsSignals, ASignalDuringAnExchangeIsTakenAndKept) {
    const struct {
        const char* name;
        std::vector<Step> script;  // from the read at start on
        bool write;
        std::vector<int> raised;
        int kept;
        std::vector<std::string> report;
    } cases[] = {
        {"during the read at start", {withSignal(Silent), Answers}, false, {SIGTERM}, SIGTERM, {}},
        {"during a write whose answer is lost",
         {Answers, Answers, withSignal(AnswerLost), Answers},
         true,
         {SIGHUP},
         SIGHUP,
         headed("The settings may or may not have been written to " + Link + "; they were:",
                edited())},
        {"two at once: the first is kept, both are taken",
         {Answers, withSignal(Answers), Answers},
         true,
         {SIGINT, SIGTERM},
         SIGINT,
         headed("The settings were not written to " + Link + "; they were:", edited())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The signals in c.raised are the ones the script's withSignal steps raise for real during
        // that exchange.
        Glue glue(c.script, c.raised);
        const SettingsSource points = glue.link->settingsSource();
        Result<Settings> read = points.read();
        if (c.write) {
            ASSERT_TRUE(read.ok());
            // A read with no signal step leaves nothing held, so any signal seen afterwards came
            // from the write.
            EXPECT_EQ(points.heldSignal(), 0);
            // In both write cases the signal arrives during the write's exchange, and the write
            // reports a fault.
            EXPECT_FALSE(points.writeApplied(edited()).empty());
        }
        // When two signals arrive in one exchange, the first raised is kept; in "two at once"
        // SIGINT is kept even though SIGTERM was taken as well.
        EXPECT_EQ(points.heldSignal(), c.kept);
        EXPECT_EQ(glue.link->report(), c.report);
        // After the exchange, every raised signal must be off the pending set and unblocked. A
        // signal left pending would strike as soon as it was unblocked, and SIGTERM, SIGHUP and
        // SIGINT end the process by default.
        for (int signal : c.raised) EXPECT_FALSE(blockedOrPending(signal)) << signal;
    }
}

}  // namespace
}  // namespace mixer
