// Backups and unsent records: the folders from the command line and the environment, the names
// from the link and the time, each saved as a new file that never replaces another, through the
// descriptor of the folder that was checked.
#include "app/unit/records.hpp"

#include "base/utc_time.hpp"
#include "device/register_map.hpp"
#include "store/atomic_file.hpp"

namespace mixer {
namespace {

// The folder is opened again for every record rather than held open, so the checks that
// openRecordFolder applies run at the moment of each save. A fault from opening is passed on as it
// is, and then nothing is written.
Result<std::string> saveIn(const RecordFolder& folder, std::string_view name,
                           const std::string& text, const RecordKeeping& keeping) {
    const Result<store::Folder> opened = openRecordFolder(folder, keeping.environment);
    if (!opened.ok()) return opened.error();
    return store::writeNewFileIn(opened.value(), name, text);
}

// The name is built from the clock of `keeping` (to the second), the link's name and the unit
// number. The folder is not part of the name; the caller passes the folder separately.
std::string recordName(const device::LinkOptions& options, const RecordKeeping& keeping) {
    return store::recordFileName(timeNow(keeping), device::recordLinkName(options), options.unit);
}

}  // namespace

// Backups go to --backup-dir when it is given, or else to the state folder's backups folder. With
// --no-backup, `backups` stays empty, and saveBackup then refuses. Unsent records always go to the
// state folder's unsent folder. `now` is left null, so timeNow reads the system clock.
RecordKeeping recordKeeping(const BackupChoice& backup, const store::StateEnvironment& environment,
                            std::string version) {
    RecordKeeping keeping;
    keeping.version = std::move(version);
    keeping.environment = environment;
    if (!backup.none) keeping.backups = RecordFolder{backup.folder, store::BackupsFolder};
    keeping.unsent = RecordFolder{std::nullopt, store::UnsentFolder};
    return keeping;
}

Result<store::Folder> openRecordFolder(const RecordFolder& folder,
                                       const store::StateEnvironment& environment) {
    // A chosen folder is opened as given, and the environment is not consulted. Only the state
    // folder's own subfolders go through openStateSubfolder.
    if (folder.chosen) return store::openFolder(*folder.chosen);
    return store::openStateSubfolder(environment, folder.name);
}

std::chrono::sys_seconds timeNow(const RecordKeeping& keeping) {
    // A clock set in `keeping`, such as a test's fixed time, comes first. The system clock is
    // floored to whole seconds, so 12:00:05.9 becomes 12:00:05.
    if (keeping.now) return keeping.now();
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

MapIdentity unitMap() {
    return {device::MapIdentifier, device::MapVersion};
}

std::string unitFileSource(const device::LinkOptions& options) {
    return unitSource(options.unit, device::describeEndpoint(options), unitMap());
}

Result<std::string> unitFileText(const Settings& settings, const device::LinkOptions& options,
                                 const RecordKeeping& keeping) {
    const std::string source = unitFileSource(options);
    return writeSettingsFile(settings, {keeping.version, source, timeNow(keeping)});
}

Result<std::string> saveBackup(const Settings& held, const device::LinkOptions& options,
                               const RecordKeeping& keeping) {
    // This is checked before any text is made or any folder is opened. guardedWrite tests
    // `keeping.backups` itself first, so through that path this fault is not reached.
    if (!keeping.backups) return Error::fault("no backups are kept");
    Result<std::string> text = unitFileText(held, options, keeping);
    if (!text.ok()) return text.error();
    // The clock is read again for the name, separately from the read made for the file's first
    // line.
    return saveIn(*keeping.backups, recordName(options, keeping), text.value(), keeping);
}

Result<std::string> saveUnsent(const Settings& record, const device::LinkOptions& options,
                               const RecordKeeping& keeping, const std::vector<TypedText>& typed,
                               const std::vector<FileComment>& comments) {
    if (!keeping.unsent) return Error::fault("no unsent records are kept");
    // Named after the unit it was meant for, map and all, so that it is refused by any other map.
    const std::string source = "meant for " + unitFileSource(options);
    // Unlike a backup's, this first line carries "kept" as a fourth part. The file also takes the
    // comments and the fields as typed.
    Result<std::string> text = writeSettingsFile(
        record, {keeping.version, source, timeNow(keeping), "kept"}, comments, typed);
    if (!text.ok()) return text.error();
    return saveIn(*keeping.unsent, recordName(options, keeping), text.value(), keeping);
}

Result<std::string> saveUnsentEdit(const std::string& text, std::string_view path,
                                   const RecordKeeping& keeping) {
    if (!keeping.unsent) return Error::fault("no unsent records are kept");
    // The name comes from the time and the edited file's path, not from a link. The text is saved
    // exactly as it was given.
    return saveIn(*keeping.unsent, store::editRecordFileName(timeNow(keeping), path), text,
                  keeping);
}

std::optional<std::string> recordFileWarning(const std::string& path,
                                             const RecordKeeping& keeping) {
    // Stdin ("-") is never warned about. Any warning from the store gets "warning: " put in front,
    // for the caller to print after the program's name.
    if (path == "-") return std::nullopt;
    std::optional<std::string> warning = store::recordFileWarning(path, keeping.environment);
    if (!warning) return std::nullopt;
    return "warning: " + *warning;
}

Result<std::string> saveEditRecord(const Settings& record, const std::string& path,
                                   const SettingsFile& opened, const RecordKeeping& keeping,
                                   const std::vector<TypedText>& typed) {
    if (!keeping.unsent) return Error::fault("no unsent records are kept");
    // The source comes from the opened file, and its comments are carried over. The write then
    // goes through saveUnsentEdit, which checks `keeping.unsent` once more.
    const std::string source = editedSource(opened);
    Result<std::string> text = writeSettingsFile(
        record, {keeping.version, source, timeNow(keeping), "kept"}, opened.comments, typed);
    if (!text.ok()) return text.error();
    return saveUnsentEdit(text.value(), path, keeping);
}

}  // namespace mixer
