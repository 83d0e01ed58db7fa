// The command line: which controller to talk to and how, what to do with a settings file, or one
// of the commands that need no terminal (help, version, the port list).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device/link_options.hpp"

namespace mixer {

// How many links are worked on at once unless --jobs says otherwise, and the most it may say.
inline constexpr int DefaultJobs = 8;
inline constexpr int MostJobs = 64;

// What to do with a settings file, at most one of these a run. "-" stands for stdin or stdout.
struct FileCommand {
    enum class Kind {
        None,   // the form on the settings read, as without options
        Save,   // --save: the settings read go to the file
        Diff,   // --diff: the differences from the file on stdout
        Load,   // --load: the form opens on the file's values
        Write,  // --write: the file's values written with no form (with a device)
        Edit,   // --edit: the form on the file, Apply writes the file (no device)
    };
    Kind kind = Kind::None;
    std::string path;  // as typed
    bool operator==(const FileCommand&) const = default;
};

// Where the values a unit held before a write are kept.
struct BackupChoice {
    bool none = false;                  // --no-backup
    std::optional<std::string> folder;  // --backup-dir; otherwise the state folder's backups
    bool operator==(const BackupChoice&) const = default;
};

struct CommandLine {
    enum class Action { Run, Help, Version, ListPorts, Usage };
    Action action = Action::Run;
    std::optional<device::LinkOptions> link;  // for Run: none means no device, as without options
    FileCommand file;
    BackupChoice backup;
    // Many units: --scan, or --save, --diff or --write with a list of units or several links.
    bool scan = false;
    std::vector<device::LinkOptions> links;  // with a device: every --device in order, `link` first
    std::vector<int> units;                  // with a device: --unit's list, in number order
    int jobs = DefaultJobs;                  // --jobs: links worked on at once
    // Whether --timeout was given: without it a scan's links carry device::ScanTimeoutMs, and
    // each line waits as long as its port's latency calls for once it is open.
    bool timeoutGiven = false;
    std::string problem;  // for Usage: one line naming what is wrong

    bool manyUnits() const { return scan || links.size() > 1 || units.size() > 1; }
    // Whether the run shows the form: on the unit, on a file loaded or on a file edited.
    bool showsForm() const {
        return file.kind == FileCommand::Kind::None || file.kind == FileCommand::Kind::Load ||
               file.kind == FileCommand::Kind::Edit;
    }
    bool operator==(const CommandLine&) const = default;
};

// The arguments after the program's name. A wrong command line gives Usage, whatever else it
// asks for; otherwise --help wins over --version, which wins over --list-ports.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string helpText();
std::string versionText();
// The program's version alone, as "0.3.0": for the first line of the files it writes.
std::string programVersion();

}  // namespace mixer
