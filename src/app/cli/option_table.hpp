// The program's options in one table: each option's name, its value and help, what it does with
// its value, and the rules that tie it to the others. Parsing, the conflicts, the help text and
// the names in messages all read it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/command_line.hpp"
#include "base/error.hpp"

namespace mixer::cli {

struct OptionEntry;

// What the options read so far have said.
struct Reading {
    std::optional<std::string> device;
    std::vector<std::string> moreDevices;  // every --device after the first
    std::optional<long> baud;
    std::optional<char> parity;
    std::optional<int> stopBits;
    bool rs485 = false;
    std::optional<device::RtsMode> rts;
    std::optional<int> rtsDelayUs;
    std::vector<int> units;  // --unit's list
    std::optional<int> timeout;
    std::optional<int> jobs;
    bool scan = false;
    bool help = false;
    bool version = false;
    bool listPorts = false;
    FileCommand file;
    BackupChoice backup;
    std::vector<const OptionEntry*> serialGiven;  // the serial line's options, in the order given
    std::vector<const OptionEntry*> ruled;        // every option with a rule, in the order given
    std::vector<const OptionEntry*> given;        // every option, in the order given
};

// What an option does with its value; a fault names what is wrong with it.
using Take = Error (*)(Reading& reading, const OptionEntry& option, std::string_view value);

// One line or more of --help: the value's name ("PATH") and the words ("\n" continues them on
// the next line, under the first).
struct HelpRow {
    std::string_view value;
    std::string_view words;
};

enum class HelpGroup { General, Files };

struct OptionEntry {
    const char* name;  // without the dashes
    Take take;
    std::array<HelpRow, 3> help;  // an option shown in several forms has a row for each
    HelpGroup group = HelpGroup::General;
    // The rules, as columns; an option with none of them goes with anything.
    bool needsDevice = false;                             // "--baud needs --device"
    bool noDevice = false;                                // works on a file alone
    FileCommand::Kind command = FileCommand::Kind::None;  // at most one file command a run
    bool forWrites = false;         // about the writes to a unit: not with --save or --diff
    bool serial = false;            // a serial line's setting: not for a TCP server or a gateway
    const char* needs = nullptr;    // the option it goes with: "--rts-delay needs --rts"
    const char* notWith = nullptr;  // the option it excludes: "--rs485 and --rts cannot be ..."

    bool takesValue() const { return !help[0].value.empty(); }
    bool ruled() const {
        return needsDevice || noDevice || command != FileCommand::Kind::None || forWrites ||
               needs || notWith;
    }
};

std::span<const OptionEntry> optionTable();

// "--baud": an option as the user types it.
std::string optionName(const OptionEntry& option);
// The option that gives the file command `kind`: "--save".
std::string commandOption(FileCommand::Kind kind);

}  // namespace mixer::cli
