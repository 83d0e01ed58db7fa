// What a run keeps of the units it writes to: the values a unit held before a write (backups)
// and the records that did not reach it (unsent), each a settings file of its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/cli/command_line.hpp"
#include "base/error.hpp"
#include "device/link_options.hpp"
#include "settings/fields.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "store/folder.hpp"
#include "store/state_folder.hpp"

namespace mixer {

// Where one kind of record is saved: a folder the user chose (--backup-dir), made when missing
// and used as found; or else the folder `name` of the state folder, reached and checked by the
// rule for the program's own folders each time a record is saved, so that a folder planted or
// opened to others meanwhile is refused, never written in.
struct RecordFolder {
    std::optional<std::string> chosen;
    std::string_view name = store::UnsentFolder;

    bool operator==(const RecordFolder&) const = default;
};

// Where the records of a run go and what their first lines say. A plain value: the jobs of
// several units may share one.
struct RecordKeeping {
    std::string version;                          // the program's, for the first line of each file
    store::StateEnvironment environment;          // where the state folder is
    std::optional<RecordFolder> backups;          // none: --no-backup
    std::optional<RecordFolder> unsent;           // none: nothing kept (a test's glue)
    std::chrono::sys_seconds (*now)() = nullptr;  // the clock; none: the system's
};

// The folders the command line and the environment name: --backup-dir, or the state folder's.
RecordKeeping recordKeeping(const BackupChoice& backup, const store::StateEnvironment& environment,
                            std::string version);

// The folder opened, or the fault that names it and why it is not used (another user's, open to
// others, a symbolic link), or that no state folder is known at all.
Result<store::Folder> openRecordFolder(const RecordFolder& folder,
                                       const store::StateEnvironment& environment);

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
// fault that names the folder and the reason (and, when no state folder is known, the options
// that do without one).
Result<std::string> saveBackup(const Settings& held, const device::LinkOptions& options,
                               const RecordKeeping& keeping);
// Saves a record that did not reach the unit in the unsent folder; the path written, or why not
// (a fault too when `keeping` keeps none).
// The fields of `typed` are kept as typed: such a file is refused by the reader, naming the
// line, until the text is mended, rather than loading a value the user never gave.
Result<std::string> saveUnsent(const Settings& record, const device::LinkOptions& options,
                               const RecordKeeping& keeping,
                               const std::vector<TypedText>& typed = {},
                               const std::vector<FileComment>& comments = {});
// Saves `text`, an edit of the file at `path` that could not be written back to it, in the
// unsent folder as "YYYYMMDDTHHMMSSZ-edit-<name>.settings"; the path written, or why not.
Result<std::string> saveUnsentEdit(const std::string& text, std::string_view path,
                                   const RecordKeeping& keeping);

// A warning line (after the program's name) for a file given to be written to a unit that lies
// in the backups or unsent folder and may have been put there or changed by another user; none
// for any other file.
std::optional<std::string> recordFileWarning(const std::string& path, const RecordKeeping& keeping);

// Saves the record of a form on the file `path` (--edit) that did not reach it in the unsent
// folder, as "YYYYMMDDTHHMMSSZ-edit-<file name>.settings" (the file's base name, a last
// ".settings" not repeated, other characters than those of a unit's file name as "_"): what
// Apply would have written, `opened`'s comments and origin kept, the fields of `typed` as typed.
// The path written, or why not.
Result<std::string> saveEditRecord(const Settings& record, const std::string& path,
                                   const SettingsFile& opened, const RecordKeeping& keeping,
                                   const std::vector<TypedText>& typed = {});

}  // namespace mixer
