// Where the program keeps its own files between runs (backups, unsent records), and the names it
// gives them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mixer::store {

// The variables the state folder depends on, as the caller read them (nullopt: unset).
struct StateEnvironment {
    std::optional<std::string> xdgStateHome;
    std::optional<std::string> home;
};
// The variables of this process.
StateEnvironment processEnvironment();

// $XDG_STATE_HOME/mixer-settings when that is an absolute path, else
// $HOME/.local/state/mixer-settings, the home from the password database when HOME is unset or
// empty. A fault when no home is known.
Result<std::string> stateFolder(const StateEnvironment& environment);

// The folders below the state folder.
inline constexpr std::string_view BackupsFolder = "backups";
inline constexpr std::string_view UnsentFolder = "unsent";

// The link part of a record's name: "tcp-HOST-PORT", or the serial port's base name.
std::string tcpLinkName(std::string_view host, int port);
std::string serialLinkName(std::string_view port);

// "<link>-unit<N>.settings", every character of the link part outside A-Z a-z 0-9 . _ - turned
// into "_": a unit's file in a folder of many.
std::string unitFileName(std::string_view linkName, int unit);
// "YYYYMMDDTHHMMSSZ-" and the unit's file name, for a time in UTC (writeNewFile adds "-2",
// "-3"... when taken).
std::string recordFileName(std::chrono::sys_seconds at, std::string_view linkName, int unit);

}  // namespace mixer::store
