// The lines and status of --write on one unit over a scripted line, for each way the write can
// end: what came instead of an answer, the headings, the backup named after a kept record; and
// the read at start that fails, on one unit and as one job of many.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/unit/unit_jobs.hpp"
#include "device/fake_line.hpp"
#include "settings/fields.hpp"
#include "store/atomic_file.hpp"

namespace mixer {
namespace {

using device::LineFault;
using device::test::AnswerLost;
using device::test::Answers;
using device::test::failing;
using device::test::FakeLine;
using device::test::Ignores;
using device::test::Keeps;
using device::test::KeepsOther;
using device::test::Silent;
using device::test::Step;

constexpr int TimeoutMs = 100;
const std::string Link = "unit 1 on tcp:127.0.0.1:1502";
const std::string Advice =
    "; --scan lists the units that answer on this line, --timeout MS waits longer";

Settings edited() {
    Settings settings = factoryDefaults();
    settings.measureTime = 40;
    return settings;
}

// A state folder of the test's own, and a unit on a scripted line behind it.
class WriteJob : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/mixer-write-job-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
        keeping_.version = "1.2.3";
        keeping_.backups = RecordFolder(folder_ + "/backups");
        keeping_.unsent = RecordFolder(folder_ + "/unsent");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    JobReport write(std::vector<Step> script, JobScope scope = JobScope::OneUnit) {
        device::Link link(
            {device::TcpServer{"127.0.0.1", 1502}, device::DefaultUnit, TimeoutMs}, {},
            std::make_unique<FakeLine>(device::encodeRegisters(factoryDefaults()).value(),
                                       TimeoutMs, std::move(script)));
        const SettingsFile file{edited(), "", std::nullopt, {}};
        return writeUnit(link, file, "e.settings", keeping_, scope);
    }

    std::string folder_;
    RecordKeeping keeping_;
};

// The path a line names after `prefix`, up to the first `end`.
std::string pathIn(const std::string& line, const std::string& prefix, char end) {
    if (line.rfind(prefix, 0) != 0) return "";
    return line.substr(prefix.size(), line.find(end, prefix.size()) - prefix.size());
}

// The backup a line names: "The values it held before are in PATH."
std::string backupIn(const std::string& line, const std::string& prefix) {
    if (line.rfind(prefix, 0) != 0 || line.back() != '.') return "";
    return line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

std::optional<Settings> recordAt(const std::string& path) {
    Result<std::string> text = store::readFile(path);
    if (!text.ok()) return std::nullopt;
    Result<SettingsFile> file = readSettingsFile(text.value(), path);
    if (!file.ok()) return std::nullopt;
    return file.value().settings;
}

// The unit changed meanwhile (measure time 3.5 -> 3.6): after Apply the record kept is the
// unit's values with the form's changes over them, a field changed on both sides keeping the
// value typed, named in the fault and in a comment; --write's whole file is kept as it is.
TEST_F(WriteJob, AConflictKeepsTheUnitsValuesWithTheChangesTypedOverThem) {
    const std::string both =
        "# Measure time, s: the unit changed it to 3.6 meanwhile; this record "
        "holds the value typed";
    const struct {
        const char* name;
        std::int64_t measureTime, loadTimeout;  // as typed
        bool typedChanges;
        std::int64_t keptMeasureTime;
        bool comment;
    } cases[] = {
        {"another field changed here", 35, 90, true, 36, false},
        {"the same field changed here", 40, 45, true, 40, true},
        {"the whole record asked for", 35, 90, false, 35, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_ + "/unsent");
        device::Link link(
            {device::TcpServer{"127.0.0.1", 1502}, device::DefaultUnit, TimeoutMs}, {},
            std::make_unique<FakeLine>(device::encodeRegisters(factoryDefaults()).value(),
                                       TimeoutMs, std::vector<Step>{Answers, KeepsOther}));
        ASSERT_TRUE(link.readSettings().ok());
        Settings typed = factoryDefaults();
        typed.measureTime = c.measureTime;
        typed.loadTimeout = c.loadTimeout;
        const GuardedWrite write = guardedWrite(link, typed, false, keeping_, c.typedChanges);
        EXPECT_EQ(write.result.outcome, device::WriteOutcome::NotWritten);
        const std::string& fault = write.result.fault.message();
        const std::string named =
            "; changed here too, the record keeps the value typed: Measure time, s";
        EXPECT_EQ(fault.size() >= named.size() && fault.ends_with(named), c.comment) << fault;

        const auto listed = [&](const std::string& line) {
            return std::find(write.lines.begin(), write.lines.end(), line) != write.lines.end();
        };
        EXPECT_EQ(listed(both), c.comment);
        EXPECT_TRUE(listed("Measure time, s: " + formatTenths(c.keptMeasureTime)));
        EXPECT_TRUE(listed("Load timeout, s: " + formatTenths(c.loadTimeout)));
        // The record saved is the one printed, comment and all.
        std::string kept;
        for (const std::string& line : write.lines)
            if (kept.empty()) kept = pathIn(line, "# They are kept in ", ';');
        ASSERT_FALSE(kept.empty());
        const std::optional<Settings> record = recordAt(kept);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->measureTime, c.keptMeasureTime);
        EXPECT_EQ(record->loadTimeout, c.loadTimeout);
        const Result<std::string> text = store::readFile(kept);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(text.value().find("\n" + both + "\nMeasure time, s: ") != std::string::npos,
                  c.comment);
    }
}

TEST_F(WriteJob, AVerifiedWriteSaysWhatCameInsteadOfAnAnswer) {
    const std::string written = "Settings written to " + Link + " and read back unchanged.";
    const struct {
        const char* name;
        std::vector<Step> script;  // from the write on
        std::string second;        // the line after the first; empty: none
    } cases[] = {
        {"answered", {Answers, Answers}, ""},
        {"the answers lost",
         {AnswerLost, AnswerLost, Answers},
         "The unit's answer to the write was lost; the values read back are those written."},
        {"an exception, the write carried out",
         {failing(LineFault::Exception, 4, Keeps::All), Answers},
         "The unit answered the write with exception 4 (server device failure), but the values "
         "read back are those written."},
        {"damaged answers",
         {failing(LineFault::BadCrc, 0, Keeps::All), failing(LineFault::BadCrc, 0, Keeps::All),
          Answers},
         "The unit's answer to the write was damaged (bad CRC); the values read back are those "
         "written."},
        {"the read-back lost",
         {Answers, Silent, Silent, Answers},
         "The unit's answer to the first read-back was lost; a second read shows the values "
         "written."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script{Answers, Answers};
        script.insert(script.end(), c.script.begin(), c.script.end());
        const JobReport report = write(script);
        EXPECT_EQ(report.status, ExitOk);
        EXPECT_EQ(report.out, std::vector<std::string>{"Measure time, s: unit 3.5, file 4.0"});
        ASSERT_EQ(report.err.size(), c.second.empty() ? 2u : 3u);
        EXPECT_EQ(report.err[0], written);
        if (!c.second.empty()) {
            EXPECT_EQ(report.err[1], c.second);
        }
        EXPECT_EQ(recordAt(backupIn(report.err.back(), "The values it held before are in ")),
                  factoryDefaults())
            << report.err.back();
    }
}

// Every way a write ends unverified: the fault, the heading of its outcome, the record's lines
// and the file it is kept in, then the backup when one was made; status 1.
TEST_F(WriteJob, AnUnverifiedWriteKeepsTheRecordAndNamesTheBackup) {
    const struct {
        const char* name;
        std::vector<Step> script;  // from the read before the write on
        std::string heading;       // before " LINK; they were:"
        bool backedUp;
    } cases[] = {
        {"the check read unanswered", {Silent, Silent}, "were not written to", false},
        {"the unit kept its values", {Answers, Ignores, Answers}, "were not written to", true},
        {"the unit holds other values",
         {Answers, KeepsOther, Answers},
         "were not verified on",
         true},
        {"the write unanswered, nothing read after it",
         {Answers, AnswerLost, AnswerLost, Silent},
         "may or may not have been written to",
         true},
        {"the write answered, nothing read after it",
         {Answers, Answers, Silent, Silent, Silent},
         "were written to",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script{Answers};
        script.insert(script.end(), c.script.begin(), c.script.end());
        const JobReport report = write(script);
        EXPECT_EQ(report.status, ExitFault);
        EXPECT_FALSE(report.fault.empty());
        const std::vector<std::string>& err = report.err;
        const std::size_t fields = fieldLines(edited()).size();
        ASSERT_EQ(err.size(), 1 + 1 + fields + 1 + (c.backedUp ? 1 : 0)) << err.front();
        EXPECT_EQ(err[0], "# mixer-settings: " + report.fault.message());
        const std::string tail = c.heading == std::string("were written to")
                                     ? " but not read back; they were:"
                                     : "; they were:";
        EXPECT_EQ(err[1], "# The settings " + c.heading + " " + Link + tail);
        EXPECT_EQ(
            std::vector<std::string>(err.begin() + 2, err.begin() + 2 + static_cast<long>(fields)),
            fieldLines(edited()));
        const std::string kept = pathIn(err[2 + fields], "# They are kept in ", ';');
        EXPECT_EQ(recordAt(kept), edited()) << err[2 + fields];
        if (c.backedUp) {
            EXPECT_EQ(recordAt(backupIn(err.back(), "# The values it held before are in ")),
                      factoryDefaults())
                << err.back();
        }
    }
}

// A unit that does not answer the read at start: on one unit the fault says how to find the
// units that answer, and the record is kept as after a failed check read; as one of many, the
// fault alone, the summary saying the rest once.
TEST_F(WriteJob, AReadAtStartThatFailsSaysWhatToDoOnOneUnit) {
    const std::string silent = Link + " did not answer within 100 ms";
    const std::string gateway =
        Link +
        " did not answer (the gateway reports exception 11: the target unit did not "
        "respond)";
    const struct {
        const char* name;
        std::vector<Step> script;
        std::string fault;
        bool unanswered;
    } cases[] = {
        {"silent", {Silent, Silent}, silent + Advice, true},
        {"a gateway's report",
         {failing(LineFault::Exception, 11), failing(LineFault::Exception, 11)},
         gateway + "; --scan lists the units that answer on this line",
         true},
        {"a refusal is an answer",
         {failing(LineFault::Exception, 2)},
         Link + " refused the request: illegal data address (exception 2)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JobReport one = write(c.script);
        EXPECT_EQ(one.status, ExitFault);
        EXPECT_EQ(one.unanswered, c.unanswered);
        EXPECT_TRUE(one.out.empty());
        ASSERT_EQ(one.err.size(), 2 + fieldLines(edited()).size() + 1);
        EXPECT_EQ(one.err[0], "# mixer-settings: " + c.fault);
        EXPECT_EQ(one.err[1], "# The settings were not written to " + Link + "; they were:");
        EXPECT_EQ(recordAt(pathIn(one.err.back(), "# They are kept in ", ';')), edited());

        const JobReport ofMany = write(c.script, JobScope::OfMany);
        EXPECT_EQ(ofMany.status, ExitFault);
        EXPECT_EQ(ofMany.unanswered, c.unanswered);
        const std::string plain = c.fault.substr(0, c.fault.find("; --scan"));
        EXPECT_EQ(ofMany.err, std::vector<std::string>{"mixer-settings: " + plain});
    }
}

}  // namespace
}  // namespace mixer
