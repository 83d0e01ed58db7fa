// The work on one unit over one link that the settings-file commands and the form's writes are
// made of: read and save, compare, write with a backup before it and the record kept when it did
// not reach the unit. Each returns its lines instead of printing them and keeps no state, so
// that the jobs of several units can run side by side and be printed in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/console/exit_status.hpp"
#include "app/unit/records.hpp"
#include "device/link.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"

namespace mixer {

// What one job leaves for the user: lines for stdout and for stderr, each without its newline,
// in the order they are to be printed, the exit status it comes to, and the fault that made it
// fail (empty when none did), which the lines for stderr already show.
struct JobReport {
    std::vector<std::string> out;
    std::vector<std::string> err;
    int status = ExitOk;
    Error fault;
    bool fieldLines = false;  // whether `err` holds field lines: then every other line is a comment
    // The read at the job's start went unanswered (a timeout, or a gateway's report that the
    // unit did not answer): the unit may not be on the line at all.
    bool unanswered = false;
};

// Whom a job's lines are for. A run on one unit says on its own lines what to do; the jobs of
// many units leave that to their summary, said once for all (--scan for the units that
// answer), and FILE stays the record meant for every unit a --write could not read.
enum class JobScope { OneUnit, OfMany };

// The status of --diff: the same, different, or any trouble.
inline constexpr int DiffSame = 0;
inline constexpr int DiffDiffers = 1;
inline constexpr int DiffTrouble = 2;

// One line for each field whose value differs, in the form's order and words:
// "Measure time, s: unit 3.5, file 4.0" (`heldName` "unit", or "defaults" with no device).
std::vector<std::string> differenceLines(const Settings& held, std::string_view heldName,
                                         const Settings& file);

// How many fields of `held` differ from `base`; a field of `typed` counts as changed whatever
// the record holds for it.
std::size_t changedFieldCount(const Settings& base, const Settings& held,
                              const std::vector<TypedText>& typed = {});

// A fault when `file` names a map other than the unit's: it is not to be written there.
Error checkFileMap(const SettingsFile& file, std::string_view fileName,
                   const device::LinkOptions& options);

// The fault of the read at start as a technician at one unit needs it: after a unit that did
// not answer, how to find those that do and how to wait longer ("...did not answer within
// 1000 ms; --scan lists the units that answer on this line, --timeout MS waits longer"); any
// other fault as it is.
Error readFaultAdvised(const device::Link& link, const Error& fault);

// A write to a unit that leaves a way back: the values it held just before are backed up (a
// backup that cannot be saved stops the write before anything is sent), and a record that is
// not written verified is kept in the unsent folder before anything is printed.
struct GuardedWrite {
    device::WriteResult result;
    // For stderr once the terminal is given back: the success line and where the backup is; or
    // the heading, the 33 field lines, where the record is kept and where the backup is, every
    // line but the field lines behind "# ".
    std::vector<std::string> lines;
    bool fieldLines = false;  // whether `lines` holds the field lines
};
// With `typedChanges` (the form's Apply) `settings` stands for the fields changed on the form:
// when the unit changed meanwhile, the record kept is the unit's values as the read before the
// write found them with those changes over them, so that loading it never puts back what a
// colleague changed; a field changed on both sides keeps the value typed, named in the fault and
// in a comment of the record.
GuardedWrite guardedWrite(device::Link& link, const Settings& settings, bool evenIfUnchanged,
                          const RecordKeeping& keeping, bool typedChanges = false);

// The lines for a record that is not to be written after all (the form left by a signal with
// other values than those read): `heading`, the field lines (those of `typed` as typed), and
// where the record is kept, followed by `advice` on what to do with it.
inline constexpr std::string_view TryAgain = "--load it to try again";
std::vector<std::string> unsentLines(const std::string& heading, const Settings& record,
                                     const device::LinkOptions& options,
                                     const RecordKeeping& keeping,
                                     const std::vector<TypedText>& typed = {},
                                     std::string_view advice = TryAgain,
                                     const std::vector<FileComment>& comments = {});

// What stderr says of a form left by Quit with `changed` fields other than those it opened on,
// nothing written to `target` ("unit 1 on ...", or the file of --edit): one line naming `kept`,
// the record saved; or, when it could not be saved, a heading, the field lines (those of `typed`
// as typed) and why, so that what was typed survives on stderr.
struct FormLeftLines {
    std::vector<std::string> lines;
    bool fieldLines = false;  // whether `lines` holds the field lines
};
FormLeftLines quitLines(const std::string& target, std::size_t changed,
                        const Result<std::string>& kept, const Settings& record,
                        const std::vector<TypedText>& typed = {});

// --save: the unit read and its settings written to `path` ("-": the file's lines go to `out`).
// ExitOk, or ExitFault with the fault, `path` untouched.
JobReport saveUnit(device::Link& link, const std::string& path, const RecordKeeping& keeping,
                   JobScope scope = JobScope::OneUnit);
// --diff: the unit read and compared with `file`: DiffSame, DiffDiffers, or DiffTrouble with the
// fault.
JobReport diffUnit(device::Link& link, const SettingsFile& file,
                   JobScope scope = JobScope::OneUnit);
// --write: the unit read, the differences on `out`, `file` (named `fileName`) written as a
// guarded write. ExitOk when written verified or nothing changed, else ExitFault. On one unit a
// read at start that fails keeps the record as a failed check read does: the fault, then the
// heading, the field lines and where the record is kept.
JobReport writeUnit(device::Link& link, const SettingsFile& file, std::string_view fileName,
                    const RecordKeeping& keeping, JobScope scope = JobScope::OneUnit);
// writeUnit in its two steps on the same link, for a caller that prints the differences between
// them, so that a stdout that takes them not stops the write before anything is sent: the unit
// read and `file` checked against its map, the differences in `out`; then the guarded write.
JobReport compareForWrite(device::Link& link, const SettingsFile& file, std::string_view fileName,
                          const RecordKeeping& keeping, JobScope scope = JobScope::OneUnit);
JobReport writeCompared(device::Link& link, const SettingsFile& file, const RecordKeeping& keeping);

// The same with no device, the factory defaults standing in for the unit.
JobReport saveDefaults(const std::string& path, const RecordKeeping& keeping);
JobReport diffDefaults(const SettingsFile& file);

// Writes `text` to `path` as a settings file is written (atomically), or with `path` "-" puts its
// lines in `report.out`; a fault goes to `report.err` with ExitFault.
void putFile(const std::string& path, const std::string& text, JobReport& report);

}  // namespace mixer
