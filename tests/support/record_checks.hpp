// What the end-to-end tests check of the files the program keeps: the unsent records there now,
// the backup named after a write, the unsent record named after a failed one, and stderr that
// reads as a settings file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "settings/settings_file.hpp"
#include "store/atomic_file.hpp"
#include "support/device_checks.hpp"
#include "support/state_home.hpp"

namespace mixer::test {

inline std::string backupsFolder() {
    return testStateHome() + "/mixer-settings/backups/";
}
inline std::string unsentFolder() {
    return testStateHome() + "/mixer-settings/unsent/";
}

// The records in the unsent folder now.
inline std::set<std::string> keptRecords() {
    std::set<std::string> kept;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(unsentFolder(), error))
        kept.insert(entry.path().string());
    return kept;
}

// The text between `prefix` and `suffix` of the first line with both, or empty.
inline std::string namedIn(const std::string& text, const std::string& prefix,
                           const std::string& suffix) {
    for (const std::string& line : linesOf(text)) {
        if (line.size() > prefix.size() + suffix.size() && line.rfind(prefix, 0) == 0 &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
            return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    }
    return "";
}

inline const std::string BackupPrefix = "The values it held before are in ";
inline const std::string KeptPrefix = "# They are kept in ";
inline const std::string KeptSuffix = "; --load it to try again.";

// The record of a settings file, or a failure naming what is wrong with it.
inline ::testing::AssertionResult readsAsRecord(const std::string& bytes, const std::string& name,
                                                std::optional<Settings>& record) {
    Result<SettingsFile> file = readSettingsFile(bytes, name);
    if (!file.ok()) return ::testing::AssertionFailure() << file.error().message() << "\n" << bytes;
    record = file.value().settings;
    return ::testing::AssertionSuccess();
}

inline std::optional<Settings> recordAt(const std::string& path) {
    Result<std::string> bytes = store::readFile(path);
    EXPECT_TRUE(bytes.ok()) << bytes.error().message();
    std::optional<Settings> record;
    if (bytes.ok()) {
        EXPECT_TRUE(readsAsRecord(bytes.value(), path, record));
    }
    return record;
}

// The output is `lines` and the line naming the backup, a file in the backups folder that holds
// `before`.
inline void expectBackedUp(const std::string& output, const std::vector<std::string>& lines,
                           const Settings& before) {
    const std::string backup = namedIn(output, BackupPrefix, ".");
    ASSERT_EQ(backup.rfind(backupsFolder(), 0), 0u) << output;
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";
    EXPECT_EQ(output, expected + BackupPrefix + backup + ".\n");
    EXPECT_EQ(recordAt(backup), before);
}

// After a failed write that made a backup first: the last line of `errors` is the comment naming
// it, a file in the backups folder that holds `before`.
inline void expectBackupLast(const std::string& errors, const Settings& before) {
    const std::vector<std::string> lines = linesOf(errors);
    ASSERT_FALSE(lines.empty());
    const std::string backup = namedIn(lines.back(), "# " + BackupPrefix, ".");
    ASSERT_EQ(backup.rfind(backupsFolder(), 0), 0u) << errors;
    EXPECT_EQ(recordAt(backup), before);
}

// The whole of `errors` (stderr after a failed write) reads as a settings file, and the line
// naming the unsent record (ending in `suffix`) names a file in the unsent folder holding the
// same record; `written`, when given, is that record.
inline void expectKept(const std::string& errors, std::optional<Settings> written = {},
                       const std::string& suffix = KeptSuffix) {
    std::optional<Settings> fromStderr;
    ASSERT_TRUE(readsAsRecord(errors, "stderr", fromStderr));
    if (written) {
        EXPECT_EQ(fromStderr, written);
    }
    const std::string kept = namedIn(errors, KeptPrefix, suffix);
    ASSERT_EQ(kept.rfind(unsentFolder(), 0), 0u) << errors;
    EXPECT_EQ(recordAt(kept), fromStderr);
}

}  // namespace mixer::test
