// The state folder as another user or a planted link may leave it: a folder that is not the
// user's own and private is refused before anything is written to the unit, a link is never
// followed, a home that names no folder gives none; a record file someone else may have put in
// the backups folder is named in a warning.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/settings_file.hpp"
#include "store/atomic_file.hpp"
#include "store/folder.hpp"
#include "support/device_steps.hpp"
#include "support/record_checks.hpp"
#include "support/state_home.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{15000};
constexpr uid_t OtherUser = 4242;

// A folder of its own for each case, removed with it.
class Base {
public:
    Base() : path_(testStateHome() + "/base-XXXXXX") {
        if (::mkdtemp(path_.data()) == nullptr) path_.clear();
    }
    ~Base() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool makeFolder(const std::string& path, mode_t mode) {
    return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0;
}

std::string fileOf(const Settings& settings) {
    return writeSettingsFile(settings, {"0.0.0", "test values", {}}).value();
}

std::string put(const std::string& path, const Settings& settings) {
    EXPECT_TRUE(store::writeFileAtomically(path, fileOf(settings)).empty());
    return path;
}

Settings withMeasureTime(std::int64_t tenths) {
    Settings settings = factoryDefaults();
    settings.measureTime = tenths;
    return settings;
}

std::string refusal(const std::string& folder, const std::string& why) {
    return "refusing the folder " + folder + ": " + why;
}

std::string notPrivate(const std::string& folder, uid_t owner, const std::string& mode) {
    return refusal(folder, "it belongs to " + store::ownerText(owner) + " with mode " + mode +
                               "; the program's own folders must belong to " +
                               store::ownerText(::geteuid()) +
                               " and be closed to group and others");
}

// A write that needs a backup, where no state folder may be used: refused with the reason before
// anything is sent, the lines and the record on stderr as for any write not made.
TEST(ProgramFolders, AFolderThatIsNotTheUsersOwnIsRefusedAndNothingIsWritten) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0"}, SimulatorStart);
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::string relativeHome = "mixer-relative-home-" + std::to_string(::getpid());
    const std::string noFolder = "no folder for the program's own files: ";
    // Every backup that cannot be saved says what to do instead, a missing home too.
    const std::string options;
    const std::string advice =
        "; --backup-dir DIR keeps the backups in another folder, --no-backup writes without one";
    const struct {
        const char* name;
        // Sets the base up and gives the environment and the reason for the refusal.
        std::function<bool(const Base&, std::vector<std::string>&, std::string&)> setUp;
    } cases[] = {
        {"the program's folder belongs to another user",
         [](const Base& base, std::vector<std::string>& env, std::string& why) {
             const std::string own = base / "mixer-settings";
             if (!makeFolder(own, 0700)) return false;
             if (::chown(own.c_str(), OtherUser, OtherUser) != 0) return false;
             env = withStateHome(defaultEnvironment(), base.path());
             why = notPrivate(own, OtherUser, "0700");
             return true;
         }},
        {"its backups folder is open to every user",
         [](const Base& base, std::vector<std::string>& env, std::string& why) {
             const std::string backups = base / "mixer-settings/backups";
             if (!makeFolder(base / "mixer-settings", 0700) || !makeFolder(backups, 0777))
                 return false;
             env = withStateHome(defaultEnvironment(), base.path());
             why = notPrivate(backups, ::geteuid(), "0777");
             return true;
         }},
        {"the program's folder is a symbolic link",
         [](const Base& base, std::vector<std::string>& env, std::string& why) {
             if (!makeFolder(base / "elsewhere", 0700) ||
                 ::symlink((base / "elsewhere").c_str(), (base / "mixer-settings").c_str()) != 0)
                 return false;
             env = withStateHome(defaultEnvironment(), base.path());
             why = refusal(base / "mixer-settings",
                           "it is a symbolic link (to " + (base / "elsewhere") +
                               "), and the program's own folders are never reached through one");
             return true;
         }},
        {"HOME is relative",
         [&](const Base&, std::vector<std::string>& env, std::string& why) {
             env = defaultEnvironment();
             env.push_back("HOME=" + relativeHome);
             why = noFolder + "HOME is " + relativeHome + ", a relative path" + options;
             return true;
         }},
        {"HOME is empty, XDG_STATE_HOME relative",
         [&](const Base&, std::vector<std::string>& env, std::string& why) {
             env = defaultEnvironment();
             env.insert(env.end(), {"HOME=", "XDG_STATE_HOME=" + relativeHome});
             why = noFolder + "HOME is empty" + options;
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Base base;
        ASSERT_FALSE(base.path().empty());
        std::vector<std::string> environment;
        std::string why;
        if (!c.setUp(base, environment, why)) {
            // Only root may give a folder away: elsewhere the case cannot be set up.
            if (errno == EPERM) continue;
            FAIL() << "setting up: " << std::strerror(errno);
        }
        const std::string file = put(base / "clone.settings", withMeasureTime(40));
        const DetachedRun write = runDetached(
            {MIXER_BINARY, "--device", sim.device(), "--write", file}, Wait, environment);
        EXPECT_EQ(write.status, ExitStatus::exited(1)) << write.err;
        const std::vector<std::string> lines = linesOf(write.err);
        ASSERT_GE(lines.size(), 2u) << write.err;
        EXPECT_EQ(lines[0], "# mixer-settings: the values on unit 1 on " + sim.device() +
                                " could not be backed up, so nothing was written: " + why + advice);
        EXPECT_EQ(lines[1],
                  "# The settings were not written to unit 1 on " + sim.device() + "; they were:");
        std::optional<Settings> record;
        EXPECT_TRUE(readsAsRecord(write.err, "stderr", record));
        EXPECT_EQ(record, withMeasureTime(40));
        EXPECT_EQ(writes(sim), std::vector<std::string>{});
        EXPECT_TRUE(!std::filesystem::exists(base / "elsewhere") ||
                    std::filesystem::is_empty(base / "elsewhere"))
            << "nothing made where a link points";
        EXPECT_FALSE(std::filesystem::exists(relativeHome)) << "no folder made in the current one";
    }
}

// The folders a user may choose or share stay usable: a shared base folder with a private
// folder of the program's in it, a relative XDG_STATE_HOME passed over for HOME's, and a
// --backup-dir a team's group may write.
TEST(ProgramFolders, ASharedBaseARelativeStateHomeAndAChosenFolderAreUsed) {
    const struct {
        const char* name;
        std::string base;          // under the case's folder
        std::string stateHome;     // XDG_STATE_HOME: relative, or under the case's folder
        std::string home;          // HOME, under the case's folder
        std::string backupDir;     // --backup-dir under the case's folder, when given
        std::string backupsUnder;  // where the backup is to be, under the case's folder
    } cases[] = {
        {"a base folder every user may write", "shared", "/shared", "/home", "",
         "/shared/mixer-settings/backups/"},
        {"a relative XDG_STATE_HOME", "", "relative/state", "/home", "",
         "/home/.local/state/mixer-settings/backups/"},
        {"a --backup-dir open to a group", "team", "/state", "/home", "/team", "/team/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Base base;
        if (!c.base.empty()) {
            ASSERT_TRUE(makeFolder(base / c.base, c.base == "team" ? 0770 : 0777));
        }
        std::vector<std::string> environment = defaultEnvironment();
        environment.push_back("HOME=" + base.path() + c.home);
        environment.push_back("XDG_STATE_HOME=" + (c.stateHome.front() == '/'
                                                       ? base.path() + c.stateHome
                                                       : c.stateHome));
        Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0"}, SimulatorStart);
        ASSERT_TRUE(sim.started()) << sim.error();
        std::vector<std::string> argv{MIXER_BINARY, "--device", sim.device()};
        if (!c.backupDir.empty())
            argv.insert(argv.end(), {"--backup-dir", base.path() + c.backupDir});
        argv.insert(argv.end(), {"--write", put(base / "clone.settings", withMeasureTime(40))});
        const DetachedRun write = runDetached(argv, Wait, environment);
        EXPECT_EQ(write.status, ExitStatus::exited(0)) << write.err;
        const std::string backup = namedIn(write.err, BackupPrefix, ".");
        EXPECT_EQ(backup.rfind(base.path() + c.backupsUnder, 0), 0u) << write.err;
        EXPECT_EQ(recordAt(backup), factoryDefaults());
        EXPECT_EQ(writes(sim), std::vector<std::string>{"write 16 2 54 written"});
        EXPECT_FALSE(std::filesystem::exists("relative")) << "no folder made in the current one";
    }
}

// A backup someone else could have replaced is still the user's to restore, with a warning.
TEST(ProgramFolders, ARecordFileOthersMayHaveChangedIsNamedInAWarning) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0"}, SimulatorStart);
    ASSERT_TRUE(sim.started()) << sim.error();
    const Base base;
    const std::string backups = base / "mixer-settings/backups";
    ASSERT_TRUE(makeFolder(base / "mixer-settings", 0700) && makeFolder(backups, 0700));
    const std::string file = put(backups + "/old.settings", factoryDefaults());
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    const DetachedRun write = runDetached({MIXER_BINARY, "--device", sim.device(), "--write", file},
                                          Wait, withStateHome(defaultEnvironment(), base.path()));
    EXPECT_EQ(write.status, ExitStatus::exited(0)) << write.err;
    EXPECT_EQ(write.err, "mixer-settings: warning: " + file +
                             " lies in the program's backups folder but belongs to " +
                             store::ownerText(::geteuid()) +
                             " with mode 0666: another user may have put it there or changed "
                             "it\nNothing changed: nothing was written to unit 1 on " +
                             sim.device() + ".\n");
}

}  // namespace
}  // namespace mixer::test
