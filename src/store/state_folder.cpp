// The state folder from the environment (or the password database), opened by the rule for the
// program's own folders, and the names of records.
#include "store/state_folder.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/printable_text.hpp"
#include "base/utc_time.hpp"

namespace mixer::store {

namespace {

constexpr std::string_view ProgramFolder = "mixer-settings";
// This mask is applied to the record file. The folder is checked against 077, so any group or
// other bit on it draws a warning.
constexpr mode_t WritableByOthers = 022;  // by group or others
constexpr mode_t GroupAndOthers = 077;

std::optional<std::string> variable(const char* name) {
    const char* const value = std::getenv(name);
    // An unset variable gives no value; a set but empty one gives "". stateBase treats the two
    // differently for HOME.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> passwordHome() {
    // The lookup is for the real uid. Any error, a missing entry or an empty home gives no value,
    // and the caller then falls back to a fault.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

// Absolute and on one line: a path the base-directory rules accept, and that every message
// naming a file in it can print on one line.
bool isAbsoluteLine(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\n') == std::string::npos;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // For example, "/a/b" gives "/a", and "/a" or a path with no slash gives "/".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::optional<std::string> realPath(const std::string& path) {
    // With a null buffer, realpath allocates the result, so it is copied and freed. Links are
    // resolved, and a file that does not exist gives no value.
    char* const real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string text(real);
    std::free(real);
    return text;
}

bool isSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Every character outside A-Z a-z 0-9 . _ - as one "_", however many bytes UTF-8 gives it.
std::string safeName(std::string_view name) {
    std::string safe;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool continuation =
            (c & 0xC0) == 0x80 && i > 0 && static_cast<unsigned char>(name[i - 1]) >= 0x80;
        if (!continuation) safe += isSafe(name[i]) ? name[i] : '_';
    }
    return safe;
}

}  // namespace

StateEnvironment processEnvironment() {
    return {variable("XDG_STATE_HOME"), variable("HOME")};
}

Result<std::string> stateBase(const StateEnvironment& environment) {
    const std::optional<std::string>& state = environment.xdgStateHome;
    // A relative, empty or multi-line XDG_STATE_HOME is passed over without a fault, and HOME is
    // used instead.
    if (state && isAbsoluteLine(*state)) return *state;
    const auto none = [](const std::string& why) {
        return Error::fault("no folder for the program's own files: " + why);
    };
    std::optional<std::string> home = environment.home;
    std::string named = "HOME";
    // Only an unset HOME falls back to the password database. A HOME that is set but empty or
    // relative is a fault.
    if (!home) {
        home = passwordHome();
        named = "the home in the password database";
        if (!home) {
            return none("HOME is unset and the password database names no home for this user");
        }
    }
    if (home->empty()) return none(named + " is empty");
    if (home->find('\n') != std::string::npos) return none(named + " holds a line break");
    if (!isAbsoluteLine(*home))
        return none(named + " is " + printableText(*home) + ", a relative path");
    // For example, HOME=/home/op gives "/home/op/.local/state".
    return *home + "/.local/state";
}

// Builds the path text only and touches no file. recordFileWarning uses it to find the folders.
Result<std::string> stateFolder(const StateEnvironment& environment) {
    Result<std::string> base = stateBase(environment);
    if (!base.ok()) return base.error();
    return base.value() + "/" + std::string(ProgramFolder);
}

Result<Folder> openStateFolder(const StateEnvironment& environment) {
    const Result<std::string> base = stateBase(environment);
    if (!base.ok()) return base.error();
    const Result<Folder> opened = openFolder(base.value());
    if (!opened.ok()) return opened.error();
    // The base is opened as it stands, and only the program's own folder within it goes through
    // openPrivateFolder.
    return openPrivateFolder(opened.value(), ProgramFolder);
}

Result<Folder> openStateSubfolder(const StateEnvironment& environment, std::string_view name) {
    const Result<Folder> state = openStateFolder(environment);
    if (!state.ok()) return state.error();
    return openPrivateFolder(state.value(), name);
}

std::optional<std::string> recordFileWarning(const std::string& path,
                                             const StateEnvironment& environment) {
    // Any step that cannot be resolved, whether the state folder, the file, or a stat, gives no
    // warning rather than a fault.
    const Result<std::string> state = stateFolder(environment);
    if (!state.ok()) return std::nullopt;
    const std::optional<std::string> file = realPath(path);
    if (!file) return std::nullopt;
    struct stat folder;
    if (::stat(folderOf(*file).c_str(), &folder) != 0) return std::nullopt;
    std::string_view kept;
    for (const std::string_view name : {BackupsFolder, UnsentFolder}) {
        struct stat info;
        const std::string candidate = state.value() + "/" + std::string(name);
        // Folders are compared by device and inode, not by path text, so a link or another
        // spelling of the backups or unsent folder still matches.
        if (::stat(candidate.c_str(), &info) == 0 && info.st_dev == folder.st_dev &&
            info.st_ino == folder.st_ino) {
            kept = name;
        }
    }
    struct stat info;
    if (kept.empty() || ::stat(file->c_str(), &info) != 0) return std::nullopt;
    const std::string where =
        printableText(path) + " lies in the program's " + std::string(kept) + " folder";
    const std::string risk = ": another user may have put it there or changed it";
    const uid_t user = ::geteuid();
    // The expected owner is the effective uid. The file is flagged when it belongs to another user
    // or can be written by its group or by others.
    if (info.st_uid != user || (info.st_mode & WritableByOthers) != 0) {
        return where + " but belongs to " + ownerText(info.st_uid) + " with mode " +
               modeText(info.st_mode) + risk;
    }
    if (folder.st_uid != user || (folder.st_mode & GroupAndOthers) != 0) {
        return where + ", which belongs to " + ownerText(folder.st_uid) + " with mode " +
               modeText(folder.st_mode) + risk;
    }
    return std::nullopt;
}

std::string unitFileName(std::string_view linkName, int unit) {
    return safeName(linkName) + "-unit" + std::to_string(unit) + ".settings";
}

std::string recordFileName(std::chrono::sys_seconds at, std::string_view linkName, int unit) {
    return utcText(at, true) + "-" + unitFileName(linkName, unit);
}

std::string editRecordFileName(std::chrono::sys_seconds at, std::string_view path) {
    constexpr std::string_view Extension = ".settings";
    // When there is no slash, rfind gives npos and npos + 1 is 0, so the whole path is taken as
    // the name.
    std::string_view name = path.substr(path.rfind('/') + 1);
    // ".settings" is stripped only when something comes before it. For example, "/tmp/unit
    // 4.settings" gives "TIME-edit-unit_4.settings".
    if (name.size() > Extension.size() && name.substr(name.size() - Extension.size()) == Extension)
        name.remove_suffix(Extension.size());
    return utcText(at, true) + "-edit-" + safeName(name) + std::string(Extension);
}

}  // namespace mixer::store
