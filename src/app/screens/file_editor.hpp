// Offline editing of a settings file: the form's settings source is the file, and Apply writes
// it back unless another program changed it while the form was open.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/screens/run_sequence.hpp"
#include "app/unit/records.hpp"
#include "settings/settings_file.hpp"

namespace mixer {

// The form opens on the file's values (the factory defaults when it does not exist yet); Apply
// writes the record back, a confirmed reset writes the defaults, each atomically, the user's
// comment lines kept in their places and the first line renewed. A file that is no longer what
// was read (`read`, its bytes; none: it did not exist) is left as it is: the record goes to the
// unsent folder instead, and the fault says where. Quit on a form
// holding other values than the file's keeps them in the unsent folder.
class FileEditor {
public:
    FileEditor(std::string path, SettingsFile file, std::optional<std::string> read,
               const RecordKeeping& keeping)
        : path_(std::move(path)),
          file_(std::move(file)),
          read_(std::move(read)),
          keeping_(keeping) {}

    SettingsSource settingsSource();
    // What to print on stderr after the last screen.
    const std::vector<std::string>& report() const { return report_; }

private:
    Error save(const Settings& settings);
    Result<std::string> fileText(const Settings& settings, std::string_view event) const;
    bool changedOnDisk() const;
    Error keepElsewhere(const Settings& settings);
    void reportFieldLines(const std::string& heading, const Settings& settings,
                          const std::vector<TypedText>& typed = {});
    void formLeftByQuit(const Settings& held, const std::vector<TypedText>& unreadable);

    std::string path_;
    SettingsFile file_;
    std::optional<std::string> read_;
    const RecordKeeping& keeping_;
    std::vector<std::string> report_;
    bool fieldLines_ = false;
};

}  // namespace mixer
