// Backups and unsent records: the folders from the command line and the environment, the names
// from the link and the time, each saved as a new file that never replaces another.
#include "app/unit/records.hpp"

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

}  // namespace mixer
