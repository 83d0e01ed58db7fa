// A held line's latency restore on the fatal path: registered once the port is open, put back
// once by the hook, no longer touched once the line is let go, and put back by a signal that
// ends the process at its default action.
#include "app/unit/held_line.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace mixer {
namespace {

// A port whose adapter's latency timer was lowered at open: the sysfs attribute is a plain file.
class LoweredPort : public device::Transport {
public:
    explicit LoweredPort(std::string attribute) : attribute_(std::move(attribute)) {}

    device::LineStatus connect() override {
        open_ = true;
        return {};
    }
    bool isOpen() const override { return open_; }
    device::LineStatus readRegisters(int, int, std::span<std::uint16_t>) override { return {}; }
    device::LineStatus writeRegisters(int, int, std::span<const std::uint16_t>) override {
        return {};
    }
    void flush() override {}
    void close() override { open_ = false; }
    void sleep(std::chrono::milliseconds) override {}
    std::optional<device::PortLatency> portLatency() const override {
        if (!open_) return std::nullopt;
        device::PortLatency latency;
        latency.port = "ttyUSB0";
        latency.timerMs = 16;
        latency.nowMs = 1;
        latency.restore.path = attribute_;
        latency.restore.text = "16\n";
        return latency;
    }

private:
    std::string attribute_;
    bool open_ = false;
};

class HeldLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mixer-latency-XXXXXX";
        const int fd = ::mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        attribute_ = pattern;
        lower();
    }
    void TearDown() override { ::unlink(attribute_.c_str()); }

    // The timer as the program leaves it while it holds the port.
    void lower() { std::ofstream(attribute_) << "1\n"; }
    std::string timer() const {
        std::ifstream in(attribute_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string attribute_;
};

TEST_F(HeldLineTest, TheHookPutsBackTheLatencyOfAnOpenLineOnce) {
    int opened = 0;
    auto line = holdLine(std::make_unique<LoweredPort>(attribute_),
                         [&](device::Transport& port) { opened += port.isOpen() ? 1 : 100; });
    putBackHeldLatencies();
    EXPECT_EQ(timer(), "1\n") << "nothing is held before the port is open";

    ASSERT_TRUE(line->connect().ok());
    ASSERT_TRUE(line->connect().ok());
    EXPECT_EQ(opened, 1) << "told once, with the line open";
    putBackHeldLatencies();
    EXPECT_EQ(timer(), "16\n");

    lower();
    putBackHeldLatencies();
    EXPECT_EQ(timer(), "1\n") << "claimed once: the fatal path runs once";
}

TEST_F(HeldLineTest, ALineLetGoIsNoLongerTouched) {
    auto line = holdLine(std::make_unique<LoweredPort>(attribute_));
    ASSERT_TRUE(line->connect().ok());
    line.reset();
    putBackHeldLatencies();
    EXPECT_EQ(timer(), "1\n");
}

// In a child: a signal at its default action ends it by that signal, the latency put back.
TEST_F(HeldLineTest, ASignalThatEndsTheProcessPutsTheLatencyBackFirst) {
    for (const int signal : {SIGTERM, SIGUSR1, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        lower();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const LatencyOnFatalPath fatalPath;
            auto line = holdLine(std::make_unique<LoweredPort>(attribute_));
            if (!line->connect().ok()) ::_exit(90);
            ::raise(signal);
            ::_exit(91);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(timer(), "16\n");
    }
}

}  // namespace
}  // namespace mixer
