// A fresh folder for each store test, removed with everything in it afterwards, and the small
// looks at files that the tests of saves and folders share.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace mixer::store {

// Each test gets its own folder under gtest's temp directory, removed by TearDown whatever the
// test left in it.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "mixer-store-XXXXXX";
        // mkdtemp replaces the six X's in place, so `pattern` then holds the folder it made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // chmod first, so rm can enter folders a test closed to their owner.
        std::system(
            ("chmod -R u+rwx '" + folder_ + "' 2>/dev/null; rm -rf '" + folder_ + "'").c_str());
    }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    static std::string content(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
        // The temporary stream is closed at the end of this statement, so chmod then sets the mode
        // exactly, whatever the umask.
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    }

    static std::set<std::string> names(const std::string& folder) {
        std::set<std::string> found;
        DIR* dir = ::opendir(folder.c_str());
        // A missing or unreadable folder reads as empty.
        if (dir == nullptr) return found;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") found.insert(name);
        }
        ::closedir(dir);
        return found;
    }

    // Every path below `folder`, folders and all, without following a link.
    static std::set<std::string> tree(const std::string& folder) {
        std::set<std::string> found;
        for (const std::string& name : names(folder)) {
            const std::string at = folder + "/" + name;
            found.insert(at);
            // modeOf uses lstat, so a link to a folder is listed but never descended.
            if (S_ISDIR(modeOf(at))) found.merge(tree(at));
        }
        return found;
    }

    static mode_t modeOf(const std::string& path) {
        // Zeroed, so a path that lstat cannot reach gives mode 0, which counts as no folder.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode;
    }

    std::string folder_;
};

}  // namespace mixer::store
