// Settings files: the written text against a fixture, every field's round trip at both ends of
// the range, what the reader lets pass (blanks, BOM, CRLF, comments anywhere) and a table of bad
// files with their exact messages.
#include "settings/settings_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "settings/fields.hpp"

namespace mixer {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// A fixed instant, so every header these tests write carries the same time text and can be matched
// exactly against the fixture and the expected strings below.
const std::chrono::sys_seconds ReadAt = sys_days{2026y / 12 / 17} + 9h + 30min;
// A header that names a unit, its connection and its map; it is used only for the comparison with
// the written fixture.
const FileHeader UnitHeader{"0.3.0", "unit 1 on tcp:10.0.0.5:502 (map 0x4D58 version 1)", ReadAt};
// The header every other written file gets; its source is the factory-defaults text, so a file
// read back under it names no map.
const FileHeader DefaultsHeader{"0.3.0", FactoryDefaultsSource, ReadAt};

// Reads the fixture whole in binary mode, so line ends and every other byte reach the comparison
// exactly as stored under the test data directory.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(MIXER_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes a record under the defaults header unless another is given; a failed write is recorded as
// a non-fatal failure with its message and yields an empty string, so the caller's comparison
// fails too instead of taking the value of a failed result.
std::string written(const Settings& settings, const FileHeader& header = DefaultsHeader) {
    const Result<std::string> text = writeSettingsFile(settings, header);
    EXPECT_TRUE(text.ok()) << text.error().message();
    return text.ok() ? text.value() : std::string();
}

// The record a file holds, or its problems as the one failure text.
std::string problemsOf(std::string_view text) {
    // Every message is prefixed with this file name, which is why the expected texts below begin
    // with it; "(read)" stands for success, so a case that expects a message but reads cleanly
    // fails with a visible difference.
    const Result<SettingsFile> read = readSettingsFile(text, "unit3.settings");
    return read.ok() ? "(read)" : read.error().message();
}

// `text` with line `number` (from 1) replaced by `lines` (none: the line removed).
std::string withLine(std::string text, int number, const std::vector<std::string>& lines) {
    // Each pass moves start just past the next line feed, so after number - 1 passes it points at
    // the first byte of the wanted line; that line must exist and end in a line feed, since the
    // end is taken as the byte after its line feed.
    std::size_t start = 0;
    for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start) + 1;
    std::string replacement;
    for (const std::string& line : lines) replacement += line + "\n";
    // For "a\nb\nc\n" and number 2, start is 2 and end is 4, so "b\n" is replaced; each given line
    // is appended with its own line feed, and an empty list leaves nothing in its place.
    return text.replace(start, end - start, replacement);
}

// The record is moved off its defaults in ways the writer must still lay out: a negative time, a
// shortened impulse list and a mask with a stray bit; the whole written text must equal the stored
// fixture byte for byte.
TEST(SettingsFile, IsWrittenInTheFormsWordsAndOrderUnderItsHeader) {
    Settings record = factoryDefaults();
    record.measureTime = -5;
    record.stage2Threshold[2] = 55;
    record.stage3Impulse = {LeastTenths, GreatestTenths, 7};  // missing entries are written as 0
    record.autoClosing = 0;
    record.disabledHoppers = 0x41;  // hopper 1, and a bit of no hopper
    EXPECT_EQ(written(record, UnitHeader), fixture("unit1.settings"));
    // The header line is "# mixer-settings", the program version, a colon, the source, and then ",
    // read" with the time as a UTC instant ending in Z.
    EXPECT_EQ(headerLine(DefaultsHeader),
              "# mixer-settings 0.3.0: factory defaults, read 2026-12-17T09:30:00Z");
    // The unit source joins the unit number, the connection text and the map, whose identifier is
    // shown in hexadecimal beside its version.
    EXPECT_EQ(unitSource(3, "serial:/dev/ttyUSB0", {0x4D58, 1}),
              "unit 3 on serial:/dev/ttyUSB0 (map 0x4D58 version 1)");
}

// For every field, each value is set alone on the factory defaults, written, found as its own line
// and read back; the header must survive the trip and the read must report no comments, since none
// were written.
TEST(SettingsFile, EveryFieldReadsBackAtBothEndsOfItsRangeAndInEveryFormOfItsText) {
    // The ends, zero, tenths alone on both sides, whole numbers, and both at once.
    const std::int64_t values[] = {LeastTenths, GreatestTenths, 0, 7, -5, 10, -10, 35, -123456789};
    for (const Field& field : settingsFields()) {
        const auto check = [&](const Settings& record, const std::string& text) {
            const std::string file = written(record);
            // The search is framed by line feeds so only a whole line matches, not a longer name
            // ending in this one or a value that merely starts with this text; the header keeps
            // every field off the first line, so the leading line feed is there.
            EXPECT_NE(file.find("\n" + field.name + ": " + text + "\n"), std::string::npos)
                << field.name;
            const Result<SettingsFile> read = readSettingsFile(file, "f");
            // An ASSERT inside the lambda returns only from the lambda, so a failed read skips
            // that record's remaining checks while the loops go on with the next value.
            ASSERT_TRUE(read.ok()) << read.error().message();
            EXPECT_EQ(read.value().settings, record) << field.name << ": " << text;
            EXPECT_EQ(read.value().header, headerLine(DefaultsHeader));
            EXPECT_TRUE(read.value().comments.empty());
        };
        // Flags take yes or no rather than tenths, so they get their own two cases and skip the
        // numeric values.
        if (field.kind() == FieldKind::Flag) {
            for (const bool checked : {false, true}) {
                Settings record = factoryDefaults();
                field.setChecked(record, checked);
                check(record, checked ? "yes" : "no");
            }
            continue;
        }
        // Each value's expected text comes from formatTenths, for example -5 as "-0.5", 35 as
        // "3.5" and -123456789 as "-12345678.9", and that exact text must be what the file holds.
        for (const std::int64_t value : values) {
            Settings record = factoryDefaults();
            field.setTenths(record, value);
            check(record, formatTenths(value));
        }
    }
}

// One tenth past the top of the range is refused by the writer rather than written; the message
// names the field's label, shows the value as it would be written, 214748364.8, and then the
// range.
TEST(SettingsFile, AValueBeyondTheControllersRangeIsNotWritten) {
    Settings record = factoryDefaults();
    record.loadTimeout = GreatestTenths + 1;
    const Result<std::string> text = writeSettingsFile(record, DefaultsHeader);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(),
              "Load timeout, s: 214748364.8 does not fit the controller's range "
              "(-214748364.8 to 214748364.7)");
}

TEST(SettingsFile, TheReaderTakesWhatAPersonOrAnotherToolMightWrite) {
    const std::string base = written(factoryDefaults());
    // Forty tenths: the value each edited measure-time line below spells in its own way, as "4.0",
    // "4" or "004.0".
    Settings measure4 = factoryDefaults();
    measure4.measureTime = 40;
    struct Case {
        const char* what;
        std::string text;
        Settings expected;
    };
    // Puts a carriage return before each line feed; the next search starts two bytes on, past the
    // inserted CR and the LF just found, because starting one on would find that same LF again and
    // never end.
    const auto crlf = [](std::string text) {
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 2))
            text.insert(at, "\r");
        return text;
    };
    std::string reversed;  // the field lines in reverse order, the header still first
    {
        std::istringstream lines(base);
        std::vector<std::string> all;
        for (std::string line; std::getline(lines, line);) all.push_back(line);
        // getline drops the line feeds, so each line gets one back when joined; the loop below
        // stops before index 0, so the header appears once and first.
        reversed = all[0] + "\n";
        for (std::size_t i = all.size() - 1; i > 0; --i) reversed += all[i] + "\n";
    }
    // The third line of a written file holds the measure time, so most variants replace just it
    // and expect measure4; "no header" removes the first line, the stderr variant wraps the
    // headerless fields in comments before and after, and the Latin-1 comment carries a byte that
    // is not UTF-8 inside a comment.
    const Case cases[] = {
        {"as written", base, factoryDefaults()},
        {"a byte-order mark", "\xEF\xBB\xBF" + base, factoryDefaults()},
        {"CRLF line ends", crlf(base), factoryDefaults()},
        {"no final line end", base.substr(0, base.size() - 1), factoryDefaults()},
        {"no header", withLine(base, 1, {}), factoryDefaults()},
        {"blanks around name and value", withLine(base, 3, {" \t Measure time, s \t:\t 4.0 \t"}),
         measure4},
        {"no blank after the colon", withLine(base, 3, {"Measure time, s:4"}), measure4},
        {"leading zeros", withLine(base, 3, {"Measure time, s: 004.0"}), measure4},
        {"comments and blank lines anywhere",
         withLine(base, 3,
                  {"", "# why 4 s: see the log", "   ", "  # indented", "Measure time, s: 4"}),
         measure4},
        {"every other line a comment, as on stderr",
         "# mixer-settings: Fault: the unit did not answer\n"
         "# The settings were not written to tcp:127.0.0.1:1502 unit 1; the form held:\n" +
             withLine(base, 1, {}) + "# The values are saved in unsent/x.settings\n",
         factoryDefaults()},
        {"fields in another order", reversed, factoryDefaults()},
        {"a comment in Latin-1", withLine(base, 3, {"# r\xE9glage", "Measure time, s: 4.0"}),
         measure4},
    };
    // ASSERT stops at the first variant that fails to read, naming it and printing the reader's
    // message.
    for (const Case& c : cases) {
        const Result<SettingsFile> read = readSettingsFile(c.text, "f");
        ASSERT_TRUE(read.ok()) << c.what << ":\n" << read.error().message();
        EXPECT_EQ(read.value().settings, c.expected) << c.what;
    }
}

TEST(SettingsFile, EveryProblemIsNamedWithItsLineAndTheMissingFieldsLast) {
    const std::string base = written(factoryDefaults());
    // The common prefix: file name, the third line where a written file keeps the measure time,
    // and that field's label.
    const std::string measure = "unit3.settings:3: Measure time, s: ";
    // The range tail, added after the value as typed, worded as in the writer's own range message.
    const std::string range = " does not fit the controller's range (-214748364.8 to 214748364.7)";
    struct Case {
        std::string text;
        std::string problems;
    };
    // Builds a base file whose measure-time line carries the given value text exactly, so each
    // case varies only that text.
    const auto measureTime = [&](const std::string& value) {
        return withLine(base, 3, {"Measure time, s: " + value});
    };
    // A comma gets "use a point" only where it could be a decimal or thousands mark ("5,5",
    // "-1,000"), not in "5,5,5"; extra decimals that are zeros get the shortened form ("4.50"
    // gives "write 4.5"), others the note that the unit keeps tenths; a plus sign gets the form
    // without it; two problems in one value are joined with "and". Forms parseTenths takes, such
    // as ".5", "5.", "1e1" and "1_000", are all refused here.
    const Case cases[] = {
        {measureTime("5,5"), measure + "\"5,5\" is not a number; use a point for decimals"},
        {measureTime("-1,000"), measure + "\"-1,000\" is not a number; use a point for decimals"},
        {measureTime("5,5,5"), measure + "\"5,5,5\" is not a number"},
        {measureTime("4.36"),
         measure + "\"4.36\" has more than one decimal; the unit keeps tenths"},
        {measureTime("-0.09"),
         measure + "\"-0.09\" has more than one decimal; the unit keeps tenths"},
        {measureTime("4.50"), measure + "\"4.50\" has more than one decimal; write 4.5"},
        {measureTime("-4.000"), measure + "\"-4.000\" has more than one decimal; write -4.0"},
        {measureTime("+4.5"), measure + "\"+4.5\" has a plus sign; write 4.5"},
        {measureTime("+4.50"),
         measure + "\"+4.50\" has a plus sign and more than one decimal; write 4.5"},
        {measureTime("+4.56"),
         measure + "\"+4.56\" has a plus sign and more than one decimal; the unit keeps tenths"},
        {measureTime("300000000.05"),
         measure + "\"300000000.05\" has more than one decimal, and" + range},
        {measureTime("1e1"), measure + "\"1e1\" is not a number"},
        {measureTime("nan"), measure + "\"nan\" is not a number"},
        {measureTime("inf"), measure + "\"inf\" is not a number"},
        {measureTime("+5"), measure + "\"+5\" has a plus sign; write 5"},
        {measureTime("+-5"), measure + "\"+-5\" is not a number"},
        {measureTime("5."), measure + "\"5.\" is not a number"},
        {measureTime(".5"), measure + "\".5\" is not a number"},
        {measureTime("-"), measure + "\"-\" is not a number"},
        {measureTime("--5"), measure + "\"--5\" is not a number"},
        {measureTime("1_000"), measure + "\"1_000\" is not a number"},
        {measureTime("0x10"), measure + "\"0x10\" is not a number"},
        {measureTime("4 0"), measure + "\"4 0\" is not a number"},
        {measureTime("yes"), measure + "\"yes\" is not a number"},
        {measureTime(""), measure + "\"\" is not a number"},
        {measureTime("214748364.8"), measure + "214748364.8" + range},
        {measureTime("-214748364.9"), measure + "-214748364.9" + range},
        {measureTime("99999999999999999999999999.9"),
         measure + "99999999999999999999999999.9" + range},
        {withLine(base, 30, {"Hopper disabled, Hopper2: maybe"}),
         "unit3.settings:30: Hopper disabled, Hopper2: \"maybe\" is not yes or no"},
        {withLine(base, 2, {"Mixer auto closing disabled: Yes"}),
         "unit3.settings:2: Mixer auto closing disabled: \"Yes\" is not yes or no"},
        {withLine(base, 30, {"Hopper disabled, Hopper2: 1"}),
         "unit3.settings:30: Hopper disabled, Hopper2: \"1\" is not yes or no"},
        {withLine(base, 4, {"Load timeout, s: 4.5", "Measure time, s: 3.5"}),
         "unit3.settings:5: Measure time, s is given twice"},
        {withLine(base, 4, {"load timeout, s: 4.5"}),
         "unit3.settings:4: no field is called \"load timeout, s\"\n"
         "unit3.settings: Load timeout, s is missing"},
        {withLine(base, 4, {"Load timeout: 4.5"}),
         "unit3.settings:4: no field is called \"Load timeout\"\n"
         "unit3.settings: Load timeout, s is missing"},
        {withLine(base, 4, {"Load timeout, s 4.5"}),
         "unit3.settings:4: \"Load timeout, s 4.5\" is not a field line: a name, a colon and a "
         "value\n"
         "unit3.settings: Load timeout, s is missing"},
        {withLine(base, 4, {"\x1b]0;owned\x07\x7f\xc3\xa9\"\\: 1"}),
         "unit3.settings:4: no field is called \"\\x1B]0;owned\\x07\\x7F\\xC3\\xA9\\\"\\\\\"\n"
         "unit3.settings: Load timeout, s is missing"},
        {withLine(base, 4, {std::string(100, 'x') + ": 1"}),
         "unit3.settings:4: no field is called \"" + std::string(60, 'x') +
             "...\"\n"
             "unit3.settings: Load timeout, s is missing"},
        // Several at once: each on its line in the file's order, the missing ones in the form's.
        {withLine(withLine(withLine(base, 34, {}), 19, {"Stage 3 threshold, kg, Hopper3: 5,5"}), 3,
                  {}),
         "unit3.settings:18: Stage 3 threshold, kg, Hopper3: \"5,5\" is not a number; use a "
         "point for decimals\n"
         "unit3.settings: Measure time, s is missing\n"
         "unit3.settings: Hopper disabled, Hopper6 is missing"},
    };
    // A field given twice is named at its second place; an unknown or malformed line is named
    // where it stands, and its field again at the end as missing. Unknown names are quoted with
    // control and non-ASCII bytes as \xHH escapes and quote and backslash escaped, and the
    // 100-character name is cut to 60 with "..." after. Flags take only lower-case yes or no, so
    // "Yes" and "1" are refused.
    for (const Case& c : cases) {
        EXPECT_EQ(problemsOf(c.text), c.problems) << c.text;
    }
}

// UTF-16 as a text editor writes it: every byte of `text` (ASCII) and a NUL, in the order given.
std::string utf16(std::string_view text, bool littleEndian) {
    // Little-endian puts each byte before its NUL and big-endian after it, so "#" becomes "#\0" or
    // "\0#"; only ASCII text comes out as real UTF-16 this way.
    std::string out;
    for (const char c : text) {
        out += littleEndian ? c : '\0';
        out += littleEndian ? '\0' : c;
    }
    return out;
}

// A file that is no settings file at all is told in one line, not as 33 missing fields.
TEST(SettingsFile, AFileThatHoldsNoSettingsTextIsToldInOneLine) {
    // Whole-file faults are told in a single message, with no list of missing fields after it.
    const std::string base = written(factoryDefaults());
    std::string crOnly = base;
    // Turning every line feed into a carriage return leaves a file with no LF at all, the case the
    // reader names on its own.
    std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
    // Every encoding fault shares this prefix and differs only in the guess that follows it.
    const std::string notUtf8 = "unit3.settings: the file is not UTF-8 text: ";
    struct Case {
        const char* what;
        std::string text;
        std::string problem;
    };
    // An empty file, one of blank lines and one holding only a byte-order mark all count as empty,
    // while comments alone get their own message; UTF-16 is recognised with or without its mark in
    // either byte order. The UTF-32 and compressed texts are built with an explicit length because
    // they contain NUL bytes, where a plain literal would end the string at the first one.
    const Case cases[] = {
        {"empty", "", "unit3.settings: the file is empty"},
        {"blank lines only", "\n  \t\r\n\n", "unit3.settings: the file is empty"},
        {"a byte-order mark only", "\xEF\xBB\xBF", "unit3.settings: the file is empty"},
        {"comments only", "# only a comment\n\n",
         "unit3.settings: the file holds comments and blank lines only, no field lines"},
        {"UTF-16 with its mark", "\xFF\xFE" + utf16(base, true),
         notUtf8 + "it looks like UTF-16; save it as UTF-8"},
        {"UTF-16 big-endian with its mark", "\xFE\xFF" + utf16(base, false),
         notUtf8 + "it looks like UTF-16; save it as UTF-8"},
        {"UTF-16 without a mark", utf16(base, true),
         notUtf8 + "it looks like UTF-16; save it as UTF-8"},
        {"UTF-16 big-endian without a mark", utf16(base, false),
         notUtf8 + "it looks like UTF-16; save it as UTF-8"},
        {"UTF-32 with its mark", std::string("\xFF\xFE\0\0#\0\0\0", 8),
         notUtf8 + "it looks like UTF-32; save it as UTF-8"},
        {"compressed", std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10) + base,
         notUtf8 + "it looks like binary data"},
        {"no NUL, no UTF-8, no field line", "\xC3\x28\x80\xFF\xFE\n\x9C\n",
         notUtf8 + "it looks like binary data"},
        {"CR line ends only", crOnly,
         "unit3.settings: the file's lines end in CR alone; save it with LF line ends"},
    };
    for (const Case& c : cases) EXPECT_EQ(problemsOf(c.text), c.problem) << c.what;
}

TEST(SettingsFile, TheHeaderNamesTheMapAndCommentsKeepTheirPlaces) {
    const std::string text =
        "# mixer-settings 0.2.9: unit 4 on tcp:10.0.0.9:502 (map 0x4D58 version 7), read x\n"
        "# commissioned by the night shift\n" +
        withLine(
            withLine(written(factoryDefaults()), 4, {"", "# slow hopper", "Load timeout, s: 4.5"}),
            1, {}) +
        "# end\n";
    const Result<SettingsFile> read = readSettingsFile(text, "f");
    ASSERT_TRUE(read.ok()) << read.error().message();
    // The map comes from the "(map ... version ...)" part of the first comment: the identifier and
    // version 7.
    EXPECT_EQ(read.value().map, (MapIdentity{0x4D58, 7}));
    // The header is kept as read, older program version included.
    EXPECT_EQ(read.value().header.substr(0, 24), "# mixer-settings 0.2.9: ");
    // Each comment holds its text, its line in the file and a count that, in every entry here,
    // equals the number of field lines above it: none before the second line, two before the blank
    // and the slow-hopper note, all FieldCount before the last. A blank line is kept like a
    // comment; the header is not in the list.
    const std::vector<FileComment> comments{
        {"# commissioned by the night shift", 2, 0},
        {"", 5, 2},
        {"# slow hopper", 6, 2},
        {"# end", 38, FieldCount},
    };
    EXPECT_EQ(read.value().comments, comments);

    // Written again: the program's line renewed, the others where they were.
    const Result<std::string> again =
        writeSettingsFile(read.value().settings, DefaultsHeader, read.value().comments);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), headerLine(DefaultsHeader) + "\n# commissioned by the night shift\n" +
                                 withLine(withLine(written(factoryDefaults()), 4,
                                                   {"", "# slow hopper", "Load timeout, s: 4.5"}),
                                          1, {}) +
                                 "# end\n");
    const Result<SettingsFile> reread = readSettingsFile(again.value(), "f");
    ASSERT_TRUE(reread.ok());
    EXPECT_FALSE(reread.value().map.has_value());  // factory defaults name no map
}

// A comment in the program's shape is the header even after other comments, including a fault line
// that has no version, as long as it comes before the field lines; one after them, or indented by
// a space, is an ordinary comment and the header stays empty.
TEST(SettingsFile, OnlyAFirstCommentInTheProgramsShapeIsItsHeader) {
    const std::string fields = withLine(written(factoryDefaults()), 1, {});
    struct Case {
        std::string text;
        std::string header;
        std::optional<MapIdentity> map;
    };
    const std::string unit =
        "# mixer-settings 1.0.0: unit 2 on x (map 0x1234 version 65536), read t";
    // With a malformed map identifier the header text is still taken but gives no map; version
    // 65536 reads back whole, so the version is not confined to 16 bits.
    const Case cases[] = {
        {unit + "\n" + fields, unit, MapIdentity{0x1234, 65536}},
        {"# notes\n" + unit + "\n" + fields, unit, MapIdentity{0x1234, 65536}},
        {"# mixer-settings: Fault: no answer\n" + unit + "\n" + fields, unit,
         MapIdentity{0x1234, 65536}},
        {"# mixer-settings 1.0.0: unit 2 on x (map 0x12G4 version 1), read t\n" + fields,
         "# mixer-settings 1.0.0: unit 2 on x (map 0x12G4 version 1), read t", std::nullopt},
        {fields + unit + "\n", "", std::nullopt},  // after the fields: a comment like any other
        {" " + unit + "\n" + fields, "", std::nullopt},
    };
    for (const Case& c : cases) {
        const Result<SettingsFile> read = readSettingsFile(c.text, "f");
        ASSERT_TRUE(read.ok()) << read.error().message();
        // Only the first 60 characters of the text are printed on failure, enough to tell the
        // cases apart.
        EXPECT_EQ(read.value().header, c.header) << c.text.substr(0, 60);
        EXPECT_EQ(read.value().map, c.map) << c.text.substr(0, 60);
    }
}

// A file edited with no device keeps saying where its values came from, through every edit, and
// keeps naming its map.
TEST(SettingsFile, AnEditedFileKeepsItsOriginInItsFirstComment) {
    const std::string fields = withLine(written(factoryDefaults()), 1, {});
    const std::string read =
        "unit 1 on tcp:10.0.0.5:502 (map 0x4D58 version 1), read 2026-12-17T09:30:00Z";
    const std::string kept =
        "meant for unit 2 on serial:/dev/ttyUSB0 (map 0x4D58 version 3), kept x";
    const std::string edited = ", edited with no device";
    struct Case {
        std::string header;  // the file's first line; empty: none
        std::string source;
        std::optional<MapIdentity> map;
    };
    // With no header the source is just "edited with no device"; otherwise the old source gets ",
    // edited with no device" once, and a trailing ", saved <time>" from an earlier save is dropped
    // while ", read <time>" stays, so the phrase never repeats. A header with the map after the
    // edited phrase keeps that map, and "# notes" counts as no header.
    const Case cases[] = {
        {"", "edited with no device", std::nullopt},
        {"# mixer-settings 0.3.0: " + read, read + edited, MapIdentity{0x4D58, 1}},
        {"# mixer-settings 0.3.1: " + read + edited + ", saved 2026-12-18T08:00:00Z", read + edited,
         MapIdentity{0x4D58, 1}},
        {"# mixer-settings 0.3.0: " + kept, kept + edited, MapIdentity{0x4D58, 3}},
        {"# mixer-settings 0.3.0: factory defaults, read x", "factory defaults, read x" + edited,
         std::nullopt},
        // Written before the origin was kept: the map alone stays named.
        {"# mixer-settings 0.3.0: edited with no device (map 0x4D58 version 1), saved x",
         "edited with no device (map 0x4D58 version 1)", MapIdentity{0x4D58, 1}},
        {"# mixer-settings 0.3.0: factory defaults, read x, edited with no device (map 0x4D58 "
         "version 2), saved y",
         "factory defaults, read x, edited with no device (map 0x4D58 version 2)",
         MapIdentity{0x4D58, 2}},
        // Only the program's own first comment is a header.
        {"# notes", "edited with no device", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const Result<SettingsFile> file =
            readSettingsFile((c.header.empty() ? "" : c.header + "\n") + fields, "f");
        ASSERT_TRUE(file.ok()) << file.error().message();
        EXPECT_EQ(editedSource(file.value()), c.source);

        // Saved and edited again: the same origin, the same map.
        const std::string source = editedSource(file.value());
        // The fourth header value names the action, so this header ends in ", saved" and the time
        // where the default headers end in ", read"; the comments read are passed through
        // unchanged.
        const Result<std::string> saved = writeSettingsFile(
            file.value().settings, {"0.4.0", source, ReadAt, "saved"}, file.value().comments);
        ASSERT_TRUE(saved.ok());
        // Only the first line is compared: the new program version, the edited source and the save
        // time.
        EXPECT_EQ(saved.value().substr(0, saved.value().find('\n')),
                  "# mixer-settings 0.4.0: " + c.source + ", saved 2026-12-17T09:30:00Z");
        const Result<SettingsFile> again = readSettingsFile(saved.value(), "f");
        ASSERT_TRUE(again.ok());
        // A second read must give the same map and the same source, so saving an edited file once
        // more does not stack another edit phrase.
        EXPECT_EQ(again.value().map, c.map);
        EXPECT_EQ(editedSource(again.value()), c.source);
    }
}

}  // namespace
}  // namespace mixer
