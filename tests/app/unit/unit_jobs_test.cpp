// The pure parts of the settings-file jobs: the difference lines of --diff and --write, the
// folders the command line and the environment choose, the map check before a write, and what
// is kept and said of a form that is not to be written.
#include "app/unit/unit_jobs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "store/atomic_file.hpp"

namespace mixer {
namespace {

// Settings values are held in tenths and shown with one decimal, so 40 shows as "4.0" and -55 as
// "-5.5". A disabledHoppers bit n stands for hopper n+1. The defaults have only hopper 6 set, so
// the file's 0b000001 differs in two places: it adds hopper 1 and clears hopper 6.
TEST(DifferenceLines, NameEachDifferingFieldInTheFormsOrderAndWords) {
    Settings file = factoryDefaults();
    file.measureTime = 40;
    // Index 2 of the threshold list is Hopper3.
    file.stage2Threshold[2] = -55;
    file.autoClosing = 0;
    file.disabledHoppers = 0b000001;
    EXPECT_EQ(differenceLines(factoryDefaults(), "unit", file),
              (std::vector<std::string>{
                  "Mixer auto closing disabled: unit no, file yes",
                  "Measure time, s: unit 3.5, file 4.0",
                  "Stage 2 threshold, kg, Hopper3: unit 5.0, file -5.5",
                  "Hopper disabled, Hopper1: unit no, file yes",
                  "Hopper disabled, Hopper6: unit yes, file no",
              }));
    // A record compared with itself gives no lines.
    EXPECT_EQ(differenceLines(file, "defaults", file), std::vector<std::string>{});
    // An auto-closing value other than 1 still reads as enabled: no difference.
    Settings five = factoryDefaults();
    five.autoClosing = 5;
    EXPECT_EQ(differenceLines(five, "unit", factoryDefaults()), std::vector<std::string>{});
}

// The backup folder depends on the choice. By default it is the backups folder of the state folder
// (no base given). With --backup-dir it is that base, and with --no-backup there is none. In all
// three cases the unsent folder stays in the state folder.
TEST(RecordFolders, FromTheCommandLine) {
    const store::StateEnvironment state{"/state", "/home/t"};
    const RecordFolder stateBackups{std::nullopt, store::BackupsFolder};
    const struct {
        const char* name;
        BackupChoice backup;
        std::optional<RecordFolder> backups;
    } cases[] = {
        {"the state folder", {}, stateBackups},
        {"--backup-dir", {false, "b"}, RecordFolder{"b", store::BackupsFolder}},
        {"--no-backup", {true, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordKeeping keeping = recordKeeping(c.backup, state, "1.2.3");
        EXPECT_EQ(keeping.version, "1.2.3");
        EXPECT_EQ(keeping.backups, c.backups);
        EXPECT_EQ(keeping.unsent, (RecordFolder{std::nullopt, store::UnsentFolder}));
        EXPECT_EQ(keeping.environment.xdgStateHome, state.xdgStateHome);
    }
}

// An empty Error from checkFileMap means the write may go ahead. A file that names no map passes,
// and so does one whose identity matches the unit's. A different version or a different identifier
// both refuse the write, with a message that names both maps.
TEST(FileMap, AFileOfAnotherMapIsNotForThisUnit) {
    const device::LinkOptions link{device::TcpServer{"10.0.0.5", 502}, 3, 1000};
    SettingsFile file{factoryDefaults(), "", std::nullopt, {}};
    EXPECT_TRUE(checkFileMap(file, "f", link).empty()) << "a file that names no map";
    file.map = MapIdentity{0x4D58, 1};
    EXPECT_TRUE(checkFileMap(file, "f", link).empty());
    for (const MapIdentity other : {MapIdentity{0x4D58, 2}, MapIdentity{0x4D59, 1}}) {
        file.map = other;
        EXPECT_EQ(checkFileMap(file, "f", link).message(),
                  "f was read from a unit of another map" + mapText(other) +
                      "; unit 3 on tcp:10.0.0.5:502 has (map 0x4D58 version 1), so nothing was "
                      "written");
    }
}

// A form left by a signal with a field that reads as no number: the lines and the kept record
// show it as typed, and the record is refused on loading until it is mended, so that it can
// never go to a unit as 0.0.
TEST(UnsentRecord, KeepsAnUnreadableFieldAsTyped) {
    char folder[] = "/tmp/mixer-unsent-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const device::LinkOptions link{device::TcpServer{"127.0.0.1", 1502}, 1, 1000};
    RecordKeeping keeping;
    keeping.version = "1.2.3";
    // The test never creates the unsent subfolder, yet the record is kept there.
    keeping.unsent = RecordFolder{std::string(folder) + "/unsent"};
    const std::vector<TypedText> typed{{"Measure time, s", "1e"}, {"Load timeout, s", ""}};

    // A field typed as text that is no number is shown as typed, in place of the record's value.
    const std::vector<std::string> lines =
        unsentLines("# heading", factoryDefaults(), link, keeping, typed);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Measure time, s: 1e");
    EXPECT_EQ(lines[3], "Load timeout, s: ");
    const std::string kept = "# They are kept in ";
    ASSERT_EQ(lines.back().rfind(kept, 0), 0u) << lines.back();
    // The kept path is the text between the fixed prefix and the first ';' of the last line.
    const std::string path = lines.back().substr(kept.size(), lines.back().find(';') - kept.size());

    Result<std::string> text = store::readFile(path);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_NE(text.value().find("\nMeasure time, s: 1e\n"), std::string::npos);
    // The kept file must not read back as a valid record: its "1e" is refused rather than loaded
    // as 0.
    const Result<SettingsFile> read = readSettingsFile(text.value(), "kept");
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().message().find("Measure time, s: \"1e\" is not a number"),
              std::string::npos)
        << read.error().message();
    std::filesystem::remove_all(folder);
}

// The count covers record fields that differ from the opened record, plus typed fields not already
// counted. The two-field record differs in measure time and in the hopper 1 bit, which gives 2. A
// typed Load timeout counts even though the record's value is unchanged.
TEST(ChangedFields, CountedAgainstWhatTheFormOpenedOn) {
    Settings two = factoryDefaults();
    two.measureTime = 40;
    two.disabledHoppers = 33;  // hopper 1 as well as hopper 6
    struct Case {
        const char* name;
        Settings held;
        std::vector<TypedText> typed;
        std::size_t changed;
    };
    const Case cases[] = {
        {"as opened", factoryDefaults(), {}, 0},
        {"a value and a flag", two, {}, 2},
        {"a field as typed, whatever the record holds",
         factoryDefaults(),
         {{"Load timeout, s", "4.55"}},
         1},
        {"a changed field also typed counts once", two, {{"Measure time, s", "4.01"}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(changedFieldCount(factoryDefaults(), c.held, c.typed), c.changed);
    }
}

// When the record was kept, a single line names where. The field count takes the singular "field"
// for 1. If keeping failed, the lines are a header, one line per field and a closing comment, 2 +
// FieldCount in all. They are marked with "#" or written as fields, so the stderr text reads as a
// settings file.
TEST(QuitLines, OneLineNamesTheKeptRecordOrTheValuesFollow) {
    const std::string target = "unit 1 on tcp:127.0.0.1:1502";
    EXPECT_EQ(
        quitLines(target, 2, std::string("/s/unsent/r.settings"), factoryDefaults()).lines,
        std::vector<std::string>{"Nothing was written to unit 1 on tcp:127.0.0.1:1502; the "
                                 "form held 2 changed fields, kept in /s/unsent/r.settings."});
    const FormLeftLines one = quitLines("e.settings", 1, std::string("r"), factoryDefaults());
    EXPECT_EQ(one.lines, std::vector<std::string>{"Nothing was written to e.settings; the form "
                                                  "held 1 changed field, kept in r."});
    EXPECT_FALSE(one.fieldLines);

    // Not kept: the values go to stderr, which then reads as a settings file.
    const FormLeftLines lost =
        quitLines(target, 1, Error::fault("/s/unsent: Read-only file system"), factoryDefaults(),
                  {{"Measure time, s", "4.36"}});
    EXPECT_TRUE(lost.fieldLines);
    // lines[1] is the first field, auto closing, so lines[2] is measure time, shown as typed.
    ASSERT_EQ(lost.lines.size(), 2 + FieldCount);
    EXPECT_EQ(lost.lines.front(),
              "# Nothing was written to " + target + "; the form held 1 changed field:");
    EXPECT_EQ(lost.lines[2], "Measure time, s: 4.36");
    EXPECT_EQ(lost.lines.back(),
              "# mixer-settings: they could not be kept: /s/unsent: Read-only file system");
}

// The record of a form on a file: named after the file, its comments and its origin kept.
TEST(EditRecord, IsNamedAfterTheFileAndKeepsItsOrigin) {
    char folder[] = "/tmp/mixer-edit-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    RecordKeeping keeping;
    keeping.version = "1.2.3";
    keeping.unsent = RecordFolder(std::string(folder) + "/unsent");
    // A fixed clock supplies both the stamp at the head of each kept name and the "kept" time in
    // the header.
    keeping.now = [] { return std::chrono::sys_seconds(std::chrono::seconds(1767323045)); };
    const struct {
        std::string path;
        std::string name;
    } cases[] = {
        {"e.settings", "20260102T030405Z-edit-e.settings"},
        {"/plant/line 2/mixer\x1b.txt", "20260102T030405Z-edit-mixer_.txt.settings"},
        {"notes", "20260102T030405Z-edit-notes.settings"},
    };
    SettingsFile opened;
    opened.settings = factoryDefaults();
    // The kept header takes keeping.version in place of the opened version and appends "edited
    // with no device" and the kept time. The file's comment lines follow it.
    opened.header =
        "# mixer-settings 0.3.0: unit 3 on tcp:10.0.0.5:502 (map 0x4D58 version 1), read "
        "2026-01-01T00:00:00Z";
    opened.map = MapIdentity{0x4D58, 1};
    opened.comments = {{"# line B", 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Result<std::string> kept = saveEditRecord(factoryDefaults(), c.path, opened, keeping,
                                                  {{"Measure time, s", "4.36"}});
        ASSERT_TRUE(kept.ok()) << kept.error().message();
        EXPECT_EQ(kept.value(), std::string(folder) + "/unsent/" + c.name);
        Result<std::string> text = store::readFile(kept.value());
        ASSERT_TRUE(text.ok());
        // Only the text up to the first "\nMixer" field line is compared, which covers the header
        // and the kept comment.
        EXPECT_EQ(text.value().substr(0, text.value().find("\nMixer")),
                  "# mixer-settings 1.2.3: unit 3 on tcp:10.0.0.5:502 (map 0x4D58 version 1), read "
                  "2026-01-01T00:00:00Z, edited with no device, kept 2026-01-02T03:04:05Z\n"
                  "# line B");
        EXPECT_NE(text.value().find("\nMeasure time, s: 4.36\n"), std::string::npos);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mixer
