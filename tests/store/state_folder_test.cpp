// The state folder from the environment given, the rule its folders are held to on disk (whose,
// what mode, no link), the warning for a record others could have changed, and record names.
#include "store/state_folder.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "store/atomic_file.hpp"
#include "store/temp_folder.hpp"

namespace mixer::store {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

// Each row checks stateBase and stateFolder together. An absolute, one-line XDG_STATE_HOME wins;
// otherwise HOME plus "/.local/state" is used, or the password database's home when HOME is unset.
// An empty, relative or two-line HOME is a fault even when XDG_STATE_HOME was set but ignored.
TEST(StateFolder, FollowsAnAbsoluteXdgStateHomeElseAnAbsoluteHomeAndNeverTheCurrentFolder) {
    // The base expected when both variables are unset.
    const std::string passwordHome = ::getpwuid(::getuid())->pw_dir;
    struct Case {
        StateEnvironment environment;
        // A leading '/' marks an expected path; any other text is the whole expected fault, since
        // every fault starts with `none`.
        std::string base;  // or the fault
    };
    const std::string none = "no folder for the program's own files: ";
    const Case cases[] = {
        {{"/var/state", "/home/ann"}, "/var/state"},
        {{"/var/state", std::nullopt}, "/var/state"},
        {{"/var/state", ""}, "/var/state"},
        {{"state", "/home/ann"}, "/home/ann/.local/state"},  // relative: ignored
        {{"", "/home/ann"}, "/home/ann/.local/state"},
        {{"/var/st\nate", "/home/ann"}, "/home/ann/.local/state"},  // two lines: ignored
        {{std::nullopt, "/home/ann"}, "/home/ann/.local/state"},
        {{std::nullopt, std::nullopt}, passwordHome + "/.local/state"},
        {{std::nullopt, ""}, none + "HOME is empty"},
        {{"state", ""}, none + "HOME is empty"},
        {{std::nullopt, "home/ann"}, none + "HOME is home/ann, a relative path"},
        {{std::nullopt, "."}, none + "HOME is ., a relative path"},
        {{std::nullopt, "~ann\x1b]0;x\x07"}, none + "HOME is ~ann\\x1B]0;x\\x07, a relative path"},
        {{std::nullopt, "/home/a\nn"}, none + "HOME holds a line break"},
    };
    for (const Case& c : cases) {
        const Result<std::string> base = stateBase(c.environment);
        const Result<std::string> folder = stateFolder(c.environment);
        if (c.base.front() == '/') {
            ASSERT_TRUE(base.ok()) << base.error().message();
            EXPECT_EQ(base.value(), c.base);
            ASSERT_TRUE(folder.ok());
            // The folder is the base plus "/mixer-settings", so "/var/state" gives
            // "/var/state/mixer-settings".
            EXPECT_EQ(folder.value(), c.base + "/mixer-settings");
        } else {
            ASSERT_FALSE(base.ok()) << base.value();
            EXPECT_EQ(base.error().message(), c.base);
            ASSERT_FALSE(folder.ok());
            // stateFolder fails with exactly the fault stateBase gave.
            EXPECT_EQ(folder.error(), base.error());
        }
    }
}

// Each row plants something in the state folder, then the backups folder is asked for.
struct Planted {
    const char* what;
    // Returns false when this run cannot plant the row, which ends expectRefused early.
    std::function<bool(const std::string& state, const std::string& elsewhere)> plant;
    // Joined to path("base/") in the expected fault, as in "mixer-settings/backups".
    const char* refused;  // the folder refused, below the base
    std::string why;
};

// A state folder under a base of the test's own; `Other` is a user id that is not the test's.
class StateFolderOnDisk : public TempFolderTest {
protected:
    // The base stands as XDG_STATE_HOME; the absolute HOME beside it goes unused.
    StateEnvironment environment() const { return {path("base"), "/nonexistent"}; }
    std::string state() const { return path("base/mixer-settings"); }
    static constexpr uid_t Other = 65534;

    // Whether `file` could be given to another user: only root can, and not everywhere.
    static bool giveAway(const std::string& file) {
        // lchown acts on a link itself rather than its target; outside root it fails and the
        // result is false.
        return ::geteuid() == 0 && ::lchown(file.c_str(), Other, Other) == 0;
    }

    // Each row refused with a fault naming the folder, and nothing made anywhere; false when
    // a row could not be planted here.
    bool expectRefused(const std::vector<Planted>& rows) {
        for (const Planted& row : rows) {
            // Every row starts from an empty base and an empty elsewhere, whatever the previous
            // row left.
            std::system(("rm -rf '" + path("base") + "' '" + path("elsewhere") + "'").c_str());
            EXPECT_EQ(::mkdir(path("base").c_str(), 0700), 0);
            EXPECT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
            // Stops at the first row that cannot be planted, so the caller can skip the whole
            // test.
            if (!row.plant(state(), path("elsewhere"))) return false;
            // Everything under the test folder before the call, to prove the refusal created
            // nothing.
            const std::set<std::string> before = tree(folder_);
            const Result<Folder> backups = openStateSubfolder(environment(), BackupsFolder);
            EXPECT_FALSE(backups.ok()) << row.what;
            // Calling error() on a success would not hold, so such a row stops at the failed
            // expectation.
            if (backups.ok()) continue;
            EXPECT_EQ(backups.error().message(),
                      "refusing the folder " + path("base/") + row.refused + ": " + row.why)
                << row.what;
            EXPECT_EQ(tree(folder_), before) << row.what;
            // Elsewhere stays empty, so nothing was written through a planted link.
            EXPECT_TRUE(tree(path("elsewhere")).empty()) << row.what;
        }
        return true;
    }
};

// The expected reason for a folder with the wrong owner or mode; `mode` is given as four octal
// digits, as the fault prints it.
std::string wrongOwnerOrMode(uid_t owner, const char* mode) {
    return "it belongs to " + ownerText(owner) + " with mode " + mode +
           "; the program's own folders must belong to " + ownerText(::geteuid()) +
           " and be closed to group and others";
}

TEST_F(StateFolderOnDisk, AFolderThatIsALinkOrOpenToOthersIsRefusedAndNothingMade) {
    const auto made = [](const std::string& folder, mode_t mode) {
        // chmod after mkdir sets the exact mode, because mkdir's mode is narrowed by the umask, so
        // 0777 would not survive it.
        return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), mode) == 0;
    };
    const std::string link = "it is a symbolic link (to " + path("elsewhere") +
                             "), and the program's own folders are never reached through one";
    const std::vector<Planted> rows = {
        {"mixer-settings -> elsewhere",
         [](const std::string& state, const std::string& elsewhere) {
             // The state folder itself is the link.
             return ::symlink(elsewhere.c_str(), state.c_str()) == 0;
         },
         "mixer-settings", link},
        {"backups -> elsewhere",
         [&](const std::string& state, const std::string& elsewhere) {
             // A proper state folder, with only backups a link.
             return made(state, 0700) &&
                    ::symlink(elsewhere.c_str(), (state + "/backups").c_str()) == 0;
         },
         "mixer-settings/backups", link},
        {"mixer-settings open to all",
         [&](const std::string& state, const std::string&) { return made(state, 0777); },
         "mixer-settings", wrongOwnerOrMode(::geteuid(), "0777")},
        {"backups open to all",
         [&](const std::string& state, const std::string&) {
             return made(state, 0700) && made(state + "/backups", 0777);
         },
         "mixer-settings/backups", wrongOwnerOrMode(::geteuid(), "0777")},
        {"backups readable by the group",
         [&](const std::string& state, const std::string&) {
             // Group read alone is enough to refuse the folder: it must be closed to group and
             // others.
             return made(state, 0700) && made(state + "/backups", 0750);
         },
         "mixer-settings/backups", wrongOwnerOrMode(::geteuid(), "0750")},
        {"mixer-settings a file",
         [](const std::string& state, const std::string&) {
             put(state, "x");
             return true;
         },
         "mixer-settings", "it is not a folder"},
    };
    // Every row can be planted without root, so expectRefused must reach its end.
    EXPECT_TRUE(expectRefused(rows));
}

TEST_F(StateFolderOnDisk, AFolderOfAnotherUserIsRefused) {
    const auto madeBy = [](const std::string& folder, mode_t mode) {
        // Fails outside root because giveAway does, and the test is then skipped.
        return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), mode) == 0 &&
               giveAway(folder);
    };
    const std::vector<Planted> rows = {
        {"mixer-settings another user's",
         [&](const std::string& state, const std::string&) { return madeBy(state, 0700); },
         "mixer-settings", wrongOwnerOrMode(Other, "0700")},
        // Made beforehand in a shared folder, open to all, to catch every backup written.
        {"backups another user's, open to all",
         [&](const std::string& state, const std::string&) {
             // Only the backups folder is foreign; the state folder above it is the user's own.
             return ::mkdir(state.c_str(), 0700) == 0 && madeBy(state + "/backups", 0777);
         },
         "mixer-settings/backups", wrongOwnerOrMode(Other, "0777")},
    };
    if (!expectRefused(rows)) GTEST_SKIP() << "only root can give a folder to another user";
}

TEST_F(StateFolderOnDisk, FoldersAreMadeInAnyBaseTheUserCanWriteAndUsedAgain) {
    // The base and the folders above it made as needed; a shared base is as good as any.
    const StateEnvironment deep{path("shared/deep/base"), std::nullopt};
    ASSERT_EQ(::mkdir(path("shared").c_str(), 0700), 0);
    // World-writable with the sticky bit, as a shared folder is.
    ASSERT_EQ(::chmod(path("shared").c_str(), 01777), 0);
    // The result is ignored: as root the shared folder becomes another user's, otherwise it stays
    // the test's, and both must work.
    giveAway(path("shared"));
    // The second run finds the folders already there and reopens them.
    for (int run = 0; run < 2; ++run) {
        Result<Folder> backups = openStateSubfolder(deep, BackupsFolder);
        ASSERT_TRUE(backups.ok()) << backups.error().message();
        EXPECT_EQ(backups.value().path(), path("shared/deep/base/mixer-settings/backups"));
        ASSERT_TRUE(writeNewFileIn(backups.value(), "r.settings", "r\n").ok());
    }
    EXPECT_EQ(names(path("shared/deep/base/mixer-settings/backups")),
              (std::set<std::string>{"r.settings", "r-2.settings"}));
    // The shared folder is left out because the test set its mode; every folder made must be 0700,
    // with `& 07777` dropping the file-type bits.
    for (const char* folder : {"shared/deep", "shared/deep/base", "shared/deep/base/mixer-settings",
                               "shared/deep/base/mixer-settings/backups"})
        EXPECT_EQ(modeOf(path(folder)) & 07777, 0700u) << folder;
}

TEST_F(StateFolderOnDisk, AHomeThatIsEmptyOrRelativeMakesNothingInTheCurrentFolder) {
    // getcwd with a null buffer allocates; the memory is freed below.
    char* const current = ::getcwd(nullptr, 0);
    // From the test folder, anything made relative to the current folder would show up in
    // names(folder_).
    ASSERT_EQ(::chdir(folder_.c_str()), 0);
    // "./x" counts as relative too, and no XDG_STATE_HOME is given to fall back on.
    for (const char* home : {"", "home", ".", "./x"}) {
        const Result<Folder> unsent = openStateSubfolder({std::nullopt, home}, UnsentFolder);
        EXPECT_FALSE(unsent.ok()) << home;
    }
    EXPECT_EQ(::chdir(current), 0);
    std::free(current);
    EXPECT_TRUE(names(folder_).empty());
}

TEST_F(StateFolderOnDisk, ARecordOthersCouldHaveChangedIsWarnedOf) {
    // Both subfolders exist with proper modes before any record is planted.
    for (const std::string_view name : {BackupsFolder, UnsentFolder})
        ASSERT_TRUE(openStateSubfolder(environment(), name).ok());
    ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
    const std::string backups = state() + "/backups/";
    put(backups + "own.settings", "x", 0600);
    put(backups + "open.settings", "x", 0666);
    // Group write alone is warned of.
    put(state() + "/unsent/group.settings", "x", 0620);
    // Outside the state folder an open mode brings no warning.
    put(path("elsewhere/open.settings"), "x", 0666);
    // The relative target resolves from elsewhere to backups/open.settings, so the warning names
    // the link but reports the target's folder, owner and mode.
    ASSERT_EQ(::symlink(("../base/mixer-settings/backups/open.settings"),
                        path("elsewhere/link.settings").c_str()),
              0);
    const std::string risk = ": another user may have put it there or changed it";
    const std::string me = ownerText(::geteuid());
    struct Case {
        std::string file;
        std::string warning;  // empty: none
    };
    const Case cases[] = {
        {backups + "own.settings", ""},
        {backups + "open.settings", backups + "open.settings lies in the program's backups " +
                                        "folder but belongs to " + me + " with mode 0666" + risk},
        {state() + "/unsent/group.settings",
         state() + "/unsent/group.settings lies in the program's unsent folder but belongs to " +
             me + " with mode 0620" + risk},
        {path("elsewhere/open.settings"), ""},
        {path("elsewhere/link.settings"),
         path("elsewhere/link.settings") + " lies in the program's backups folder but belongs to " +
             me + " with mode 0666" + risk},
        {backups + "missing.settings", ""},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> warning = recordFileWarning(c.file, environment());
        EXPECT_EQ(warning.value_or(""), c.warning) << c.file;
    }
    if (giveAway(backups + "own.settings")) {
        EXPECT_EQ(recordFileWarning(backups + "own.settings", environment()).value_or(""),
                  backups + "own.settings lies in the program's backups folder but belongs to " +
                      ownerText(Other) + " with mode 0600" + risk);
        // Gives the file back, so the folder check that follows sees the user's own 0600 file.
        ASSERT_EQ(::lchown((backups + "own.settings").c_str(), ::geteuid(), ::getegid()), 0);
    }
    // The file is the user's own, but the folder it lies in lets others replace it.
    ASSERT_EQ(::chmod(backups.c_str(), 0777), 0);
    // Now the folder is reported with "which belongs to", though the file itself passes.
    EXPECT_EQ(recordFileWarning(backups + "own.settings", environment()).value_or(""),
              backups + "own.settings lies in the program's backups folder, which belongs to " +
                  me + " with mode 0777" + risk);
}

TEST(StateFolder, NamesARecordByTimeLinkAndUnitInCharactersSafeForAnyFileSystem) {
    // The name begins with the UTC time as year, month, day, 'T', hours, minutes, seconds and 'Z',
    // each field zero-padded.
    const std::chrono::sys_seconds at = sys_days{2026y / 12 / 7} + 9h + 3min + 5s;
    struct Case {
        std::string link;
        int unit;
        std::string name;
    };
    // Letters, digits, '-' and '.' are kept; any other character becomes '_'. A two-byte character
    // gives a single '_', as the usb row shows.
    const Case cases[] = {
        {"tcp-10.0.0.5-502", 1, "20261207T090305Z-tcp-10.0.0.5-502-unit1.settings"},
        {"tcp-::1-1502", 247, "20261207T090305Z-tcp-__1-1502-unit247.settings"},
        {"tcp-mixer 2/hall-502", 3, "20261207T090305Z-tcp-mixer_2_hall-502-unit3.settings"},
        {"ttyUSB0", 3, "20261207T090305Z-ttyUSB0-unit3.settings"},
        {"usb-Ma\xc3\xaft\xc3\xa9_1-if00", 3, "20261207T090305Z-usb-Ma_t__1-if00-unit3.settings"},
        {"ttyS0", 1, "20261207T090305Z-ttyS0-unit1.settings"},
    };
    for (const Case& c : cases) EXPECT_EQ(recordFileName(at, c.link, c.unit), c.name);
    // A month below ten keeps its leading zero.
    EXPECT_EQ(recordFileName(sys_days{1999y / 1 / 31} + 23h + 59min + 59s, "x", 1),
              "19990131T235959Z-x-unit1.settings");
}

// Only the file name counts; one ".settings" suffix is dropped, then ".settings" is added again.
TEST(StateFolder, NamesTheRecordOfAnEditAfterTheFileEdited) {
    const std::chrono::sys_seconds at = sys_days{2026y / 12 / 7} + 9h + 3min + 5s;
    const struct {
        std::string path;
        std::string name;
    } cases[] = {
        {"e.settings", "20261207T090305Z-edit-e.settings"},
        {"/plant/line b/e.settings", "20261207T090305Z-edit-e.settings"},
        {"notes.txt", "20261207T090305Z-edit-notes.txt.settings"},
        {"files/.settings", "20261207T090305Z-edit-.settings.settings"},
        {"nodir/\x1b]0;T\x07.settings", "20261207T090305Z-edit-__0_T_.settings"},
    };
    for (const auto& c : cases) EXPECT_EQ(editRecordFileName(at, c.path), c.name) << c.path;
}

}  // namespace
}  // namespace mixer::store
