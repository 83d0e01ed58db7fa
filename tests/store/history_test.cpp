// The history file: the chain from line to line, a break at any line found, a last line cut short
// (by hand and by a full disk) kept and stepped over, appends from threads and processes at once
// never interleaved, files that are refused, and the records read back through a filter.
#include "store/history.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "store/sha256.hpp"

namespace mixer::store {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

// Records default to this midnight, and the filter test counts hours from it.
const std::chrono::sys_seconds Day = sys_days{2026y / 12 / 17};
// The value that the Sha256 test checks sha256Hex("") against. A first record's prev and the
// lastHash of an empty history must both equal it.
const std::string NoBytesHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Tests vary unit and reason to tell records apart. The concurrency tests use unit as the writer
// and reason as that writer's counter.
HistoryRecord record(int unit, std::string reason, std::string link = "tcp:127.0.0.1:1502",
                     std::chrono::sys_seconds time = Day) {
    HistoryRecord made;
    made.time = time;
    made.user = "ann";
    made.uid = 1000;
    made.host = "plant-pc";
    made.version = "0.4.1";
    made.link = std::move(link);
    made.unit = unit;
    made.map = "0x4D58";
    made.mapVersion = 1;
    made.outcome = WriteOutcome::Written;
    made.changes = {{"Measure time, s", "3.5", "4.5", "4.5"}};
    made.reason = std::move(reason);
    return made;
}

// getline strips each newline and yields no empty last entry for a trailing newline, while an
// unterminated last line is still returned. Hashes over these lines therefore never include the
// newline.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fresh folder, open as the program holds the state folder, removed afterwards.
class History : public ::testing::Test {
protected:
    // mkdtemp gives each test its own folder. The folder is held open as a directory descriptor
    // because HistoryFile::open and readHistory take a name relative to that descriptor.
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "mixer-history-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        ::close(fd_);
        EXPECT_EQ(std::system(("rm -rf '" + folder_ + "'").c_str()), 0);
    }

    std::string path() const { return folder_ + "/history"; }

    // "HIST" is the label that the history's error messages show, as in "cannot write the history
    // HIST: ...".
    HistoryFile open() const {
        Result<HistoryFile> file = HistoryFile::open(fd_, "history", "HIST");
        EXPECT_TRUE(file.ok()) << file.error().message();
        return std::move(file).value();
    }

    // Appends units from, from+1, ... through a single open, each with reason "r" followed by its
    // unit.
    void append(int records, int from = 1) const {
        HistoryFile file = open();
        for (int unit = from; unit < from + records; ++unit) {
            const Error error = file.append(record(unit, "r" + std::to_string(unit)));
            ASSERT_TRUE(error.empty()) << error.message();
        }
    }

    // Records a failure and returns an empty text when the history cannot be read, so later checks
    // still run.
    std::string content() const {
        const Result<std::string> bytes = readHistory(fd_, "history", "HIST");
        EXPECT_TRUE(bytes.ok()) << bytes.error().message();
        return bytes.ok() ? bytes.value() : "";
    }

    // Writes through the plain path and bypasses HistoryFile, so tests can plant edited, cut or
    // foreign text.
    void put(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }

    // Folds the verdict into one string, either "N records" or the error message, so each case
    // compares a single value.
    std::string verified() const {
        const Result<std::size_t> checked = verifyHistory(content());
        return checked.ok() ? std::to_string(checked.value()) + " records"
                            : checked.error().message();
    }

    std::string folder_;
    int fd_ = -1;
};

TEST(Sha256, GivesTheKnownDigests) {
    EXPECT_EQ(sha256Hex(""), NoBytesHash);
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(History, ChainsEachRecordToTheLineBeforeIt) {
    EXPECT_EQ(content(), "");
    EXPECT_EQ(verified(), "0 records");
    EXPECT_EQ(lastHash(content()), NoBytesHash);
    append(2);
    // A second open must find the last line's hash, so unit 3 links to unit 2 rather than starting
    // a new chain.
    append(1, 3);  // opened again: the chain goes on
    const std::string text = content();
    ASSERT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 3u);
    std::string prev = NoBytesHash;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Result<HistoryRecord> parsed = parseRecordLine(lines[i]);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        HistoryRecord expected = record(int(i) + 1, "r" + std::to_string(i + 1));
        expected.prev = prev;
        EXPECT_EQ(parsed.value(), expected);
        prev = sha256Hex(lines[i]);
    }
    EXPECT_EQ(lastHash(text), prev);
    EXPECT_EQ(verified(), "3 records");
    struct stat info;
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    // The history file is created with owner read and write only.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// For each of the four lines, the loop builds edits and the first line that verify must name for
// each.
TEST_F(History, VerifyNamesTheFirstLineThatBreaksTheChain) {
    append(4);
    const std::vector<std::string> lines = linesOf(content());
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts) text += part + "\n";
        return text;
    };
    struct Case {
        std::string what;
        std::vector<std::string> lines;
        std::string verdict;
    };
    std::vector<Case> cases;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        std::vector<std::string> edited = lines;
        const std::size_t unit = edited[i].find("\"unit\":");
        // Replaces 8 bytes, `"unit":` plus its single digit (the units here are 1 to 4), with unit
        // 9. The edited line still parses; only the next line's prev stops matching, so the last
        // line gives no case.
        edited[i].replace(unit, 8, "\"unit\":9");
        if (i + 1 < lines.size())
            cases.push_back(
                {"a value on line " + n, edited,
                 "line " + std::to_string(i + 2) + ": its prev does not match line " + n});
        edited = lines;
        const std::size_t prev = edited[i].find("\"prev\":\"") + 8;
        // Flips the first hex digit of prev between 0 and 1, so the value always changes.
        edited[i][prev] = edited[i][prev] == '0' ? '1' : '0';
        cases.push_back(
            {"the prev of line " + n, edited,
             i == 0 ? "line 1: its prev is not the SHA-256 of no bytes, as a first "
                      "record's must be"
                    : "line " + n + ": its prev does not match line " + std::to_string(i)});
        edited = lines;
        // Dropping a line leaves the following line pointing at a hash that is no longer there.
        // Dropping the last line leaves a valid shorter chain, so that gives no case.
        edited.erase(edited.begin() + std::ptrdiff_t(i));
        if (i + 1 < lines.size())
            cases.push_back(
                {"line " + n + " dropped", edited,
                 i == 0 ? "line 1: its prev is not the SHA-256 of no bytes, as a "
                          "first record's must be"
                        : "line " + n + ": its prev does not match line " + std::to_string(i)});
        edited = lines;
        // An empty line counts as a line of its own and is reported as not being JSON, at the
        // position where it was inserted.
        edited.insert(edited.begin() + std::ptrdiff_t(i), "");
        cases.push_back({"an empty line before line " + n, edited,
                         "line " + n + " is not a whole JSON record: it is no whole JSON text"});
    }
    cases.push_back({"two lines swapped",
                     {lines[0], lines[2], lines[1], lines[3]},
                     "line 2: its prev does not match line 1"});
    for (const Case& c : cases) {
        put(joined(c.lines));
        EXPECT_EQ(verified(), c.verdict) << c.what;
    }
    // The original text verifies again, so every verdict above came from its edit alone.
    put(joined(lines));
    EXPECT_EQ(verified(), "4 records");
}

TEST_F(History, ALastLineCutShortIsReportedAndTheNextRecordStartsOnANewLine) {
    append(3);
    const std::string whole = content();
    const std::vector<std::string> lines = linesOf(whole);
    const std::size_t lastStart = lines[0].size() + lines[1].size() + 2;
    struct Case {
        std::size_t kept;     // bytes of the last line left
        std::string verdict;  // after the next append
    };
    const Case cases[] = {
        {1, "line 3 is not a whole JSON record: it is no whole JSON text"},
        {lines[2].size() / 2, "line 3 is not a whole JSON record: it is no whole JSON text"},
        {lines[2].size(), "4 records"},  // only the newline lost: the record is whole
    };
    for (const Case& c : cases) {
        const std::string cut = whole.substr(0, lastStart + c.kept);
        put(cut);
        EXPECT_EQ(verified(), "line 3 is cut short: the history ends inside it");
        // An unterminated last line is listed as unreadable even when its bytes form a whole
        // record; the two lines before it are still listed.
        const HistoryListing listing = listHistory(content());
        ASSERT_EQ(listing.records.size(), 2u);
        EXPECT_EQ(listing.unreadable, std::vector<std::size_t>{3});

        // The append must first end the cut line with a newline. The new record's prev is the hash
        // of the cut bytes as they were stored, so the chain links across the cut.
        ASSERT_TRUE(open().append(record(4, "after the cut")).empty());
        const std::string after = content();
        ASSERT_EQ(after.substr(0, cut.size() + 1), cut + "\n");
        const std::vector<std::string> now = linesOf(after);
        ASSERT_EQ(now.size(), 4u);
        const Result<HistoryRecord> next = parseRecordLine(now[3]);
        ASSERT_TRUE(next.ok()) << next.error().message();
        EXPECT_EQ(next.value().prev, sha256Hex(cut.substr(lastStart)));
        EXPECT_EQ(verified(), c.verdict);
    }
}

// Runs in a child because the file size limit and the ignored signal hold for the whole process.
// With the limit at the current size plus 20, the first append writes 20 bytes and reports it, and
// the second gets "File too large".
TEST_F(History, AFullDiskIsAFaultAndTheNextRecordStartsOnANewLine) {
    append(2);
    const std::string before = content();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file may grow by a few bytes only, as on a disk that fills during the write.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{before.size() + 20, before.size() + 20};
        HistoryFile file = open();
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        const Error cut = file.append(record(3, "cut"));
        const Error refused = file.append(record(4, "refused"));
        const bool ok = cut.message().rfind(
                            "cannot write the history HIST: only 20 of the record's ", 0) == 0 &&
                        refused.message() == "cannot write the history HIST: File too large";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string cut = content();
    // The bytes written before the limit are untouched; only the 20-byte fragment follows them.
    EXPECT_EQ(cut.substr(0, before.size()), before);
    EXPECT_EQ(verified(), "line 3 is cut short: the history ends inside it");

    ASSERT_TRUE(open().append(record(5, "disk freed")).empty());
    EXPECT_EQ(content().substr(0, cut.size() + 1), cut + "\n");
    EXPECT_EQ(linesOf(content()).size(), 4u);
    EXPECT_EQ(verified(), "line 3 is not a whole JSON record: it is no whole JSON text");
}

// Every record whole, in each writer's order, and the chain unbroken.
void expectWholeChain(std::string_view text, int writers, int each) {
    const Result<std::size_t> checked = verifyHistory(text);
    ASSERT_TRUE(checked.ok()) << checked.error().message();
    EXPECT_EQ(checked.value(), std::size_t(writers * each));
    std::map<int, int> next;
    for (const StoredRecord& stored : listHistory(text).records) {
        const int writer = stored.record.unit;
        EXPECT_EQ(stored.record.reason, std::to_string(next[writer]++));
    }
    for (int writer = 0; writer < writers; ++writer) EXPECT_EQ(next[writer], each);
}

// Runs once with one HistoryFile shared by all threads and once with an open per thread. Unlinking
// first makes each round start from an empty history.
TEST_F(History, EightJobsAppendingAtOnceNeverInterleave) {
    constexpr int Jobs = 8, Each = 20;
    for (const bool shared : {true, false}) {
        ::unlink(path().c_str());
        HistoryFile one = open();
        std::vector<std::thread> jobs;
        for (int job = 0; job < Jobs; ++job) {
            jobs.emplace_back([&, job] {
                std::optional<HistoryFile> own;
                if (!shared) own = open();
                HistoryFile& file = shared ? one : *own;
                for (int i = 0; i < Each; ++i)
                    EXPECT_TRUE(file.append(record(job, std::to_string(i))).empty());
            });
        }
        for (std::thread& job : jobs) job.join();
        // Labels failures in the check below with the round they came from.
        SCOPED_TRACE(shared ? "one open shared" : "an open each");
        expectWholeChain(content(), Jobs, Each);
    }
}

// Appends from two forked processes, each with its own open, must also keep whole lines and one
// unbroken chain.
TEST_F(History, TwoProgramsAppendingAtOnceNeverInterleave) {
    constexpr int Programs = 2, Each = 40;
    std::vector<pid_t> children;
    for (int program = 0; program < Programs; ++program) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HistoryFile file = open();
            for (int i = 0; i < Each; ++i)
                if (!file.append(record(program, std::to_string(i))).empty()) ::_exit(1);
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    expectWholeChain(content(), Programs, Each);
}

// Each case plants something at the history's name. The open must fail with the exact reason and
// leave any existing content and any link target as they were.
TEST_F(History, OneThatCannotBeKeptIsRefusedBeforeAnythingIsWritten) {
    const std::string other = folder_ + "/other";
    struct Case {
        std::string what;
        std::function<bool()> make;
        std::string reason;
        bool asRootOnly = false;
    };
    // Plants a one-line "kept" file with the given mode.
    const auto file = [&](mode_t mode) {
        put("kept\n");
        return ::chmod(path().c_str(), mode) == 0;
    };
    const Case cases[] = {
        {"a read-only file", [&] { return file(0400); }, "it is read-only"},
        {"a folder in its place", [&] { return ::mkdir(path().c_str(), 0700) == 0; },
         "a folder is in its place"},
        {"a link to a file",
         [&] {
             std::ofstream(other) << "kept\n";
             return ::symlink("other", path().c_str()) == 0;
         },
         "it is a symbolic link, which is not followed"},
        {"a link to nothing", [&] { return ::symlink("other", path().c_str()) == 0; },
         "it is a symbolic link, which is not followed"},
        {"a pipe", [&] { return ::mkfifo(path().c_str(), 0600) == 0; }, "it is no regular file"},
        {"a file others may write to", [&] { return file(0622); },
         "others may write to it (mode 0622)"},
        {"a file of another user",
         [&] { return file(0600) && ::chown(path().c_str(), 65534, 65534) == 0; },
         "it belongs to another user (uid 65534)", true},
    };
    for (const Case& c : cases) {
        // Giving a file to another uid needs root, so that case is skipped for other users.
        if (c.asRootOnly && ::geteuid() != 0) continue;
        // Clears both the history's name and the link target, so no case sees what an earlier case
        // left.
        ASSERT_EQ(std::system(("rm -rf '" + path() + "' '" + other + "'").c_str()), 0);
        ASSERT_TRUE(c.make()) << c.what;
        const Result<HistoryFile> file = HistoryFile::open(fd_, "history", "HIST");
        ASSERT_FALSE(file.ok()) << c.what;
        EXPECT_EQ(file.error().message(), "cannot write the history HIST: " + c.reason) << c.what;
        struct stat info;
        // Wherever a regular file remains, its first line must still read "kept", showing nothing
        // was written.
        if (::stat(path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            std::ifstream in(path());
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "kept") << c.what;
        }
        // The target exists only in the link-to-a-file case, where it must survive. In the
        // dangling-link case, the open must not create it by following the link.
        EXPECT_EQ(::access(other.c_str(), F_OK) == 0, c.what == "a link to a file") << c.what;
    }
    ::unlink(path().c_str());
    // Reading the history refuses a symbolic link too, not only opening it for writing.
    ASSERT_EQ(::symlink("other", path().c_str()), 0);
    const Result<std::string> read = readHistory(fd_, "history", "HIST");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(),
              "cannot read the history HIST: it is a symbolic link, which is not followed");
}

// Four records, one hour apart, with the units and links below.
TEST_F(History, ListsTheRecordsAFilterLetsThrough) {
    {
        HistoryFile file = open();
        const std::pair<int, const char*> writes[] = {{1, "tcp:127.0.0.1:1502"},
                                                      {2, "tcp:127.0.0.1:1502"},
                                                      {1, "/dev/ttyUSB0"},
                                                      {3, "tcp:127.0.0.1:1502"}};
        for (std::size_t i = 0; i < std::size(writes); ++i) {
            // An hour per record lets the time field of the filter split the list.
            ASSERT_TRUE(file.append(record(writes[i].first, "", writes[i].second,
                                           Day + std::chrono::hours(i)))
                            .empty());
        }
    }
    struct Case {
        HistoryFilter filter;
        std::vector<std::size_t> lines;
    };
    // The filter fields are link, units and a start time. The link must match in full (a prefix
    // matches nothing), a record matches the units if it has any one of them, the start time
    // includes its own hour, and set fields combine.
    const Case cases[] = {
        {{}, {1, 2, 3, 4}},
        {{"tcp:127.0.0.1:1502", {}, std::nullopt}, {1, 2, 4}},
        {{std::nullopt, {1}, std::nullopt}, {1, 3}},
        {{std::nullopt, {3, 2}, std::nullopt}, {2, 4}},
        {{"tcp:127.0.0.1:1502", {1, 3}, std::nullopt}, {1, 4}},
        {{std::nullopt, {}, Day + 2h}, {3, 4}},
        {{"/dev/ttyUSB0", {}, Day + 3h}, {}},
        {{"tcp:127.0.0.1:15", {}, std::nullopt}, {}},
    };
    const std::string text = content();
    const std::vector<std::string> lines = linesOf(text);
    for (const Case& c : cases) {
        const HistoryListing listing = listHistory(text, c.filter);
        std::vector<std::size_t> found;
        for (const StoredRecord& stored : listing.records) {
            found.push_back(stored.line);
            // stored.line counts from 1, and stored.text is that line exactly as it is stored.
            EXPECT_EQ(stored.text, lines[stored.line - 1]);
        }
        EXPECT_EQ(found, c.lines);
        EXPECT_TRUE(listing.unreadable.empty());
    }
}

}  // namespace
}  // namespace mixer::store
