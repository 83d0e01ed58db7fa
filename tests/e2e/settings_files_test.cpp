// Settings files against the simulator, over a pseudo-terminal (Modbus RTU) and TCP: back up a
// unit, clone it to another and compare; a restore through the form; what a write that fails
// keeps; files refused with nothing written; and offline editing.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/fields.hpp"
#include "settings/settings_file.hpp"
#include "store/atomic_file.hpp"
#include "support/device_steps.hpp"
#include "support/record_checks.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{15000};

// A folder of the test's own for the files it names.
std::string filesFolder() {
    const std::string folder = testStateHome() + "/files";
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

std::string put(const std::string& name, const std::string& bytes) {
    const std::string path = filesFolder() + "/" + name;
    EXPECT_TRUE(store::writeFileAtomically(path, bytes).empty());
    return path;
}

std::string contentOf(const std::string& path) {
    Result<std::string> bytes = store::readFile(path);
    return bytes.ok() ? bytes.value() : "(" + bytes.error().message() + ")";
}

DetachedRun run(const std::vector<std::string>& argv) {
    DetachedRun result = runDetached(argv, Wait, withStateHome(defaultEnvironment()));
    EXPECT_TRUE(result.error.empty()) << result.error;
    return result;
}

// The file the program writes for `settings`, with whatever first line.
std::string fileOf(const Settings& settings) {
    return writeSettingsFile(settings, {"0.0.0", "test values", {}}).value();
}

Settings withMeasureTime(std::int64_t tenths) {
    Settings settings = factoryDefaults();
    settings.measureTime = tenths;
    return settings;
}

// The register line of `unit` in a --units simulator's dump.
std::string unitRegister(const Simulator& sim, int unit, int address) {
    bool inUnit = false;
    for (const std::string& line : linesOf(sim.dump())) {
        if (line.rfind("unit ", 0) == 0) inUnit = line == "unit " + std::to_string(unit);
        if (inUnit && line.rfind("register " + std::to_string(address) + " ", 0) == 0)
            return line.substr(line.rfind(' ') + 1);
    }
    return "";
}

class SettingsFiles : public SimulatedDevice {
protected:
    std::string unitName(const Simulator& sim, int unit) {
        return "unit " + std::to_string(unit) + linkName(sim).substr(6);
    }
};

// The worked example: back up unit 3, clone it to unit 4, compare.
TEST_P(SettingsFiles, BackUpOneUnitCloneItToAnotherAndCompare) {
    auto sim = serve(
        {"--units", "3,4", "--set", "3:measure-time=4.5", "--set", "3:hopper-disabled.2=yes"});
    const std::string saved = filesFolder() + "/unit3.settings";
    DetachedRun save = run(program(*sim, {"--unit", "3", "--save", saved}));
    EXPECT_EQ(save.status, ExitStatus::exited(0)) << save.err;
    EXPECT_EQ(save.out + save.err, "");
    Settings unit3 = withMeasureTime(45);
    unit3.disabledHoppers |= 2;
    EXPECT_EQ(recordAt(saved), unit3);
    EXPECT_EQ(contentOf(saved).rfind("# mixer-settings " MIXER_VERSION ": " + unitName(*sim, 3) +
                                         " (map 0x4D58 version 1), read ",
                                     0),
              0u)
        << contentOf(saved);

    const std::vector<std::string> differences{"Measure time, s: unit 3.5, file 4.5",
                                               "Hopper disabled, Hopper2: unit no, file yes"};
    DetachedRun before = run(program(*sim, {"--unit", "4", "--diff", saved}));
    EXPECT_EQ(before.status, ExitStatus::exited(1)) << before.err;
    EXPECT_EQ(linesOf(before.out), differences);
    EXPECT_EQ(before.err, "");

    DetachedRun clone = run(program(*sim, {"--unit", "4", "--write", saved}));
    EXPECT_EQ(clone.status, ExitStatus::exited(0)) << clone.err;
    EXPECT_EQ(linesOf(clone.out), differences);
    expectBackedUp(clone.err,
                   {"Settings written to " + unitName(*sim, 4) + " and read back unchanged."},
                   factoryDefaults());
    EXPECT_EQ(writes(*sim), std::vector<std::string>{"write 16 2 54 written"});
    EXPECT_EQ(unitRegister(*sim, 4, 5), "0x002D");
    EXPECT_EQ(unitRegister(*sim, 4, 3), "0x0022");

    DetachedRun after = run(program(*sim, {"--unit", "4", "--diff", saved}));
    EXPECT_EQ(after.status, ExitStatus::exited(0)) << after.err;
    EXPECT_EQ(after.out + after.err, "");

    // Once more: nothing changed, nothing written, no backup.
    DetachedRun again = run(program(*sim, {"--unit", "4", "--write", saved}));
    EXPECT_EQ(again.status, ExitStatus::exited(0));
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Nothing changed: nothing was written to " + unitName(*sim, 4) + ".\n");
    EXPECT_EQ(writes(*sim).size(), 1u);
}

// A unit that does not answer: status 1 with the fault, the existing file byte for byte as it
// was; --diff says trouble with 2.
TEST_P(SettingsFiles, ASaveOrCompareThatCannotReadTheUnitLeavesTheFileAsItWas) {
    auto sim = serve({"--silent"});
    const std::string path = put("kept.settings", "# mine\n" + fileOf(withMeasureTime(40)));
    const std::string before = contentOf(path);
    const std::string fault = "mixer-settings: " + linkName(*sim) +
                              " did not answer within 200 ms; --scan lists the units that answer "
                              "on this line, --timeout MS waits longer\n";
    DetachedRun save = run(program(*sim, {"--timeout", "200", "--save", path}));
    EXPECT_EQ(save.status, ExitStatus::exited(1));
    EXPECT_EQ(save.err, fault);
    EXPECT_EQ(contentOf(path), before);
    DetachedRun diff = run(program(*sim, {"--timeout", "200", "--diff", path}));
    EXPECT_EQ(diff.status, ExitStatus::exited(2));
    EXPECT_EQ(diff.err, fault);
}

// A restore seen on the form first: it opens on the file's values, Apply writes them in one
// block, after a backup of what the unit held.
TEST_P(SettingsFiles, LoadOpensTheFormOnTheFileAndApplyWritesIt) {
    auto sim = serve({"--set", "load-timeout=9.0"});
    const std::string path = put("restore.settings", fileOf(withMeasureTime(40)));
    PtySession session(program(*sim, {"--load", path}), separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_EQ(writes(*sim), std::vector<std::string>{"write 16 2 54 written"});
    EXPECT_EQ(registerLine(*sim, 5), "0x0028");  // 4.0 s
    EXPECT_EQ(registerLine(*sim, 7), "0x002D");  // the load timeout of the file: 4.5 s
    Settings held = factoryDefaults();
    held.loadTimeout = 90;
    expectBackedUp(session.streamOutput(),
                   {"Settings written to " + linkName(*sim) + " and read back unchanged."}, held);
}

// Every failed --write keeps its record and names it; stderr, saved, loads again.
TEST_P(SettingsFiles, AFailedWriteKeepsTheRecordAndItsStderrLoadsAgain) {
    const struct {
        const char* name;
        std::vector<std::string> serve;
        std::vector<std::string> client;
        std::size_t writes;
        std::string faultStart, faultEnd;  // around the link's name, then the reason
        std::string advice;                // after the kept record's name
        bool backedUp;                     // the last line names the backup
        bool answers;                      // the unit answers a --diff of the lines kept
    } cases[] = {
        {"the unit keeps its values",
         {"--ignore-writes"},
         {},
         1,
         "",
         " kept other values than those written: Measure time, s holds 3.5, written 4.0",
         KeptSuffix,
         true,
         true},
        // Sent again as it was, the write would stop at the backup again.
        {"no backup can be saved",
         {},
         {"--backup-dir", "/dev/null/backups"},
         0,
         "the values on ",
         "; --backup-dir DIR keeps the backups in another folder, --no-backup writes without one",
         "; --load it with --backup-dir DIR or --no-backup to write them.",
         false,
         true},
        {"the read at start unanswered",
         {"--silent"},
         {"--timeout", "200"},
         0,
         "",
         " did not answer within 200 ms; --scan lists the units that answer on this line, "
         "--timeout MS waits longer",
         KeptSuffix,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = serve(c.serve);
        const std::string path = put("clone.settings", fileOf(withMeasureTime(40)));
        std::vector<std::string> extra = c.client;
        extra.insert(extra.end(), {"--write", path});
        DetachedRun write = run(program(*sim, extra));
        EXPECT_EQ(write.status, ExitStatus::exited(1)) << write.err;
        EXPECT_EQ(writes(*sim).size(), c.writes) << sim->dump();
        const std::vector<std::string> lines = linesOf(write.err);
        ASSERT_GE(lines.size(), 2u) << write.err;
        const std::string& fault = lines[0];
        const std::string start = "# mixer-settings: " + c.faultStart + linkName(*sim);
        EXPECT_EQ(fault.rfind(start, 0), 0u) << write.err;
        EXPECT_TRUE(
            fault.size() >= start.size() + c.faultEnd.size() &&
            fault.compare(fault.size() - c.faultEnd.size(), c.faultEnd.size(), c.faultEnd) == 0)
            << write.err;
        EXPECT_EQ(lines[1],
                  "# The settings were not written to " + linkName(*sim) + "; they were:");
        if (c.backedUp) expectBackupLast(write.err, factoryDefaults());
        // The whole of stderr as it would be saved with 2> lost.settings.
        const std::string lost = put("lost.settings", write.err);
        expectKept(contentOf(lost), withMeasureTime(40), c.advice);
        if (!c.answers) continue;
        DetachedRun compare = run(program(*sim, {"--diff", lost}));
        EXPECT_EQ(compare.status, ExitStatus::exited(1)) << compare.err;
        EXPECT_EQ(compare.out, "Measure time, s: unit 3.5, file 4.0\n");
    }
}

// A bad file, or one of another map, is refused before anything is written.
TEST_P(SettingsFiles, ABadFileIsRefusedWithNothingWritten) {
    auto sim = serve();
    std::string text = fileOf(withMeasureTime(40));
    const std::string bad = put("bad.settings", text.replace(text.find("4.0"), 3, "5,5"));
    for (const char* option : {"--write", "--load", "--diff"}) {
        SCOPED_TRACE(option);
        DetachedRun refused = run(program(*sim, {option, bad}));
        EXPECT_EQ(refused.status, ExitStatus::exited(2));
        EXPECT_EQ(refused.err,
                  "mixer-settings: " + bad +
                      ":3: Measure time, s: \"5,5\" is not a number; use a point for decimals\n");
        EXPECT_EQ(refused.out, "");
    }
    const std::string foreign =
        put("foreign.settings",
            "# mixer-settings 0.3.0: unit 1 on tcp:10.0.0.5:502 (map 0x4D59 version 1), read "
            "2026-01-01T00:00:00Z\n" +
                fileOf(withMeasureTime(40)));
    DetachedRun other = run(program(*sim, {"--write", foreign}));
    EXPECT_EQ(other.status, ExitStatus::exited(1));
    EXPECT_EQ(other.err, "mixer-settings: " + foreign +
                             " was read from a unit of another map (map 0x4D59 version 1); " +
                             linkName(*sim) +
                             " has (map 0x4D58 version 1), so nothing was "
                             "written\n");
    EXPECT_EQ(writes(*sim), std::vector<std::string>{});
    EXPECT_EQ(sim->requests(), 1);  // the read, for the unit's map
}

// The program with stderr a pipe whose reader is gone, as over a dropped SSH session, SIGPIPE at
// its default action: its exit status.
ExitStatus runWithStderrGone(const std::vector<std::string>& argv) {
    int gone[2];
    if (::pipe(gone) != 0) return ExitStatus::exited(-1);
    ::close(gone[0]);
    std::vector<std::string> environment = withStateHome(defaultEnvironment());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (std::string& e : environment) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(gone[1], 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(gone[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) ? ExitStatus::signalled(WTERMSIG(status))
                               : ExitStatus::exited(WEXITSTATUS(status));
}

std::size_t filesIn(const std::string& folder) {
    std::size_t count = 0;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.';
        ::closedir(listing);
    }
    return count;
}

TEST_P(SettingsFiles, AStderrThatIsGoneStopsNeitherTheRecordNorTheWayOut) {
    auto sim = serve({"--ignore-writes"});
    const std::string path = put("gone.settings", fileOf(withMeasureTime(40)));
    const std::size_t before = filesIn(unsentFolder());
    EXPECT_EQ(runWithStderrGone(program(*sim, {"--write", path})), ExitStatus::exited(1));
    EXPECT_EQ(filesIn(unsentFolder()), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, SettingsFiles, ::testing::ValuesIn(Transports),
                         [](const auto& info) { return std::string(info.param.name); });

// With no device the factory defaults stand in for the unit.
TEST(SettingsFilesWithoutDevice, SaveAndCompareTheDefaults) {
    DetachedRun save = run({MIXER_BINARY, "--save", "-"});
    EXPECT_EQ(save.status, ExitStatus::exited(0)) << save.err;
    EXPECT_EQ(save.out.rfind("# mixer-settings " MIXER_VERSION ": factory defaults, read ", 0), 0u)
        << save.out;
    EXPECT_EQ(recordAt(put("defaults.settings", save.out)), factoryDefaults());
    const std::string path = put("other.settings", fileOf(withMeasureTime(40)));
    DetachedRun diff = run({MIXER_BINARY, "--diff", path});
    EXPECT_EQ(diff.status, ExitStatus::exited(1));
    EXPECT_EQ(diff.out, "Measure time, s: defaults 3.5, file 4.0\n");
    DetachedRun write = run({MIXER_BINARY, "--write", path});
    EXPECT_EQ(write.status, ExitStatus::exited(2));
    EXPECT_EQ(write.err, "mixer-settings: --write needs --device\nTry 'mixer-settings --help'.\n");
    struct stat info;
    EXPECT_NE(::stat((testStateHome() + "/mixer-settings").c_str(), &info), 0)
        << "no device: no backups, no unsent records";
}

// Offline editing: Apply writes the record back with the user's comments in their places and a
// new first line that keeps where the values came from; a confirmed reset writes the defaults;
// Quit leaves the file as it was and keeps what the form held; a file that does not exist opens
// on the defaults and is made on Apply.
TEST(SettingsFilesEdit, ApplyResetAndQuitOnAFile) {
    const std::string body = fileOf(withMeasureTime(40));
    const std::string original =
        "# mixer-settings 0.1.0: factory defaults, read 2026-01-01T00:00:00Z\n"
        "# mixer 7, line B\n" +
        body.substr(body.find('\n') + 1);
    const struct {
        const char* name;
        bool exists;
        std::string keys;  // after the form is shown
        int clickX;
        std::optional<Settings> left;  // the record in the file afterwards; none: untouched
    } cases[] = {
        {"Apply", true, ToMeasureTime + "5.5", ApplyX, withMeasureTime(55)},
        {"a confirmed reset", true, "", ResetX, factoryDefaults()},
        {"Quit, the record kept", true, ToMeasureTime + "5.5", QuitX, std::nullopt},
        {"Apply on a new file", false, "", ApplyX, factoryDefaults()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = filesFolder() + "/edit.settings";
        ::unlink(path.c_str());
        if (c.exists) put("edit.settings", original);
        PtySession session({MIXER_BINARY, "--edit", path}, separateStreams());
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitFor(showsForm, Wait));
        ASSERT_TRUE(session.send(c.keys));
        ASSERT_TRUE(session.click(c.clickX, ButtonsLine));
        if (c.clickX == ResetX) {
            ASSERT_TRUE(session.waitFor(shows("Do you want to set factory defaults?"), Wait));
            ASSERT_TRUE(session.send("\r"));
        }
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
        if (!c.left) {
            EXPECT_EQ(contentOf(path), original);
            EXPECT_EQ(session.streamOutput().rfind("Nothing was written to " + path +
                                                       "; the form held 1 changed field, kept in ",
                                                   0),
                      0u)
                << session.streamOutput();
            continue;
        }
        EXPECT_EQ(recordAt(path), c.left);
        EXPECT_EQ(session.streamOutput(), "Settings written to " + path + ".\n");
        const std::vector<std::string> lines = linesOf(contentOf(path));
        ASSERT_GE(lines.size(), 2u);
        // Where the values came from stays named, through every edit.
        const std::string origin = c.exists ? "factory defaults, read 2026-01-01T00:00:00Z, " : "";
        EXPECT_EQ(lines[0].rfind("# mixer-settings " MIXER_VERSION ": " + origin +
                                     "edited with no device, saved ",
                                 0),
                  0u)
            << lines[0];
        if (c.exists) {
            EXPECT_EQ(lines[1], "# mixer 7, line B");
        }
    }
}

// A file another program changed while the form was open is left as that program wrote it, even
// when size and time are as read; the edited values go to the unsent folder, named on stderr.
TEST(SettingsFilesEdit, AFileChangedUnderTheFormIsNotOverwritten) {
    const std::string original = fileOf(withMeasureTime(40));
    std::string sameSize = original;
    sameSize.replace(sameSize.find("Load timeout, s: 4.5"), 20, "Load timeout, s: 4.6");
    const struct {
        const char* name;
        bool exists;
        std::string changed;  // what the other program writes
        bool keepTime;        // whether it puts the file's time back as it was
        Settings edited;      // the record the form holds on Apply
    } cases[] = {
        {"rewritten with a comment", true, "# line B, by hand\n" + fileOf(withMeasureTime(77)),
         false, withMeasureTime(55)},
        {"the same size and time", true, sameSize, true, withMeasureTime(55)},
        {"made while the form was open", false, original, false, withMeasureTime(55)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = filesFolder() + "/e.settings";
        ::unlink(path.c_str());
        if (c.exists) put("e.settings", original);
        struct stat before {};
        ::stat(path.c_str(), &before);
        PtyOptions options = separateStreams(160, 40);
        options.environment = withStateHome(options.environment);
        PtySession session({MIXER_BINARY, "--edit", path}, options);
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitFor(showsForm, Wait));
        ASSERT_TRUE(session.send(ToMeasureTime + "5.5"));
        put("e.settings", c.changed);
        if (c.keepTime) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
        const std::string changed = path +
                                    " changed on disk while the form was open; nothing was "
                                    "written to it; the edited values are kept in ";
        EXPECT_TRUE(session.waitFor(shows("Fault: " + changed), Wait))
            << describe(session.picture());
        ASSERT_TRUE(session.send("\r"));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(1));
        EXPECT_EQ(contentOf(path), c.changed);
        const std::string kept = namedIn(session.streamOutput(), "mixer-settings: " + changed, "");
        EXPECT_EQ(session.streamOutput(), "mixer-settings: " + changed + kept + "\n");
        ASSERT_EQ(kept.rfind(unsentFolder(), 0), 0u) << session.streamOutput();
        // Named after the time and the file, numbered when an earlier case took the name.
        const std::string name = kept.substr(unsentFolder().size());
        const std::string after = name.size() > 16 ? name.substr(16) : "";
        EXPECT_TRUE(name[8] == 'T' && name[15] == 'Z' &&
                    (after == "-edit-e.settings" ||
                     (after.rfind("-edit-e-", 0) == 0 && after.ends_with(".settings"))))
            << name;
        EXPECT_EQ(recordAt(kept), c.edited);
        // The first line still names where the values came from, then the edit.
        const std::string first = linesOf(contentOf(kept)).at(0);
        EXPECT_EQ(first.rfind("# mixer-settings " MIXER_VERSION ": ", 0), 0u) << first;
        EXPECT_NE(first.find("edited with no device, kept "), std::string::npos) << first;
    }
}

// An unreadable field is refused as with a device: nothing written, the form again as typed.
TEST(SettingsFilesEdit, AnUnreadableFieldIsRefusedAndTheFileLeftAsItWas) {
    const std::string path = put("typo.settings", fileOf(withMeasureTime(40)));
    const std::string before = contentOf(path);
    PtySession session({MIXER_BINARY, "--edit", path}, separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.send(ToMeasureTime));
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    EXPECT_TRUE(session.waitFor(shows("Nothing was written: Measure time, s is empty"), Wait))
        << describe(session.picture());
    ASSERT_TRUE(session.send("\r"));
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    ASSERT_TRUE(session.click(QuitX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_EQ(contentOf(path), before);
    // What the form held is kept all the same, the empty field as typed.
    const std::string start =
        "Nothing was written to " + path + "; the form held 1 changed field, kept in ";
    const std::string kept = namedIn(session.streamOutput(), start, ".");
    EXPECT_NE(contentOf(kept).find("\nMeasure time, s: \n"), std::string::npos)
        << session.streamOutput();
}

}  // namespace
}  // namespace mixer::test
