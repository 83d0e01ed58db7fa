// The session and the scan on real lines, with the libmodbus transport, against a scripted
// controller over TCP on 127.0.0.1 and over a pseudo-terminal: each way an answer can come (as
// asked, from another unit id, with a value the map refuses, an exception, damaged, trickled,
// dropped, late), the outcome and its words, and the requests in the order the controller got
// them with the backup among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/link.hpp"
#include "device/register_map.hpp"
#include "device/scan.hpp"
#include "scripted_controller.hpp"

namespace mixer::device {

// Runs Link's read and write and the Scanner through the libmodbus transport against a
// ScriptedController, once over TCP and once over RTU. Each case gives the controller its answers
// as a list of Acts in order. The expected fault text carries LINK, ENDPOINT and DAMAGE
// placeholders, which words() fills in per wire. The controller's log of requests, with "backup"
// noted by the write hook, shows the order of events. This declaration lets GoogleTest print
// WriteOutcome values by name through PrintTo, which is defined in link_test.cpp.
void PrintTo(WriteOutcome outcome, std::ostream* out);

namespace test {
namespace {

// Every answer of the controller is at once, or none: the timeout is a deadline for a loaded
// machine, never a figure measured.
constexpr int TimeoutMs = 300;
// The whole block is registers 0 to 55; a write covers 2 to 55, leaving registers 0 and 1 out of
// every write.
const std::string Read = "read 0-55";
const std::string Write = "write 2-55";
// Not a request: the write hook notes it in the same log, so its place relative to the writes can
// be checked.
const std::string Backup = "backup";

// Factory defaults as the controller holds them; value() assumes the encoding succeeds.
Block startBlock() {
    return encodeRegisters(factoryDefaults()).value();
}

// Measure time 40 in register 5, which messages show as 4.0 s against the default 3.5.
Settings edited() {
    Settings settings = factoryDefaults();
    settings.measureTime = 40;
    return settings;
}

// `pattern` with LINK, ENDPOINT and DAMAGE as they read on this line.
std::string words(std::string pattern, const LinkOptions& options, Wire wire) {
    // DAMAGE differs by wire: a bad TCP frame is reported as a wrong length, a bad RTU frame as a
    // bad CRC.
    const std::pair<std::string, std::string> names[] = {
        {"LINK", describeLink(options)},
        {"ENDPOINT", describeEndpoint(options)},
        {"DAMAGE", wire == Wire::Tcp ? "wrong length" : "bad CRC"},
    };
    for (const auto& [name, text] : names) {
        // Replaces every occurrence, restarting the search from the start after each replacement.
        for (std::size_t at; (at = pattern.find(name)) != std::string::npos;)
            pattern.replace(at, name.size(), text);
    }
    return pattern;
}

class OverEachWire : public ::testing::TestWithParam<Wire> {
protected:
    // Lets rows marked tcpOnly be skipped on RTU.
    bool tcp() const { return GetParam() == Wire::Tcp; }
};

// requests counts the reads the controller saw. A transient fault is asked once more, an exception
// such as 2 is not, and a gateway's exception 11 counts as no answer and is retried. A byte count
// of 116 is 58 registers, where a read of 0 to 55 expects 56 registers (112 bytes), so it is
// reported as a wrong length on both wires.
TEST_P(OverEachWire, AReadEndsAsItsAnswerCame) {
    const struct {
        const char* name;
        std::vector<Act> script;
        std::string fault;  // empty: read
        std::size_t requests;
        bool tcpOnly;
    } cases[] = {
        {"answered", {answers()}, "", 1, false},
        {"another unit id, then the unit", {asUnit(2), answers()}, "", 2, false},
        {"another unit id twice",
         {asUnit(2), asUnit(2)},
         "the answer to LINK came from another unit",
         2,
         false},
        {"an exception is not asked again",
         {exception(2)},
         "LINK refused the request: illegal data address (exception 2)",
         1,
         false},
        {"a gateway's exception 11 is no answer",
         {exception(11), exception(11)},
         "LINK did not answer (the gateway reports exception 11: the target unit did not "
         "respond)",
         2,
         false},
        {"damaged twice",
         {damaged(), damaged()},
         "the answer from LINK was damaged (DAMAGE)",
         2,
         false},
        {"damaged once, then whole", {damaged(), answers()}, "", 2, false},
        {"the byte count of 58 registers",
         {withByteCount(116), withByteCount(116)},
         "the answer from LINK was damaged (wrong length)",
         2,
         false},
        {"silent", {silent(), silent()}, "LINK did not answer within 300 ms", 2, false},
        {"a value the map refuses",
         {setting(answers(), 3, 0x8020)},
         "LINK holds settings this program cannot show: register 3 holds 0x8020: bits above "
         "hopper 6 are set",
         1,
         false},
        {"trickled: the timeout bounds the whole answer",
         {trickled(40), trickled(40)},
         "LINK did not answer within 300 ms",
         2,
         true},
        {"the connection dropped",
         {dropped(), dropped()},
         "ENDPOINT dropped the connection",
         2,
         true},
    };
    for (const auto& c : cases) {
        if (c.tcpOnly && !tcp()) continue;
        SCOPED_TRACE(c.name);
        // Unit 1 holds the factory block; the script is consumed one Act per request.
        ScriptedController unit(GetParam(), {{1, startBlock()}}, c.script);
        // A non-empty error means the controller could not be set up.
        ASSERT_EQ(unit.error(), "");
        const LinkOptions options = unit.link(TimeoutMs);
        Link link(options);
        const Result<Settings> read = link.readSettings();
        // A successful read compares as the empty fault, so one comparison covers both outcomes.
        EXPECT_EQ(read.ok() ? "" : read.error().message(), words(c.fault, options, GetParam()));
        if (read.ok()) {
            EXPECT_EQ(read.value(), factoryDefaults());
        }
        // Only reads reach the controller here, so the log is c.requests copies of Read.
        EXPECT_EQ(unit.log(), std::vector<std::string>(c.requests, Read));
    }
}

// Whatever way the read just before the write ends, the backup (the hook) comes before any
// write request reaches the unit, or neither comes.
TEST_P(OverEachWire, NoWriteReachesTheUnitWithoutTheBackupWhateverWayTheCheckReadEnds) {
    // The full sequence after the read at start: the check read, the hook, the write and the
    // read-back.
    const std::vector<std::string> written{Read, Backup, Write, Read};
    const struct {
        const char* name;
        std::vector<Act> script;  // from the read before the write on
        WriteOutcome outcome;
        std::string fault;
        std::vector<std::string> log;  // after the read at start
    } cases[] = {
        {"answered", {}, WriteOutcome::Written, "", written},
        {"a value the map refuses",
         {setting(answers(), 3, 0x8020)},
         WriteOutcome::NotWritten,
         "LINK now holds settings this program cannot show: register 3 holds 0x8020: bits above "
         "hopper 6 are set; nothing was written",
         {Read}},
        {"changed meanwhile",
         {setting(answers(), 5, 36)},
         WriteOutcome::NotWritten,
         "the settings on LINK changed since they were read: Measure time, s is now 3.6, was 3.5; "
         "nothing was written",
         {Read}},
        {"another map",
         {setting(answers(), 0, 0x1234)},
         WriteOutcome::NotWritten,
         "LINK is no longer a mixer controller: register 0 holds 0x1234, expected 0x4D58; "
         "nothing was written",
         {Read}},
        {"no answer",
         {silent(), silent()},
         WriteOutcome::NotWritten,
         "LINK did not answer within 300 ms",
         {Read, Read}},
        {"an exception",
         {exception(4)},
         WriteOutcome::NotWritten,
         "LINK refused the request: server device failure (exception 4)",
         {Read}},
        {"a gateway's exception 11",
         {exception(11), exception(11)},
         WriteOutcome::NotWritten,
         "LINK did not answer (the gateway reports exception 11: the target unit did not "
         "respond)",
         {Read, Read}},
        {"damaged twice",
         {damaged(), damaged()},
         WriteOutcome::NotWritten,
         "the answer from LINK was damaged (DAMAGE)",
         {Read, Read}},
        {"another unit id twice",
         {asUnit(7), asUnit(7)},
         WriteOutcome::NotWritten,
         "the answer to LINK came from another unit",
         {Read, Read}},
        {"damaged once: asked again, and the write goes once",
         {damaged(), answers()},
         WriteOutcome::Written,
         "",
         {Read, Read, Backup, Write, Read}},
        {"the byte count of 58 registers once: the write goes once",
         {withByteCount(116), answers()},
         WriteOutcome::Written,
         "",
         {Read, Read, Backup, Write, Read}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first Act answers the read at start; the row's Acts take over from the check read
        // before the write.
        std::vector<Act> script{answers()};
        script.insert(script.end(), c.script.begin(), c.script.end());
        ScriptedController unit(GetParam(), {{1, startBlock()}}, script);
        ASSERT_EQ(unit.error(), "");
        const LinkOptions options = unit.link(TimeoutMs);
        Link link(options);
        ASSERT_TRUE(link.readSettings().ok());
        int backups = 0;
        // The hook gets what the check read found; returning an empty Error lets the write go on.
        const WriteResult result = link.writeSettings(edited(), false, [&](const Settings& held) {
            ++backups;
            unit.note(Backup);
            EXPECT_EQ(held, factoryDefaults());
            return Error{};
        });
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.fault.message(), words(c.fault, options, GetParam()));
        std::vector<std::string> log = unit.log();
        ASSERT_FALSE(log.empty());
        // Drops the read at start so the log lines up with the row's expectation.
        log.erase(log.begin());
        EXPECT_EQ(log, c.log);
        const auto backup = std::find(log.begin(), log.end(), Backup);
        const auto write = std::find(log.begin(), log.end(), Write);
        // A log with no write passes whatever else it holds; otherwise the backup has to come
        // first.
        EXPECT_TRUE(write == log.end() || backup < write) << "a write before its backup";
        // The hook runs at most once, and only where the log shows it.
        EXPECT_EQ(backups, backup == log.end() ? 0 : 1);
        if (!result.verified()) {
            // An unverified write must not have reached the unit: register 5 still differs from
            // the 40 written.
            EXPECT_NE(unit.registers(1)[5], 40) << "the unit's measure time was written";
        }
    }
}

// Two answers cover the read at start and the check read, so each row scripts from the write on.
// An Act given true, as in exception(4, true), has the controller apply the write even though its
// answer fails, as the row names say. Auto closing read back as 5 after 1 was written counts as
// unchanged.
TEST_P(OverEachWire, AWriteIsToldAsItsAnswersCame) {
    const std::string readBack = "the values read back are those written.";
    const struct {
        const char* name;
        std::vector<Act> script;  // from the write on
        WriteOutcome outcome;
        std::string fault;
        std::string note;              // verifiedAfterText
        std::vector<std::string> log;  // from the write on
    } cases[] = {
        {"exception 4, and the unit carried the write out",
         {exception(4, true)},
         WriteOutcome::WrittenAnswerLost,
         "",
         "The unit answered the write with exception 4 (server device failure), but " + readBack,
         {Write, Read}},
        {"exception 4, and nothing carried out",
         {exception(4)},
         WriteOutcome::NotWritten,
         "LINK refused the request: server device failure (exception 4)",
         "",
         {Write, Read}},
        {"damaged twice, carried out",
         {damaged(true), damaged(true)},
         WriteOutcome::WrittenAnswerLost,
         "",
         "The unit's answer to the write was damaged (DAMAGE); " + readBack,
         {Write, Write, Read}},
        {"a gateway's exception 11 twice, carried out",
         {exception(11, true), exception(11, true)},
         WriteOutcome::WrittenAnswerLost,
         "",
         "The gateway answered the write with exception 11: the target unit did not respond; " +
             readBack,
         {Write, Write, Read}},
        {"lost twice, carried out",
         {silent(true), silent(true)},
         WriteOutcome::WrittenAnswerLost,
         "",
         "The unit's answer to the write was lost; " + readBack,
         {Write, Write, Read}},
        {"auto closing read back as 5 is no change",
         {setting(answers(), 2, 5)},
         WriteOutcome::Written,
         "",
         "",
         {Write, Read}},
        {"answered, and no read-back answered",
         {answers(), silent(), silent(), silent()},
         WriteOutcome::NotReadBack,
         "LINK did not answer within 300 ms; what the unit holds now could not be read",
         "",
         {Write, Read, Read, Read}},
        {"the read-back from another unit id, then from the unit",
         {answers(), asUnit(3), answers()},
         WriteOutcome::Written,
         "",
         "",
         {Write, Read, Read}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two log entries, the read at start and the check read, are dropped at 622.
        std::vector<Act> script{answers(), answers()};
        script.insert(script.end(), c.script.begin(), c.script.end());
        ScriptedController unit(GetParam(), {{1, startBlock()}}, script);
        ASSERT_EQ(unit.error(), "");
        const LinkOptions options = unit.link(TimeoutMs);
        Link link(options);
        ASSERT_TRUE(link.readSettings().ok());
        const WriteResult result = link.writeSettings(edited(), false);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.fault.message(), words(c.fault, options, GetParam()));
        // Only outcomes found written by a later read produce this text; the rest compare as
        // empty.
        EXPECT_EQ(verifiedAfterText(result), words(c.note, options, GetParam()));
        std::vector<std::string> log = unit.log();
        ASSERT_GE(log.size(), 2u);
        log.erase(log.begin(), log.begin() + 2);
        EXPECT_EQ(log, c.log);
    }
}

// The scan's words for each unit that answered, late answers credited, in unit order.
std::map<int, ScanAnswer> scan(const LinkOptions& options, int last) {
    // Units are asked from 1 up. After each ask, answers that came late for earlier units are
    // credited. finish() then lets the last unit's late answer in, so it is collected too.
    Scanner scanner(options);
    std::map<int, ScanAnswer> answered;
    const auto take = [&] {
        for (const UnitAnswer& late : scanner.takeLateAnswers()) answered[late.unit] = late.answer;
    };
    for (int unit = 1; unit <= last; ++unit) {
        Result<ScanAnswer> answer = scanner.ask(unit);
        if (!answer.ok()) {
            // An error from ask() ends the scan and fails the test.
            ADD_FAILURE() << answer.error().message();
            break;
        }
        // The map is keyed by unit, so a late answer credited later fills in a unit that went
        // unanswered when asked.
        if (answer.value().answered()) answered[unit] = answer.value();
        take();
    }
    scanner.finish();
    take();
    return answered;
}

std::set<int> unitsOf(const std::map<int, ScanAnswer>& answered) {
    std::set<int> units;
    for (const auto& [unit, answer] : answered) units.insert(unit);
    return units;
}

// Units that answer later than the wait are listed all the same, marked with how late, the
// last one asked included; run after run the same units. Which are marked may vary with the
// machine's load (a late answer read at once after a stall of the reader counts in time), so
// the marks are checked where they are.
TEST_P(OverEachWire, ALateAnswerCountsForItsUnitRunAfterRun) {
    // Each present unit answers 300 ms after being asked, well past the 100 ms wait, so every
    // answer arrives late.
    constexpr int WaitMs = 100;
    constexpr int AnswerMs = 300;
    // Unit 4 is absent and must stay out of every run's list.
    const std::set<int> present{1, 2, 3, 5, 6};
    std::map<int, Block> units;
    std::map<int, Act> acts;
    for (const int unit : present) {
        units[unit] = startBlock();
        acts[unit] = late(AnswerMs);
    }
    // The same per-unit Acts apply on every ask, across all three runs.
    ScriptedController line(GetParam(), units, {}, acts);
    ASSERT_EQ(line.error(), "");
    int marked = 0;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Six units are asked, so unit 6, the last one, can only be credited after finish().
        const std::map<int, ScanAnswer> answered = scan(line.link(WaitMs), 6);
        EXPECT_EQ(unitsOf(answered), present);
        for (const auto& [unit, answer] : answered) {
            EXPECT_EQ(answer.kind, ScanAnswer::Kind::Mixer) << unit;
            if (!answer.late()) continue;
            ++marked;
            // A late answer reports at least the 300 ms the controller waited.
            EXPECT_GE(answer.afterMs, AnswerMs) << unit;
            EXPECT_EQ(describeScanAnswer(answer),
                      "mixer controller, map 0x4D58 version 1 (answered after " +
                          std::to_string(answer.afterMs) + " ms, later than the 100 ms wait)");
        }
    }
    // Across the three runs, at least one answer must be marked late.
    EXPECT_GT(marked, 0);
}

TEST_P(OverEachWire, AnAnswerFromAnotherUnitIdIsNoAnswerToTheScan) {
    std::map<int, Block> units;
    std::map<int, Act> acts;
    for (int unit = 1; unit <= 5; ++unit) {
        units[unit] = startBlock();
        // Each unit answers under the next unit's id, e.g. unit 3 as 4, so no ask gets a matching
        // answer.
        acts[unit] = asUnit(unit + 1);
    }
    ScriptedController line(GetParam(), units, {}, acts);
    ASSERT_EQ(line.error(), "");
    EXPECT_EQ(unitsOf(scan(line.link(TimeoutMs), 5)), std::set<int>{});
}

INSTANTIATE_TEST_SUITE_P(Wires, OverEachWire, ::testing::Values(Wire::Tcp, Wire::Rtu),
                         [](const auto& info) {
                             // Names the instances tcp and rtu in test output.
                             return std::string(info.param == Wire::Tcp ? "tcp" : "rtu");
                         });

}  // namespace
}  // namespace test
}  // namespace mixer::device
