// The settings source of --edit: the file read, and written back on Apply and a confirmed reset.
#include "app/screens/file_editor.hpp"

#include "app/console/console.hpp"
#include "app/unit/unit_jobs.hpp"
#include "settings/fields.hpp"
#include "store/atomic_file.hpp"

namespace mixer {

SettingsSource FileEditor::settingsSource() {
    return {
        [this]() -> Result<Settings> { return file_.settings; },
        [this](const Settings& edited) { return save(edited); },
        [this](const Settings& defaults) { return save(defaults); },
        [] { return 0; },
        [this](const Settings& held, const std::vector<TypedText>& unreadable) {
            // No unit to keep it for: the lines are the only copy, as the form held them.
            report_ = {std::string(CommentPrefix) + "The settings were not written to " + path_ +
                       "; the form held:"};
            for (std::string& field : fieldLines(held, unreadable))
                report_.push_back(std::move(field));
            fieldLines_ = true;
        },
        [this] { return fieldLines_; },
        [this](const Settings& held, const std::vector<TypedText>& unreadable) {
            formLeftByQuit(held, unreadable);
        },
    };
}

void FileEditor::formLeftByQuit(const Settings& held, const std::vector<TypedText>& unreadable) {
    const std::size_t changed = changedFieldCount(file_.settings, held, unreadable);
    if (changed == 0) return;
    const Result<std::string> kept = saveEditRecord(held, path_, file_, keeping_, unreadable);
    FormLeftLines left = quitLines(path_, changed, kept, held, unreadable);
    report_ = std::move(left.lines);
    fieldLines_ = left.fieldLines;
}

Error FileEditor::save(const Settings& settings) {
    // The file keeps naming where its values came from and the map, so that it is still
    // refused by another.
    const std::string source = editedSource(file_);
    Result<std::string> text = writeSettingsFile(
        settings, {keeping_.version, source, timeNow(keeping_), "saved"}, file_.comments);
    if (!text.ok()) return text.error();
    if (Error failed = store::writeFileAtomically(path_, text.value()); !failed.empty())
        return failed;
    report_ = {"Settings written to " + path_ + "."};
    return {};
}

}  // namespace mixer
