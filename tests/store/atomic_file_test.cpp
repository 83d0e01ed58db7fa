// Atomic saves: a save that fails anywhere leaves the old file byte for byte and no temporary
// file; modes kept, links followed, pipes written in place (or refused at once when no program
// reads them); numbered new files never replace one; files made through an open folder land in
// it whatever takes its path.
#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "store/temp_folder.hpp"

namespace mixer::store {
namespace {

// The tests use the scratch folder and the helpers path, put, content, modeOf, names and folder_
// that TempFolderTest gives, so each case works on files under folder_.
class AtomicFile : public TempFolderTest {};

// A call that fails with `error`, after letting `passes` calls through.
FileCalls failing(const std::string& which, int error, int passes = 0) {
    FileCalls calls;
    // The count sits behind a shared_ptr so every copy of `fails`, including the one moved into
    // the FileCalls function, advances the same counter.
    auto count = std::make_shared<int>(0);
    const auto fails = [count, passes, error] {
        // Post-increment lets exactly `passes` calls through. With passes = 2, calls 0 and 1 see 0
        // < 2 and 1 < 2 and pass, and call 2 sets errno and fails. errno is set before returning
        // so the code under test reports that error.
        if ((*count)++ < passes) return false;
        errno = error;
        return true;
    };
    if (which == "write") {
        calls.write = [fails](int fd, const void* data, std::size_t size) -> ssize_t {
            // A short write first, so that a half-written temporary file exists when it fails.
            if (fails()) return -1;
            // Writing at most 3 bytes a call makes a 5000-byte save loop many times. With passes =
            // 2, two 3-byte pieces (6 bytes) are already in the temporary file when the third call
            // fails.
            return ::write(fd, data, size > 3 ? 3 : size);
        };
    } else if (which == "fsync") {
        calls.fsync = [fails](int fd) { return fails() ? -1 : ::fsync(fd); };
    } else if (which == "rename") {
        calls.renameAt = [fails](int fromFolder, const char* from, int toFolder, const char* to) {
            return fails() ? -1 : ::renameat(fromFolder, from, toFolder, to);
        };
    }
    return calls;
}

TEST_F(AtomicFile, ASaveThatFailsLeavesTheOldFileAsItWasAndNothingBehind) {
    struct Case {
        const char* what;
        FileCalls calls;
        const char* reason;
    };
    // Each case breaks a different step of the save. `reason` only has to appear somewhere in the
    // message, next to the "cannot write <path>: " prefix checked below.
    const Case cases[] = {
        {"no room at the first write", failing("write", ENOSPC), "No space left on device"},
        {"no room after a short write", failing("write", ENOSPC, 2), "No space left on device"},
        {"the flush of the file", failing("fsync", EIO), "flushing it to disk failed"},
        {"the rename", failing("rename", EXDEV), "putting the new file in place failed"},
    };
    const std::string old = "Measure time, s: 3.5\n";
    for (const Case& c : cases) {
        // The old file is put back with mode 0640 on each pass, so every case starts from the same
        // content and mode.
        put(path("a.settings"), old, 0640);
        const Error error =
            writeFileAtomically(path("a.settings"), std::string(5000, 'x'), c.calls);
        ASSERT_FALSE(error.empty()) << c.what;
        EXPECT_NE(error.message().find("cannot write " + path("a.settings") + ": "),
                  std::string::npos)
            << error.message();
        EXPECT_NE(error.message().find(c.reason), std::string::npos) << error.message();
        EXPECT_EQ(content(path("a.settings")), old) << c.what;
        EXPECT_EQ(modeOf(path("a.settings")) & 07777, 0640u) << c.what;
        // A listing of just a.settings shows the failed save removed whatever temporary file it
        // had made.
        EXPECT_EQ(names(folder_), std::set<std::string>{"a.settings"}) << c.what;
    }
}

TEST_F(AtomicFile, AReadOnlyFolderLeavesTheOldFileAsItWas) {
    put(path("a.settings"), "old\n");
    // With mode 0555 the folder can be read and searched but no file can be created in it.
    ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
    // Root writes into any folder: the save then runs in a child without that privilege.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // When run as root, the child drops its effective uid to 65534 before saving. Exit 3 means
        // that failed, 1 that the save wrongly succeeded, 2 that the message differed, and 0 that
        // all was as expected, which is what the parent checks.
        if (::geteuid() == 0 && ::seteuid(65534) != 0) ::_exit(3);
        const Error error = writeFileAtomically(path("a.settings"), "new\n");
        const bool named = error.message() == "cannot write " + path("a.settings") +
                                                  ": cannot create a file in " + folder_ +
                                                  ": Permission denied";
        ::_exit(error.empty() ? 1 : named ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(content(path("a.settings")), "old\n");
    EXPECT_EQ(names(folder_), std::set<std::string>{"a.settings"});
}

TEST_F(AtomicFile, ReplacesAFileWholeKeepingItsModeOrMakesANewOne) {
    put(path("a.settings"), "old content, longer than the new\n", 0604);
    struct stat before {};
    ::stat(path("a.settings").c_str(), &before);
    ASSERT_TRUE(writeFileAtomically(path("a.settings"), "new\n").empty());
    struct stat after {};
    ::stat(path("a.settings").c_str(), &after);
    EXPECT_EQ(content(path("a.settings")), "new\n");
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    // The inode changes because the new file is renamed over the old one, so a reader holding the
    // old file never sees it half written.
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over it, not written in place

    // Under umask 0027 the new file comes out 0640, showing the umask applies to files made fresh.
    // The old mask is restored at once so it does not reach other tests.
    const mode_t mask = ::umask(0027);
    const Error made = writeFileAtomically(path("b.settings"), "b\n");
    ::umask(mask);
    ASSERT_TRUE(made.empty()) << made.message();
    EXPECT_EQ(content(path("b.settings")), "b\n");
    EXPECT_EQ(modeOf(path("b.settings")) & 07777, 0640u);
    EXPECT_EQ(names(folder_), (std::set<std::string>{"a.settings", "b.settings"}));
}

TEST_F(AtomicFile, ALinkIsFollowedAndStays) {
    ASSERT_EQ(::mkdir(path("real").c_str(), 0700), 0);
    put(path("real/a.settings"), "old\n", 0600);
    // The chain resolves chain → link → real/a.settings. The relative target is taken from the
    // link's own folder, not the working folder.
    ASSERT_EQ(::symlink("real/a.settings", path("link").c_str()), 0);      // relative
    ASSERT_EQ(::symlink(path("link").c_str(), path("chain").c_str()), 0);  // to a link
    ASSERT_TRUE(writeFileAtomically(path("chain"), "new\n").empty());
    // Both names staying links proves the new content went to the final target and no rename
    // replaced a link.
    EXPECT_TRUE(S_ISLNK(modeOf(path("chain"))));
    EXPECT_TRUE(S_ISLNK(modeOf(path("link"))));
    EXPECT_EQ(content(path("real/a.settings")), "new\n");
    EXPECT_EQ(modeOf(path("real/a.settings")) & 07777, 0600u);
    EXPECT_EQ(names(path("real")), std::set<std::string>{"a.settings"});

    // A link to a file not made yet: the file is made where the link points.
    ASSERT_EQ(::symlink("real/b.settings", path("dangling").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(path("dangling"), "b\n").empty());
    EXPECT_TRUE(S_ISLNK(modeOf(path("dangling"))));
    EXPECT_EQ(content(path("real/b.settings")), "b\n");

    // `loop` points at itself, so resolving it fails with the system's "Too many levels of
    // symbolic links" text.
    ASSERT_EQ(::symlink("loop", path("loop").c_str()), 0);
    EXPECT_EQ(writeFileAtomically(path("loop"), "x").message(),
              "cannot write " + path("loop") + ": Too many levels of symbolic links");
}

TEST_F(AtomicFile, APipeIsWrittenInPlaceAndAFolderRefused) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // Opening the read end with O_NONBLOCK succeeds without a writer, so a reader is already there
    // when the save opens the pipe for writing.
    const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(writeFileAtomically(path("pipe"), "through the pipe\n").empty());
    char buffer[64] = {};
    // 17 is the length of "through the pipe\n", so the whole text arrived in one piece through the
    // pipe.
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 17);
    EXPECT_STREQ(buffer, "through the pipe\n");
    ::close(reader);
    EXPECT_TRUE(S_ISFIFO(modeOf(path("pipe"))));
    EXPECT_EQ(names(folder_), std::set<std::string>{"pipe"});

    ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
    EXPECT_EQ(writeFileAtomically(path("sub"), "x").message(),
              "cannot write " + path("sub") + ": it is a folder");
}

TEST_F(AtomicFile, APipeThatNoProgramReadsIsAFaultAtOnce) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // `to-pipe` checks that a link to a pipe is refused in the same way as the pipe itself.
    ASSERT_EQ(::symlink("pipe", path("to-pipe").c_str()), 0);
    // In a child that a broken save cannot hold for good: an open that waits for a reader
    // never returns, and the alarm ends the child instead.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        for (const char* name : {"pipe", "to-pipe"}) {
            const Error error = writeFileAtomically(path(name), "x\n");
            if (error.message() !=
                "cannot write " + path(name) + ": it is a named pipe, and no program reads it")
                ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(S_ISFIFO(modeOf(path("pipe"))));
    EXPECT_EQ(names(folder_), (std::set<std::string>{"pipe", "to-pipe"}));
}

TEST_F(AtomicFile, FilesAreMadeInTheFolderOpenedWhateverTakesItsPathLater) {
    ASSERT_EQ(::mkdir(path("records").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
    Result<Folder> records = openFolder(path("records"));
    ASSERT_TRUE(records.ok()) << records.error().message();
    // The folder moved away and a link to another put in its place after it was opened.
    ASSERT_EQ(::rename(path("records").c_str(), path("moved").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", path("records").c_str()), 0);

    const Result<std::string> first = writeNewFileIn(records.value(), "r.settings", "one\n");
    // The second save under the same name takes r-2.settings rather than replacing r.settings.
    const Result<std::string> second = writeNewFileIn(records.value(), "r.settings", "two\n");
    ASSERT_TRUE(first.ok() && second.ok());
    // The returned path is built from the name the folder was opened by, so it reads records/…
    // even though the file lies in `moved`.
    EXPECT_EQ(second.value(), path("records/r-2.settings"));  // the path is for messages
    ASSERT_TRUE(replaceFileIn(records.value(), "history", "old\n").empty());
    ASSERT_TRUE(replaceFileIn(records.value(), "history", "new\n").empty());
    // A link of the name replaced is itself replaced, never followed.
    put(path("elsewhere/target"), "kept\n");
    // `linked` points out of the folder into elsewhere/target. After replaceFileIn it is a plain
    // file and the target keeps "kept\n".
    ASSERT_EQ(::symlink("../elsewhere/target", path("moved/linked").c_str()), 0);
    ASSERT_TRUE(replaceFileIn(records.value(), "linked", "in place\n").empty());

    EXPECT_EQ(names(path("elsewhere")), std::set<std::string>{"target"});
    EXPECT_EQ(content(path("elsewhere/target")), "kept\n");
    EXPECT_EQ(names(path("moved")),
              (std::set<std::string>{"r.settings", "r-2.settings", "history", "linked"}));
    EXPECT_EQ(content(path("moved/r-2.settings")), "two\n");
    EXPECT_EQ(content(path("moved/history")), "new\n");
    EXPECT_EQ(content(path("moved/linked")), "in place\n");
    // Files made through the opened folder come out with mode 0600.
    for (const char* name : {"r.settings", "history", "linked"})
        EXPECT_EQ(modeOf(path("moved/") + name) & 07777, 0600u) << name;
}

TEST_F(AtomicFile, ANewFileTakesTheNextFreeNumberAndNeverReplacesOne) {
    const std::string records = path("state/backups");
    struct Case {
        const char* what;
        FileCalls calls;
    };
    // Turning linkAt into an EPERM failure makes writeNewFile take the exclusive-creation way of
    // reserving names. Each case must end with the same three files.
    FileCalls noLinks;  // a file system without hard links: names reserved by exclusive creation
    noLinks.linkAt = [](int, const char*, int, const char*) {
        errno = EPERM;
        return -1;
    };
    const Case cases[] = {{"hard links", {}}, {"no hard links", noLinks}};
    for (const Case& c : cases) {
        // Removing `state` lets every case check that writeNewFile makes both missing folders,
        // each with mode 0700.
        std::system(("rm -rf '" + path("state") + "'").c_str());
        std::set<std::string> expected;
        for (const char* name : {"r.settings", "r-2.settings", "r-3.settings"}) {
            // The third argument is the content, given here as the expected file name. The three
            // saves must land in r.settings, r-2.settings and r-3.settings in that order.
            const Result<std::string> saved = writeNewFile(records, "r.settings", name, c.calls);
            ASSERT_TRUE(saved.ok()) << c.what << ": " << saved.error().message();
            EXPECT_EQ(saved.value(), records + "/" + name) << c.what;
            expected.insert(name);
        }
        EXPECT_EQ(names(records), expected) << c.what;
        for (const std::string& name : expected) EXPECT_EQ(content(records + "/" + name), name);
        EXPECT_EQ(modeOf(path("state")) & 07777, 0700u);
        EXPECT_EQ(modeOf(records) & 07777, 0700u);
    }
    // A save whose fsync fails leaves no fourth file, neither a numbered one nor a temporary one.
    const Result<std::string> failed =
        writeNewFile(records, "r.settings", "x", failing("fsync", EIO));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(names(records).size(), 3u);
}

TEST_F(AtomicFile, ReadsAWholeFileUpToALimit) {
    // 40000 bytes pass under the default limit. A limit of 39999, one byte short, turns the same
    // file into a "too long" error.
    put(path("a"), std::string(40000, 'a'));
    const Result<std::string> read = readFile(path("a"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), std::string(40000, 'a'));
    EXPECT_EQ(readFile(path("a"), 39999).error().message(),
              "cannot read " + path("a") +
                  ": it is longer than 39999 bytes, too long for a "
                  "settings file");
    EXPECT_EQ(readFile(path("none")).error().message(),
              "cannot read " + path("none") + ": No such file or directory");
}

}  // namespace
}  // namespace mixer::store
