// Where the program keeps its own files between runs (backups, unsent records), and the names it
// gives them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "store/folder.hpp"

namespace mixer::store {

// The variables the state folder depends on, as the caller read them (nullopt: unset).
struct StateEnvironment {
    std::optional<std::string> xdgStateHome;
    std::optional<std::string> home;
};
// The variables of this process.
StateEnvironment processEnvironment();

// The folder the state folder is made in: $XDG_STATE_HOME when that is an absolute path on one
// line, else $HOME/.local/state, the home from the password database when HOME is unset. Any
// folder the user can write will do (a shared one too): the state folder in it is what is
// checked. A fault when there is none: HOME empty, relative or holding a line break (never a
// folder relative to the current one), or unset with no home in the password database.
Result<std::string> stateBase(const StateEnvironment& environment);

// stateBase's "/mixer-settings", as a path only. The folder's files are made through
// openStateFolder and openStateSubfolder, which check it.
Result<std::string> stateFolder(const StateEnvironment& environment);

// The state folder opened: each missing folder above it made (0700), then "mixer-settings"
// opened or made as openPrivateFolder does, refused when another user owns it, when it is open
// to group or others, or when it is a symbolic link.
Result<Folder> openStateFolder(const StateEnvironment& environment);

// The folders below the state folder.
inline constexpr std::string_view BackupsFolder = "backups";
inline constexpr std::string_view UnsentFolder = "unsent";

// The folder `name` (BackupsFolder, UnsentFolder...) of the state folder, opened by the same
// rule at each step.
Result<Folder> openStateSubfolder(const StateEnvironment& environment, std::string_view name);

// For a file given to be read (a settings file to load or write) that lies in the backups or
// the unsent folder: a warning naming it when another user owns it, or it or that folder is
// open to group or others, so that someone else may have put it there or changed it; nullopt
// for any other file. A line's text, without the program's prefix.
std::optional<std::string> recordFileWarning(const std::string& path,
                                             const StateEnvironment& environment);

// "<link>-unit<N>.settings", every character of the link part outside A-Z a-z 0-9 . _ - turned
// into "_": a unit's file in a folder of many.
std::string unitFileName(std::string_view linkName, int unit);
// "YYYYMMDDTHHMMSSZ-" and the unit's file name, for a time in UTC (writeNewFile adds "-2",
// "-3"... when taken).
std::string recordFileName(std::chrono::sys_seconds at, std::string_view linkName, int unit);
// "YYYYMMDDTHHMMSSZ-edit-<name>.settings": the record kept of an edit of the file at `path` that
// could not be written back, <name> its base name without ".settings", characters as in
// unitFileName.
std::string editRecordFileName(std::chrono::sys_seconds at, std::string_view path);

}  // namespace mixer::store
