// What a run keeps of the units it writes to: the values a unit held before a write (backups)
// and the records that did not reach it (unsent), each a settings file of its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/cli/command_line.hpp"
#include "base/error.hpp"
#include "device/link_options.hpp"
#include "settings/fields.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "store/state_folder.hpp"

namespace mixer {

// A folder for records, or why there is none (no home known).
using RecordFolder = Result<std::string>;

// Where the records of a run go and what their first lines say. A plain value: the jobs of
// several units may share one.
struct RecordKeeping {
    std::string version;                          // the program's, for the first line of each file
    std::optional<RecordFolder> backups;          // none: --no-backup
    std::optional<RecordFolder> unsent;           // none: nothing kept (a test's glue)
    std::chrono::sys_seconds (*now)() = nullptr;  // the clock; none: the system's
};

// The folders the command line and the environment name: --backup-dir, or the state folder's.
RecordKeeping recordKeeping(const BackupChoice& backup, const store::StateEnvironment& environment,
                            std::string version);

// The time on the clock of `keeping`, to the second.
std::chrono::sys_seconds timeNow(const RecordKeeping& keeping);

// "unit 1 on tcp:10.0.0.5:502 (map 0x4D58 version 1)": where a unit's record comes from or is
// meant for, as the first line of a file names it.
std::string unitFileSource(const device::LinkOptions& options);
// The map every unit this program can read follows.
MapIdentity unitMap();

// A settings file of `settings` read from the unit now.
Result<std::string> unitFileText(const Settings& settings, const device::LinkOptions& options,
                                 const RecordKeeping& keeping);

// Saves what the unit held just before a write in the backups folder; the path written, or a
// fault that names the folder and the reason.
Result<std::string> saveBackup(const Settings& held, const device::LinkOptions& options,
                               const RecordKeeping& keeping);
// Saves a record that did not reach the unit in the unsent folder; the path written, or why not
// (a fault too when `keeping` keeps none).
// The fields of `typed` are kept as typed: such a file is refused by the reader, naming the
// line, until the text is mended, rather than loading a value the user never gave.
Result<std::string> saveUnsent(const Settings& record, const device::LinkOptions& options,
                               const RecordKeeping& keeping,
                               const std::vector<TypedText>& typed = {});

// Saves the record of a form on the file `path` (--edit) that did not reach it in the unsent
// folder, as "YYYYMMDDTHHMMSSZ-edit-<file name>.settings" (the file's base name, a last
// ".settings" not repeated, other characters than those of a unit's file name as "_"): what
// Apply would have written, `opened`'s comments and origin kept, the fields of `typed` as typed.
// The path written, or why not.
Result<std::string> saveEditRecord(const Settings& record, const std::string& path,
                                   const SettingsFile& opened, const RecordKeeping& keeping,
                                   const std::vector<TypedText>& typed = {});

}  // namespace mixer
