// Folders: those made are the user's own (0700) whatever the umask; a folder the user chose is
// used as found; a name that would leave the parent is no folder of the program's own.
#include "store/folder.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "store/atomic_file.hpp"
#include "store/temp_folder.hpp"

namespace mixer::store {
namespace {

class FolderTest : public TempFolderTest {};

TEST_F(FolderTest, FoldersAreMadePrivateAndThoseThatExistLeftAlone) {
    ASSERT_EQ(::mkdir(path("open").c_str(), 0755), 0);
    ASSERT_TRUE(createFolders(path("open/a/b")).empty());
    EXPECT_EQ(modeOf(path("open")) & 07777, 0755u);
    EXPECT_EQ(modeOf(path("open/a")) & 07777, 0700u);
    EXPECT_EQ(modeOf(path("open/a/b")) & 07777, 0700u);
    EXPECT_TRUE(createFolders(path("open/a/b/")).empty());  // all there already

    put(path("file"), "x");
    EXPECT_EQ(
        createFolders(path("file/sub")).message(),
        "cannot create the folder " + path("file/sub") + ": " + path("file") + " is not a folder");
}

TEST_F(FolderTest, AChosenFolderIsUsedAsFoundAndAFolderOfTheProgramsOwnIsMade0700) {
    // A team's shared folder, group-writable: the user's choice, used as it is.
    ASSERT_EQ(::mkdir(path("team").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path("team").c_str(), 02775), 0);
    Result<Folder> team = openFolder(path("team"));
    ASSERT_TRUE(team.ok()) << team.error().message();
    ASSERT_TRUE(writeNewFileIn(team.value(), "r.settings", "r\n").ok());
    EXPECT_EQ(modeOf(path("team")) & 07777, 02775u);

    for (const mode_t mask : {mode_t{0}, mode_t{0022}, mode_t{0277}}) {
        const std::string name = "own" + std::to_string(mask);
        const mode_t before = ::umask(mask);
        const Result<Folder> own = openPrivateFolder(team.value(), name);
        ::umask(before);
        ASSERT_TRUE(own.ok()) << own.error().message();
        EXPECT_EQ(own.value().path(), path("team/") + name);
        EXPECT_EQ(modeOf(path("team/") + name) & 07777, 0700u) << "umask " << mask;
    }

    for (const char* name : {"", ".", "..", "a/b"}) {
        const Result<Folder> outside = openPrivateFolder(team.value(), name);
        ASSERT_FALSE(outside.ok()) << name;
        EXPECT_EQ(outside.error().message(), "refusing the folder " + path("team/") + name +
                                                 ": it is no name of a folder of its own");
    }
}

}  // namespace
}  // namespace mixer::store
