// The history record: every key to its JSON line and back against a golden line, the lines it
// refuses, its printing, who and when it is stamped with, and the UTC text the filters read.
#include "store/history_record.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/utc_time.hpp"

namespace mixer::store {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

// Fixed instant that the golden line, the printed headers and the UTC text cases all spell out, so
// changing it changes every expected text in this file.
const std::chrono::sys_seconds At = sys_days{2026y / 12 / 17} + 9h + 30min;

// Every key set, with text the line must escape (a quote, a tab) and UTF-8 it must keep.
HistoryRecord fullRecord() {
    // Sets every key, and must stay equal field for field to the golden file's line, because the
    // golden test compares in both directions: record to line and line back to record.
    HistoryRecord record;
    record.time = At;
    record.user = "root";
    record.sudoUser = "ann";
    record.uid = 0;
    record.host = "plant-pc";
    record.version = "0.4.1";
    record.link = "/dev/ttyUSB0";
    record.line = "19200 8E1";
    record.unit = 4;
    record.map = "0x4D58";
    record.mapVersion = 3;
    record.outcome = WriteOutcome::NotVerified;
    record.fault = "unit 4 on /dev/ttyUSB0 read back 4.0 for Measure time, s";
    // Each change is name, before, asked, after. The first one asked 4.5 but read back 4.0, which
    // matches the fault text. The second read back what it asked.
    record.changes = {{"Measure time, s", "3.5", "4.5", "4.0"},
                      {"Stage 2 threshold, kg, Hopper3", "12.0", "12.5", "12.5"}};
    record.backup =
        "/home/ann/.local/state/mixer-settings/backups/20261217T093000Z-ttyUSB0-unit4.settings";
    record.unsent =
        "/home/ann/.local/state/mixer-settings/unsent/20261217T093000Z-ttyUSB0-unit4.settings";
    // Holds a quote and a tab that the JSON line must escape, and a two-byte UTF-8 letter that
    // must come back byte for byte.
    record.reason = "hopper 2 valve \"replaced\"\tby J\xc3\xb6rg";
    record.prev = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    return record;
}

// A write that never reached the unit: every key that may be null is.
HistoryRecord neverReached() {
    // Leaves sudoUser, line, map, mapVersion, backup, unsent and reason unset, and gives its one
    // change no before and no after, so each of those must be written as an explicit null.
    HistoryRecord record;
    record.time = At;
    record.user = "ann";
    record.uid = 1000;
    record.host = "plant-pc";
    record.version = "0.4.1";
    record.link = "tcp:10.0.0.5:502";
    record.unit = 7;
    record.outcome = WriteOutcome::NotWritten;
    record.fault = "unit 7 on tcp:10.0.0.5:502 did not answer";
    record.changes = {{"Measure time, s", std::nullopt, "4.5", std::nullopt}};
    // Any 64-character text will do here, because these tests check prev only as a text that
    // round-trips and never against a chain.
    record.prev = std::string(64, 'a');
    return record;
}

// Reads the data file as raw bytes and drops one trailing newline, since recordLine yields a line
// without one. A missing file gives an empty text, which the golden test refuses, so a missing
// file cannot pass as an empty match.
std::string golden() {
    std::ifstream in(std::string(MIXER_TEST_DATA) + "/history_record.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string line = text.str();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

TEST(HistoryRecord, EveryKeyMakesTheGoldenLineAndComesBack) {
    const std::string line = golden();
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(recordLine(fullRecord()), line);
    const Result<HistoryRecord> parsed = parseRecordLine(line);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed.value(), fullRecord());
}

// A null key must appear as `"key":null` rather than be left out. The loop also checks that each
// of the six outcomes survives a write and read unchanged.
TEST(HistoryRecord, NullsAndEveryOutcomeComeBack) {
    const std::string line = recordLine(neverReached());
    for (const char* key : {"\"sudoUser\":null", "\"line\":null", "\"map\":null",
                            "\"mapVersion\":null", "\"before\":null", "\"after\":null",
                            "\"backup\":null", "\"unsent\":null", "\"reason\":null"}) {
        EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;
    }
    for (const WriteOutcome outcome :
         {WriteOutcome::Written, WriteOutcome::Unchanged, WriteOutcome::NotWritten,
          WriteOutcome::NotVerified, WriteOutcome::NotReadBack, WriteOutcome::Uncertain}) {
        HistoryRecord record = neverReached();
        record.outcome = outcome;
        const Result<HistoryRecord> parsed = parseRecordLine(recordLine(record));
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_EQ(parsed.value(), record);
    }
}

// The bytes 0xE9 and 0xFF are not valid UTF-8. Each comes back as the three-byte replacement
// character EF BF BD, while a newline in the fault is escaped so the record stays on one line.
TEST(HistoryRecord, TextThatIsNoUtf8StillMakesAJsonLine) {
    HistoryRecord record = neverReached();
    record.reason = "caf\xe9 \xff";
    record.fault = "line one\nline two";
    const std::string line = recordLine(record);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const Result<HistoryRecord> parsed = parseRecordLine(line);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed.value().reason, "caf\xef\xbf\xbd \xef\xbf\xbd");
    EXPECT_EQ(parsed.value().fault, "line one\nline two");
}

// Puts one unknown key, with a nested object value, just after the opening brace, and another just
// before the closing brace. The parse must still equal fullRecord exactly.
TEST(HistoryRecord, KeysItDoesNotKnowArePassedOver) {
    std::string line = golden();
    line.insert(1, "\"signedBy\":{\"key\":[1,2]},");
    line.insert(line.size() - 1, ",\"extra\":null");
    const Result<HistoryRecord> parsed = parseRecordLine(line);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed.value(), fullRecord());
}

// `from` replaced by `to` in the golden line.
std::string goldenWith(const std::string& from, const std::string& to) {
    std::string line = golden();
    const std::size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

// Each case breaks the line in just one way. For example, `"changes":"x","was":[` keeps the JSON
// valid by moving the real list under an unknown key. Removing prev also takes its leading comma,
// so the text stays a valid object.
TEST(HistoryRecord, RefusesALineThatIsNoWholeRecordNamingWhy) {
    struct Case {
        std::string line;
        std::string fault;
    };
    const Case cases[] = {
        {golden().substr(0, 100), "it is no whole JSON text"},
        {"", "it is no whole JSON text"},
        {"[1,2]", "it is no JSON object"},
        {goldenWith("\"uid\":0,", ""), "it has no \"uid\""},
        {goldenWith("\"uid\":0", "\"uid\":\"0\""), "its \"uid\" is not a whole number"},
        {goldenWith("\"uid\":0", "\"uid\":-1"), "its \"uid\" is not a number in range"},
        {goldenWith("\"unit\":4", "\"unit\":4.5"), "its \"unit\" is not a whole number"},
        {goldenWith("\"unit\":4", "\"unit\":99999999999"), "its \"unit\" is not a number in range"},
        {goldenWith("\"sudoUser\":\"ann\"", "\"sudoUser\":7"),
         "its \"sudoUser\" is not a text or null"},
        {goldenWith("\"user\":\"root\"", "\"user\":null"), "its \"user\" is not a text"},
        {goldenWith("\"mapVersion\":3", "\"mapVersion\":\"3\""),
         "its \"mapVersion\" is not a whole number or null"},
        {goldenWith("\"changes\":[", "\"changes\":\"x\",\"was\":["),
         "its \"changes\" is not a list"},
        {goldenWith("\"changes\":[", "\"changes\":[7,"), "one of its \"changes\" is not an object"},
        {goldenWith("\"asked\":\"4.5\",", ""), "one of its \"changes\": it has no \"asked\""},
        {goldenWith("\"outcome\":\"not verified\"", "\"outcome\":\"done\""),
         "its \"outcome\" \"done\" is none this program knows"},
        {goldenWith("09:30:00Z", "09:30:00"),
         "its \"time\" is not a UTC time as 2026-12-17T09:30:00Z"},
        {goldenWith(
             ",\"prev\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"", ""),
         "it has no \"prev\""},
    };
    // The exact message is checked, not only the refusal, so the reason a line is refused is part
    // of the contract.
    for (const Case& c : cases) {
        const Result<HistoryRecord> parsed = parseRecordLine(c.line);
        ASSERT_FALSE(parsed.ok()) << c.line;
        EXPECT_EQ(parsed.error().message(), c.fault) << c.line;
    }
}

// A header reads time, then `sudo user as user` when sudoUser is set, host, unit, link, an outcome
// phrase, the fault, and the reason in parentheses. Each change is indented below it. `(asked X)`
// appears only when the read-back value differs from the asked one; a missing after prints
// `before, asked X`; a missing before prints `asked X`.
TEST(HistoryRecord, PrintsAWriteInTheTechniciansWords) {
    HistoryRecord written = neverReached();
    written.user = "root";
    written.link = "tcp:10.0.0.5:502";
    written.unit = 4;
    written.outcome = WriteOutcome::Written;
    // A written record carries no fault, so its header goes straight from the outcome phrase to
    // the reason.
    written.fault.reset();
    written.reason = "hopper 2 valve replaced";
    written.changes = {{"Measure time, s", "3.5", "4.5", "4.5"}};

    HistoryRecord uncertain = fullRecord();
    uncertain.outcome = WriteOutcome::Uncertain;
    // With no reason, the uncertain header ends with the fault and has no parentheses.
    uncertain.reason.reset();
    uncertain.fault = "no answer to the write";
    uncertain.changes = {{"Measure time, s", "3.5", "4.5", std::nullopt}};

    HistoryRecord unchanged = neverReached();
    unchanged.outcome = WriteOutcome::Unchanged;
    unchanged.fault.reset();
    // With no changes, describeRecord returns the header line alone.
    unchanged.changes.clear();

    struct Case {
        HistoryRecord record;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {written,
         {"2026-12-17 09:30:00Z root on plant-pc: unit 4 on tcp:10.0.0.5:502: written and read "
          "back (reason: hopper 2 valve replaced)",
          "  Measure time, s: 3.5 -> 4.5"}},
        {fullRecord(),
         {"2026-12-17 09:30:00Z ann as root on plant-pc: unit 4 on /dev/ttyUSB0: not verified: "
          "unit 4 on /dev/ttyUSB0 read back 4.0 for Measure time, s (reason: hopper 2 valve "
          "\"replaced\"\tby J\xc3\xb6rg)",
          "  Measure time, s: 3.5 -> 4.0 (asked 4.5)",
          "  Stage 2 threshold, kg, Hopper3: 12.0 -> 12.5"}},
        {uncertain,
         {"2026-12-17 09:30:00Z ann as root on plant-pc: unit 4 on /dev/ttyUSB0: may or may not "
          "have been written: no answer to the write",
          "  Measure time, s: 3.5, asked 4.5"}},
        {neverReached(),
         {"2026-12-17 09:30:00Z ann on plant-pc: unit 7 on tcp:10.0.0.5:502: not written: unit 7 "
          "on tcp:10.0.0.5:502 did not answer",
          "  Measure time, s: asked 4.5"}},
        {unchanged,
         {"2026-12-17 09:30:00Z ann on plant-pc: unit 7 on tcp:10.0.0.5:502: nothing changed"}},
    };
    for (const Case& c : cases) EXPECT_EQ(describeRecord(c.record), c.lines);
}

// stampRecord takes the time from its argument and the uid from getuid. It takes the user from the
// password entry, or the uid as digits when there is none, the host from gethostname, and sudoUser
// from SUDO_USER.
TEST(HistoryRecord, IsStampedWithTheRealUserTheHostAndSudosUser) {
    char host[256] = "";
    // The array starts zero-filled and one byte is held back, so the name stays NUL-terminated
    // even if gethostname cuts it short.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const struct passwd* entry = ::getpwuid(::getuid());
    const char* const sudo = std::getenv("SUDO_USER");
    // SUDO_USER belongs to the whole process and later tests see it, so its value is saved here to
    // put back afterwards.
    const std::optional<std::string> sudoBefore =
        sudo ? std::optional<std::string>(sudo) : std::nullopt;

    for (const char* sudoUser : {"ann", static_cast<const char*>(nullptr)}) {
        if (sudoUser) {
            ::setenv("SUDO_USER", sudoUser, 1);
        } else {
            ::unsetenv("SUDO_USER");
        }
        HistoryRecord record;
        stampRecord(record, At);
        EXPECT_EQ(record.time, At);
        EXPECT_EQ(record.uid, std::int64_t(::getuid()));
        EXPECT_EQ(record.user, entry ? std::string(entry->pw_name) : std::to_string(::getuid()));
        EXPECT_EQ(record.host, host);
        EXPECT_EQ(record.sudoUser, sudoUser ? std::optional<std::string>(sudoUser) : std::nullopt);
    }
    // Only a value that was set is put back. The loop's last pass already unset the variable,
    // which matches the case where it was never set.
    if (sudoBefore) ::setenv("SUDO_USER", sudoBefore->c_str(), 1);
}

// The full form is `YYYY-MM-DDTHH:MM:SSZ`. With dateAlone, a bare date is also read as midnight,
// and the full form is still accepted. Refused: a leap day in a non-leap year, month 13, hour 24,
// minute or second 60, a space or an offset instead of T and Z, a one-digit month, a signed year,
// and empty text.
TEST(UtcText, ReadsTheTimeItWritesAndADateAloneWhenAsked) {
    struct Case {
        std::string text;
        bool dateAlone;
        std::optional<std::chrono::sys_seconds> time;
    };
    const Case cases[] = {
        {"2026-12-17T09:30:00Z", false, At},
        {"2026-12-17T09:30:00Z", true, At},
        {"2026-12-17", true, sys_days{2026y / 12 / 17}},
        {"2026-12-17", false, std::nullopt},
        {"2028-02-29T23:59:59Z", false, sys_days{2028y / 2 / 29} + 23h + 59min + 59s},
        {"2027-02-29", true, std::nullopt},
        {"2026-13-01", true, std::nullopt},
        {"2026-12-17T24:00:00Z", false, std::nullopt},
        {"2026-12-17T09:60:00Z", false, std::nullopt},
        {"2026-12-17T09:30:60Z", false, std::nullopt},
        {"2026-12-17 09:30:00Z", false, std::nullopt},
        {"2026-12-17T09:30:00+01", false, std::nullopt},
        {"2026-1-17", true, std::nullopt},
        {"+026-12-17", true, std::nullopt},
        {"", true, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseUtcText(c.text, c.dateAlone), c.time) << c.text;
    // Without dateAlone, utcText's output must read back as the same instant.
    EXPECT_EQ(parseUtcText(utcText(At)), At);
}

}  // namespace
}  // namespace mixer::store
