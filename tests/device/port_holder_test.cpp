// The holders of a port as a /proc tree lists them: a fake tree of the test's own for the
// shapes the system gives, and this process holding a file open in the real one.
#include "device/port_holder.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mixer::device {
namespace {

class PortHolders : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "mixer-proc-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = std::filesystem::canonical(pattern).string();
        std::filesystem::create_directories(root_ + "/dev/serial/by-id");
        std::ofstream(port()).put('\n');
        std::filesystem::create_symlink(port(), root_ + "/dev/serial/by-id/usb-FTDI-port0");
        std::ofstream(root_ + "/dev/ttyOther").put('\n');
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string port() const { return root_ + "/dev/ttyFAKE0"; }
    std::string proc() const { return root_ + "/proc"; }

    // A process of the fake tree with descriptors linked to `targets`, and its comm when given.
    void process(const std::string& pid, const std::vector<std::string>& targets,
                 const char* comm = nullptr) {
        const std::string folder = proc() + "/" + pid;
        std::filesystem::create_directories(folder + "/fd");
        int fd = 0;
        for (const std::string& target : targets)
            std::filesystem::create_symlink(target, folder + "/fd/" + std::to_string(fd++));
        if (comm) std::ofstream(folder + "/comm") << comm << "\n";
    }

    std::string root_;
};

TEST_F(PortHolders, AreTheProcessesWithADescriptorOnThePortsRealPath) {
    process("1234", {"/dev/null", port(), port()}, "minicom");
    process("99", {root_ + "/dev/ttyOther", "socket:[4711]"}, "cat");
    process("1240", {port()}, "evil\x1b]0;x\x07");
    process("77", {port()});  // no comm to read
    process("self", {port()}, "not a process");
    std::filesystem::create_directories(proc() + "/sys");
    std::filesystem::create_directories(proc() + "/3000");  // no fd folder we may read

    const std::vector<PortHolder> expected{
        {77, ""}, {1234, "minicom"}, {1240, "evil\\x1B]0;x\\x07"}};
    EXPECT_EQ(portHolders(port(), proc()), expected);
    // The port named by a link to it is the same port.
    EXPECT_EQ(portHolders(root_ + "/dev/serial/by-id/usb-FTDI-port0", proc()), expected);
    EXPECT_EQ(portHolders(root_ + "/dev/ttyMissing", proc()), std::vector<PortHolder>{});
}

// Of several holders, the one that holds the lock on it is the one that keeps it taken.
TEST_F(PortHolders, AreNarrowedToTheLocksHolderWhenTheSystemNamesOne) {
    process("1234", {port()}, "minicom");
    process("1240", {port()}, "picocom");
    process("1250", {port()}, "waiting");
    struct stat status {};
    ASSERT_EQ(::stat(port().c_str(), &status), 0);
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(status.st_dev),
                  ::minor(status.st_dev), static_cast<unsigned long long>(status.st_ino));
    std::ofstream(proc() + "/locks") << "1: POSIX  ADVISORY  WRITE 1234 00:00:1 0 EOF\n"
                                     << "2: FLOCK  ADVISORY  WRITE 1240 " << file << " 0 EOF\n"
                                     << "2: -> FLOCK  ADVISORY  WRITE 1250 " << file << " 0 EOF\n";
    EXPECT_EQ(portHolders(port(), proc()), (std::vector<PortHolder>{{1240, "picocom"}}));
}

TEST_F(PortHolders, NameWhoHoldsThePortWhereTheSystemSays) {
    const std::string none = proc() + "-none";
    EXPECT_EQ(portInUseText(port(), none), port() + " is in use by another program");
    process("1234", {port()}, "minicom");
    EXPECT_EQ(portInUseText(port(), proc()), port() + " is in use by PID 1234 (minicom)");
    process("1240", {port()});
    EXPECT_EQ(portInUseText(port(), proc()), port() + " is in use by PIDs 1234 (minicom), 1240");
}

TEST_F(PortHolders, ThisProcessIsFoundInTheRealProc) {
    const int fd = ::open(port().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    const std::vector<PortHolder> holders = portHolders(port());
    ::close(fd);
    EXPECT_EQ(holders, (std::vector<PortHolder>{{static_cast<int>(::getpid()), comm}}));
    EXPECT_EQ(portHolders(port()), std::vector<PortHolder>{});
}

}  // namespace
}  // namespace mixer::device
