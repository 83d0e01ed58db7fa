// Backups and unsent records: the folders from the command line and the environment, the names
// from the link and the time, each saved as a new file that never replaces another.
#include "app/unit/records.hpp"

#include "base/utc_time.hpp"
#include "device/register_map.hpp"
#include "store/atomic_file.hpp"

namespace mixer {
namespace {

RecordFolder stateSubfolder(const Result<std::string>& state, std::string_view name) {
    if (!state.ok()) return state.error();
    return state.value() + "/" + std::string(name);
}

Result<std::string> saveRecord(const RecordFolder& folder, const std::string& text,
                               const device::LinkOptions& options, const RecordKeeping& keeping) {
    if (!folder.ok()) return folder.error();
    return store::writeNewFile(
        folder.value(),
        store::recordFileName(timeNow(keeping), device::recordLinkName(options), options.unit),
        text);
}

// The name of an --edit record for the file at `path`: the base name, made safe as a unit's
// file name is, with the extension every settings file has given once.
std::string editRecordName(std::chrono::sys_seconds at, std::string_view path) {
    constexpr std::string_view Extension = ".settings";
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    if (name.ends_with(Extension)) name.remove_suffix(Extension.size());
    std::string safe;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        safe += plain ? c : '_';
    }
    return utcText(at, true) + "-edit-" + safe + std::string(Extension);
}

}  // namespace

RecordKeeping recordKeeping(const BackupChoice& backup, const store::StateEnvironment& environment,
                            std::string version) {
    const Result<std::string> state = store::stateFolder(environment);
    RecordKeeping keeping;
    keeping.version = std::move(version);
    if (!backup.none) {
        keeping.backups = backup.folder ? RecordFolder(*backup.folder)
                                        : stateSubfolder(state, store::BackupsFolder);
    }
    keeping.unsent = stateSubfolder(state, store::UnsentFolder);
    return keeping;
}

std::chrono::sys_seconds timeNow(const RecordKeeping& keeping) {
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
    if (!keeping.backups) return Error::fault("no backups are kept");
    Result<std::string> text = unitFileText(held, options, keeping);
    if (!text.ok()) return text.error();
    return saveRecord(*keeping.backups, text.value(), options, keeping);
}

Result<std::string> saveUnsent(const Settings& record, const device::LinkOptions& options,
                               const RecordKeeping& keeping, const std::vector<TypedText>& typed) {
    if (!keeping.unsent) return Error::fault("no unsent records are kept");
    // Named after the unit it was meant for, map and all, so that it is refused by any other map.
    const std::string source = "meant for " + unitFileSource(options);
    Result<std::string> text =
        writeSettingsFile(record, {keeping.version, source, timeNow(keeping), "kept"}, {}, typed);
    if (!text.ok()) return text.error();
    return saveRecord(*keeping.unsent, text.value(), options, keeping);
}

Result<std::string> saveEditRecord(const Settings& record, const std::string& path,
                                   const SettingsFile& opened, const RecordKeeping& keeping,
                                   const std::vector<TypedText>& typed) {
    if (!keeping.unsent) return Error::fault("no unsent records are kept");
    const std::string source = editedSource(opened);
    Result<std::string> text = writeSettingsFile(
        record, {keeping.version, source, timeNow(keeping), "kept"}, opened.comments, typed);
    if (!text.ok()) return text.error();
    if (!keeping.unsent->ok()) return keeping.unsent->error();
    return store::writeNewFile(keeping.unsent->value(), editRecordName(timeNow(keeping), path),
                               text.value());
}

}  // namespace mixer
