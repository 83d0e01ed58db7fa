// The settings source of --edit: the file read, and written back on Apply and a confirmed reset
// when it is still what was read; else the edit kept in the unsent folder.
#include "app/screens/file_editor.hpp"

#include "app/console/console.hpp"
#include "app/unit/unit_jobs.hpp"
#include "base/printable_text.hpp"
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
            reportFieldLines(
                "The settings were not written to " + printableText(path_) + "; the form held:",
                held, unreadable);
        },
        [this] { return fieldLines_; },
        [this](const Settings& held, const std::vector<TypedText>& unreadable) {
            formLeftByQuit(held, unreadable);
        },
    };
}

Result<std::string> FileEditor::fileText(const Settings& settings, std::string_view event) const {
    // The file keeps naming where its values came from and the map, so that it is still
    // refused by another.
    return writeSettingsFile(settings,
                             {keeping_.version, editedSource(file_), timeNow(keeping_), event},
                             file_.comments);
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
    Result<std::string> text = fileText(settings, "saved");
    if (!text.ok()) return text.error();
    if (changedOnDisk()) return keepElsewhere(settings);
    if (Error failed = store::writeFileAtomically(path_, text.value()); !failed.empty())
        return failed;
    report_ = {"Settings written to " + printableText(path_) + "."};
    return {};
}

// Compared by content: another editor may keep the size, and a copy the time.
bool FileEditor::changedOnDisk() const {
    if (!read_) return !store::isMissing(path_);
    const Result<std::string> now = store::readFile(path_);
    return !now.ok() || now.value() != *read_;
}

// What another program wrote is not ours to overwrite, nor what the form held ours to lose.
Error FileEditor::keepElsewhere(const Settings& settings) {
    const std::string changed =
        printableText(path_) +
        " changed on disk while the form was open; nothing was written to it";
    Result<std::string> text = fileText(settings, "kept");
    Result<std::string> kept = text.ok() ? saveUnsentEdit(text.value(), path_, keeping_)
                                         : Result<std::string>(text.error());
    if (kept.ok()) {
        return Error::fault(changed + "; the edited values are kept in " +
                            printableText(kept.value()));
    }
    reportFieldLines("The edited values were:", settings);
    return Error::fault(changed +
                        "; the edited values could not be kept: " + kept.error().message());
}

void FileEditor::reportFieldLines(const std::string& heading, const Settings& settings,
                                  const std::vector<TypedText>& typed) {
    report_ = {std::string(CommentPrefix) + heading};
    for (std::string& field : fieldLines(settings, typed)) report_.push_back(std::move(field));
    fieldLines_ = true;
}

}  // namespace mixer
