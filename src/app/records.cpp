// Backups and unsent records: the folders from the command line and the environment, the names
// from the link and the time, each saved as a new file that never replaces another.
#include "app/records.hpp"

#include <variant>

#include "device/register_map.hpp"
#include "store/atomic_file.hpp"

namespace mixer {
namespace {

// A state folder that could not be found gives an empty path with its error as the problem, which
// saveRecord returns instead of writing; otherwise the subfolder is the state path, a slash and
// `name`, so "s" and "n" give "s/n".
RecordFolder stateSubfolder(const Result<std::string>& state, std::string_view name) {
    if (!state.ok()) return {"", state.error()};
    return {state.value() + "/" + std::string(name), {}};
}

// A TCP endpoint is named by host and port; any endpoint that is not a TcpServer is read as a
// SerialLine and named by its path.
std::string recordLinkName(const device::LinkOptions& options) {
    if (const auto* server = std::get_if<device::TcpServer>(&options.endpoint))
        return store::tcpLinkName(server->host, server->port);
    return store::serialLinkName(std::get<device::SerialLine>(options.endpoint).path);
}

// The file's field lines of `typed` replaced by the texts as typed.
std::string withTypedTexts(const std::string& text, const std::vector<TypedText>& typed) {
    // With nothing typed, the text comes back as it was.
    if (typed.empty()) return text;
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // `end` is just past the newline, or the end of the text for a last line without one; such
        // a line gains a newline if it is replaced.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        for (const TypedText& entry : typed) {
            const std::string name = entry.field + ": ";
            // rfind at 0 is a prefix test, so "gain: " matches "gain: 3" but not "gain2: 3"; the
            // replaced line still starts with the name, so when a field appears twice in `typed`,
            // the last entry wins.
            if (line.rfind(name, 0) == 0) line = name + entry.text + "\n";
        }
        out += line;
        start = end;
    }
    return out;
}

Result<std::string> saveRecord(const RecordFolder& folder, const std::string& text,
                               const device::LinkOptions& options, const RecordKeeping& keeping) {
    // The folder's problem, set when its state folder could not be found, becomes this save's
    // error.
    if (!folder.problem.empty()) return folder.problem;
    // The file name comes from the time, the link name and the unit; writeNewFile is the step that
    // keeps an existing file from being replaced.
    return store::writeNewFile(
        folder.path, store::recordFileName(timeNow(keeping), recordLinkName(options), options.unit),
        text);
}

}  // namespace

RecordKeeping recordKeeping(const BackupChoice& backup, const store::StateEnvironment& environment,
                            std::string version) {
    // Found once and shared: a failed lookup marks both the backups and the unsent folder with the
    // same error.
    const Result<std::string> state = store::stateFolder(environment);
    RecordKeeping keeping;
    keeping.version = std::move(version);
    // With backups turned off, `backups` stays empty, and saveBackup then gives a fault; a folder
    // given on the command line is used as is, even when the state folder could not be found.
    if (!backup.none) {
        keeping.backups = backup.folder ? RecordFolder{*backup.folder, {}}
                                        : stateSubfolder(state, store::BackupsFolder);
    }
    keeping.unsent = stateSubfolder(state, store::UnsentFolder);
    return keeping;
}

std::chrono::sys_seconds timeNow(const RecordKeeping& keeping) {
    // A clock set in `keeping` replaces the system clock; the system time is floored to whole
    // seconds.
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
    // Asking for a backup when none are kept is a fault, not a silent skip.
    if (!keeping.backups) return Error::fault("no backups are kept");
    Result<std::string> text = unitFileText(held, options, keeping);
    if (!text.ok()) return text.error();
    return saveRecord(*keeping.backups, text.value(), options, keeping);
}

std::optional<Result<std::string>> saveUnsent(const Settings& record,
                                              const device::LinkOptions& options,
                                              const RecordKeeping& keeping,
                                              const std::vector<TypedText>& typed) {
    // An empty result means unsent records are not kept at all, which callers can tell apart from
    // a save that failed.
    if (!keeping.unsent) return std::nullopt;
    // Named after the unit it was meant for, map and all, so that it is refused by any other map.
    const std::string source = "meant for " + unitFileSource(options);
    Result<std::string> text =
        writeSettingsFile(record, {keeping.version, source, timeNow(keeping), "kept"});
    if (!text.ok()) return Result<std::string>(text.error());
    // The typed texts are put in after the file is written, so the record keeps the fields as they
    // were typed, not as they were parsed.
    return saveRecord(*keeping.unsent, withTypedTexts(text.value(), typed), options, keeping);
}

}  // namespace mixer
