// The jobs on one unit: read and save, compare, and the guarded write with its backup, its kept
// record and the lines that say what became of it.
#include "app/unit/unit_jobs.hpp"

#include <algorithm>

#include "app/console/console.hpp"
#include "base/printable_text.hpp"
#include "device/register_map.hpp"
#include "settings/fields.hpp"
#include "store/atomic_file.hpp"

namespace mixer {
namespace {

void addLines(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

// What stderr says of a verified write, or of none needed: no more than the last read of the
// unit showed, and what came instead of an answer when a read after it was needed.
std::vector<std::string> writtenLines(const device::WriteResult& result, const std::string& name) {
    using device::WriteOutcome;
    // Every verified outcome starts with the same sentence. The two "lost" outcomes add a second
    // line saying what came back instead of an answer.
    const std::string written = "Settings written to " + name + " and read back unchanged.";
    switch (result.outcome) {
        case WriteOutcome::Written:
            return {written};
        case WriteOutcome::WrittenAnswerLost:
        case WriteOutcome::WrittenReadBackLost:
            return {written, device::verifiedAfterText(result)};
        case WriteOutcome::Unchanged:
            return {"Nothing changed: nothing was written to " + name + "."};
        // Any outcome that is neither verified nor Unchanged gives no lines here. guardedWrite
        // calls this only after one of those outcomes.
        default:
            return {};
    }
}

// Each heading ends with "they were:" because unsentLines puts the record's field lines straight
// after it. The default covers any outcome where it is unknown whether the write took effect.
std::string notWrittenHeading(device::WriteOutcome outcome, const std::string& name) {
    using device::WriteOutcome;
    switch (outcome) {
        case WriteOutcome::NotWritten:
            return "The settings were not written to " + name + "; they were:";
        case WriteOutcome::NotVerified:
            return "The settings were not verified on " + name + "; they were:";
        case WriteOutcome::NotReadBack:
            // The unit's answer said it took them; only what it holds now is not known.
            return "The settings were written to " + name + " but not read back; they were:";
        default:
            return "The settings may or may not have been written to " + name + "; they were:";
    }
}

std::string backupLine(const std::string& backup) {
    // The path may come from --backup-dir, so it is printed the way any name from outside is
    // printed.
    return "The values it held before are in " + printableText(backup) + ".";
}

// What to do after a read that `last` says went unanswered; empty after any other. A gateway
// that reports the unit silent has waited by its own clock, so a longer --timeout does not help.
std::string unansweredAdvice(const device::LineStatus& last) {
    // With NoAnswer, the program's own timeout expired, so a longer --timeout may help. For any
    // other unanswered status, only --scan is suggested.
    if (last.fault == device::LineFault::NoAnswer)
        return "; --scan lists the units that answer on this line, --timeout MS waits longer";
    if (device::unanswered(last)) return "; --scan lists the units that answer on this line";
    return "";
}

// The record a conflict keeps: the unit's values as found just before the write, with every
// field the form changed from the read at start over them.
struct ChangesKept {
    // The record starts as the values found just before the write, not as the form's values.
    Settings record;
    std::vector<FileComment> comments;   // one for each field the unit changed too
    std::vector<std::string> bothSides;  // the names of those fields
};

ChangesKept changesOver(const Settings& typed, const Settings& atStart, const Settings& meanwhile) {
    ChangesKept kept{meanwhile, {}, {}};
    const std::vector<Field>& fields = settingsFields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        if (field.text(typed) == field.text(atStart)) continue;
        // Flags are copied as checked or unchecked, and every other field is copied by its tenths.
        if (field.kind() == FieldKind::Flag)
            field.setChecked(kept.record, field.checked(typed));
        else
            field.setTenths(kept.record, field.tenths(typed));
        const std::string theirs = field.text(meanwhile);
        // There is no conflict when the unit left the field as read at start, or when it arrived
        // at the same value that was typed.
        if (theirs == field.text(atStart) || theirs == field.text(typed)) continue;
        kept.comments.push_back({std::string(CommentPrefix) + field.name +
                                     ": the unit changed it to " + theirs +
                                     " meanwhile; this record holds the value typed",
                                 0, i});
        kept.bothSides.push_back(field.name);
    }
    return kept;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // For example, {"gain", "mute"} becomes "gain, mute", and an empty list becomes "".
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

JobReport faultReport(const Error& fault, int status) {
    JobReport report;
    report.err = faultLines(fault);
    report.status = status;
    report.fault = fault;
    return report;
}

// A read at the job's start that failed: on one unit its fault says what to do about a unit
// that did not answer; of many, the summary says it once.
JobReport readFailed(const device::Link& link, const Error& fault, int status, JobScope scope) {
    // Advice is added only for one unit. When there are many, the `unanswered` flag lets the
    // summary give the advice once.
    JobReport report =
        faultReport(scope == JobScope::OneUnit ? readFaultAdvised(link, fault) : fault, status);
    report.unanswered = device::unanswered(link.lastFailure());
    return report;
}

JobReport diffOf(const Settings& held, std::string_view heldName, const SettingsFile& file) {
    JobReport report;
    report.out = differenceLines(held, heldName, file.settings);
    // No differing lines means DiffSame; any differing line means DiffDiffers.
    report.status = report.out.empty() ? DiffSame : DiffDiffers;
    return report;
}

}  // namespace

std::vector<std::string> differenceLines(const Settings& held, std::string_view heldName,
                                         const Settings& file) {
    std::vector<std::string> lines;
    for (const Field& field : settingsFields()) {
        const std::string before = field.text(held);
        const std::string after = field.text(file);
        // The lines follow the order of settingsFields, for example "gain: unit 1.0, file 2.0",
        // with `heldName` standing for the unit or the defaults.
        if (before != after)
            lines.push_back(field.name + ": " + std::string(heldName) + " " + before + ", file " +
                            after);
    }
    return lines;
}

std::size_t changedFieldCount(const Settings& base, const Settings& held,
                              const std::vector<TypedText>& typed) {
    std::size_t changed = 0;
    for (const Field& field : settingsFields()) {
        // A field given as typed text counts as changed even when its value equals the base. For
        // example, one typed field plus two fields with different values gives 3.
        const bool asTyped = std::any_of(typed.begin(), typed.end(),
                                         [&](const TypedText& t) { return t.field == field.name; });
        changed += asTyped || field.text(base) != field.text(held);
    }
    return changed;
}

Error checkFileMap(const SettingsFile& file, std::string_view fileName,
                   const device::LinkOptions& options) {
    // A file that names no map is accepted, and so is a file with this program's map. Only a
    // different map is refused.
    if (!file.map || *file.map == unitMap()) return {};
    return Error::fault(printableText(fileName) + " was read from a unit of another map" +
                        mapText(*file.map) + "; " + device::describeLink(options) + " has" +
                        mapText(unitMap()) + ", so nothing was written");
}

Error readFaultAdvised(const device::Link& link, const Error& fault) {
    const std::string advice = unansweredAdvice(link.lastFailure());
    // An empty fault stays empty, and a fault with no advice is returned unchanged.
    if (fault.empty() || advice.empty()) return fault;
    return Error::fault(fault.message() + advice);
}

// The field lines with each comment before the field it stands before, as the file has them.
std::vector<std::string> commentedFieldLines(const Settings& record,
                                             const std::vector<TypedText>& typed,
                                             const std::vector<FileComment>& comments) {
    const std::vector<std::string> fields = fieldLines(record, typed);
    std::vector<std::string> lines;
    // The loop runs one step past the last field, and beforeField is capped at fields.size(). A
    // comment placed past the end, for example beforeField 7 with 3 fields, is printed after the
    // last field line.
    for (std::size_t i = 0; i <= fields.size(); ++i) {
        for (const FileComment& comment : comments)
            if (std::min(comment.beforeField, fields.size()) == i) lines.push_back(comment.text);
        if (i < fields.size()) lines.push_back(fields[i]);
    }
    return lines;
}

std::vector<std::string> unsentLines(const std::string& heading, const Settings& record,
                                     const device::LinkOptions& options,
                                     const RecordKeeping& keeping,
                                     const std::vector<TypedText>& typed, std::string_view advice,
                                     const std::vector<FileComment>& comments) {
    // Kept before any line is printed: over a dropped session stderr is gone, and the file is
    // the one copy that survives.
    std::vector<std::string> lines{std::string(CommentPrefix) + heading};
    // With nothing kept, the lines end after the fields, with no line saying where they are or why
    // they could not be kept.
    if (!keeping.unsent) {
        addLines(lines, commentedFieldLines(record, typed, comments));
        return lines;
    }
    const Result<std::string> kept = saveUnsent(record, options, keeping, typed, comments);
    addLines(lines, commentedFieldLines(record, typed, comments));
    // Whether or not saving worked, the field lines are already in `lines`, so the values still
    // reach stderr.
    if (kept.ok()) {
        lines.push_back(std::string(CommentPrefix) + "They are kept in " +
                        printableText(kept.value()) + "; " + std::string(advice) + ".");
    } else {
        lines.push_back(std::string(CommentPrefix) + std::string(FaultPrefix) +
                        "they could not be kept: " + kept.error().message());
    }
    return lines;
}

FormLeftLines quitLines(const std::string& target, std::size_t changed,
                        const Result<std::string>& kept, const Settings& record,
                        const std::vector<TypedText>& typed) {
    // A count of 1 gives "changed field", and any other count gives "changed fields".
    const std::string held = "Nothing was written to " + target + "; the form held " +
                             std::to_string(changed) +
                             (changed == 1 ? " changed field" : " changed fields");
    // When the record was saved, one line is enough. When it was not, the fields are printed as
    // commented lines followed by the fault, and the flag is set to say so.
    if (kept.ok()) return {{held + ", kept in " + kept.value() + "."}, false};
    FormLeftLines left{{std::string(CommentPrefix) + held + ":"}, true};
    addLines(left.lines, fieldLines(record, typed));
    left.lines.push_back(std::string(CommentPrefix) + std::string(FaultPrefix) +
                         "they could not be kept: " + kept.error().message());
    return left;
}

GuardedWrite guardedWrite(device::Link& link, const Settings& settings, bool evenIfUnchanged,
                          const RecordKeeping& keeping, bool typedChanges) {
    const device::LinkOptions& options = link.options();
    const std::string name = device::describeLink(options);
    std::string backup;
    bool noBackup = false;
    // The hook gets the values held just before the write. On failure it sets `noBackup`, so the
    // advice below names --backup-dir or --no-backup instead of a plain retry.
    const device::BeforeWrite backUp = [&](const Settings& heldNow) -> Error {
        // With no backups kept, it returns no fault and the write goes ahead with no backup.
        if (!keeping.backups) return {};
        Result<std::string> saved = saveBackup(heldNow, options, keeping);
        if (!saved.ok()) {
            noBackup = true;
            return Error::fault(
                "the values on " + name +
                " could not be backed up, so nothing was written: " + saved.error().message() +
                "; --backup-dir DIR keeps the backups in another folder, "
                "--no-backup writes without one");
        }
        backup = saved.value();
        return {};
    };
    GuardedWrite write;
    write.result = link.writeSettings(settings, evenIfUnchanged, backUp);
    // Unchanged counts as success here too. A backup line is added only when the hook saved one.
    if (write.result.verified() || write.result.outcome == device::WriteOutcome::Unchanged) {
        write.lines = writtenLines(write.result, name);
        if (!backup.empty()) write.lines.push_back(backupLine(backup));
        return write;
    }
    // Trying again as before would stop at the backup again.
    const std::string_view advice =
        noBackup ? "--load it with --backup-dir DIR or --no-backup to write them" : TryAgain;
    ChangesKept kept{settings, {}, {}};
    // Merging happens only for typed changes, and only when both the read at start and the values
    // held meanwhile are known. Otherwise, the record is the settings exactly as given.
    if (typedChanges && write.result.heldMeanwhile && write.result.readAtStart) {
        kept = changesOver(settings, *write.result.readAtStart, *write.result.heldMeanwhile);
        if (!kept.bothSides.empty())
            write.result.fault = Error::fault(
                write.result.fault.message() +
                "; changed here too, the record keeps the value typed: " + joined(kept.bothSides));
    }
    // No typed texts are passed, so every field of the record is written from its value.
    write.lines = unsentLines(notWrittenHeading(write.result.outcome, name), kept.record, options,
                              keeping, {}, advice, kept.comments);
    // The backup line is commented because field lines come before it.
    if (!backup.empty()) write.lines.push_back(std::string(CommentPrefix) + backupLine(backup));
    write.fieldLines = true;
    return write;
}

void putFile(const std::string& path, const std::string& text, JobReport& report) {
    // With "-", the text goes to the report's stdout lines; any other path is written atomically.
    if (path == "-") {
        addLines(report.out, splitLines(text));
        return;
    }
    if (Error failed = store::writeFileAtomically(path, text); !failed.empty()) {
        addLines(report.err, faultLines(failed));
        report.status = ExitFault;
        report.fault = failed;
    }
}

JobReport saveUnit(device::Link& link, const std::string& path, const RecordKeeping& keeping,
                   JobScope scope) {
    Result<Settings> held = link.readSettings();
    // A read fault ends the job before any text is made or any file is touched.
    if (!held.ok()) return readFailed(link, held.error(), ExitFault, scope);
    Result<std::string> text = unitFileText(held.value(), link.options(), keeping);
    if (!text.ok()) return faultReport(text.error(), ExitFault);
    JobReport report;
    putFile(path, text.value(), report);
    return report;
}

JobReport saveDefaults(const std::string& path, const RecordKeeping& keeping) {
    Result<std::string> text = writeSettingsFile(
        factoryDefaults(), {keeping.version, FactoryDefaultsSource, timeNow(keeping)});
    if (!text.ok()) return faultReport(text.error(), ExitFault);
    JobReport report;
    putFile(path, text.value(), report);
    return report;
}

JobReport diffUnit(device::Link& link, const SettingsFile& file, JobScope scope) {
    Result<Settings> held = link.readSettings();
    // A failed read gives DiffTrouble, not ExitFault, so --diff keeps its own statuses.
    if (!held.ok()) return readFailed(link, held.error(), DiffTrouble, scope);
    return diffOf(held.value(), "unit", file);
}

JobReport diffDefaults(const SettingsFile& file) {
    return diffOf(factoryDefaults(), "defaults", file);
}

JobReport compareForWrite(device::Link& link, const SettingsFile& file, std::string_view fileName,
                          const RecordKeeping& keeping, JobScope scope) {
    Result<Settings> held = link.readSettings();
    if (!held.ok()) {
        JobReport report = readFailed(link, held.error(), ExitFault, scope);
        if (scope == JobScope::OneUnit) {
            // Nothing was sent, as after a failed check read, and the record is kept the same
            // way: the file given may be gone or changed by the time the unit answers.
            report.err = commentedLines(report.err);
            addLines(report.err,
                     unsentLines(notWrittenHeading(device::WriteOutcome::NotWritten,
                                                   device::describeLink(link.options())),
                                 file.settings, link.options(), keeping));
        }
        return report;
    }
    // A file from another map is refused after the read but before any difference is shown.
    if (Error foreign = checkFileMap(file, fileName, link.options()); !foreign.empty())
        return faultReport(foreign, ExitFault);
    JobReport report;
    // The differences go to stdout lines, and the status is left at the report's default.
    report.out = differenceLines(held.value(), "unit", file.settings);
    return report;
}

JobReport writeCompared(device::Link& link, const SettingsFile& file,
                        const RecordKeeping& keeping) {
    JobReport report;
    GuardedWrite write = guardedWrite(link, file.settings, false, keeping);
    if (!write.result.fault.empty()) {
        const std::vector<std::string> lines = faultLines(write.result.fault);
        // When field lines follow, the fault is commented to match them. The fault comes before
        // the write's own lines.
        addLines(report.err, write.fieldLines ? commentedLines(lines) : lines);
        report.status = ExitFault;
        report.fault = write.result.fault;
    }
    addLines(report.err, write.lines);
    report.fieldLines = write.fieldLines;
    return report;
}

JobReport writeUnit(device::Link& link, const SettingsFile& file, std::string_view fileName,
                    const RecordKeeping& keeping, JobScope scope) {
    // runUnitCommand's --write uses compareForWrite and writeCompared separately so that it can
    // print in between. This function runs both with no pause and keeps the comparison's stdout
    // lines.
    JobReport compared = compareForWrite(link, file, fileName, keeping, scope);
    if (compared.status != ExitOk) return compared;
    JobReport written = writeCompared(link, file, keeping);
    written.out = std::move(compared.out);
    return written;
}

}  // namespace mixer
