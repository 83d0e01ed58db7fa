// The program's runs with a device or a settings file: the form on the unit, and --save,
// --diff, --load, --write and --edit, each printing what it owes once the terminal is given back.
#pragma once

#include <string>
#include <vector>

#include "app/exit_status.hpp"
#include "app/options.hpp"
#include "app/records.hpp"
#include "app/run_sequence.hpp"
#include "settings/settings_file.hpp"

namespace mixer {

// Runs what `line` asks for (a device or a file command given) with `keeping` for its backups
// and unsent records, prints its lines, and returns how the program is to end.
[[nodiscard]] Ending runCommand(const CommandLine& line, const RecordKeeping& keeping,
                                tui::TerminalFactory factory = tui::openTty);

// The file named `path` as typed ("-": stdin), or every problem with it as "FILE:N: ..." lines.
Result<SettingsFile> loadSettingsFile(const std::string& path);

// Offline editing of a settings file: the form opens on its values (the factory defaults when
// it does not exist yet); Apply writes the record back, a confirmed reset writes the defaults,
// each atomically, the user's comment lines kept in their places and the first line renewed.
class FileEditor {
public:
    FileEditor(std::string path, SettingsFile file, const RecordKeeping& keeping)
        : path_(std::move(path)), file_(std::move(file)), keeping_(keeping) {}

    SettingsLink settingsLink();
    // What to print on stderr after the last screen.
    const std::vector<std::string>& report() const { return report_; }

private:
    Error save(const Settings& settings);

    std::string path_;
    SettingsFile file_;
    const RecordKeeping& keeping_;
    std::vector<std::string> report_;
    bool fieldLines_ = false;
};

}  // namespace mixer
