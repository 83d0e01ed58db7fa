// Stream writes checked to the last byte: a full device, a reader gone and a closed stream are
// faults naming the stream and the reason; a closed standard stream stays closed to files.
#include "store/output_stream.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace mixer::store {
namespace {

// A write to a pipe whose reader has gone is a fault to report, not a signal to die of.
class OutputStream : public ::testing::Test {
protected:
    void SetUp() override { previous_ = ::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { ::signal(SIGPIPE, previous_); }

private:
    void (*previous_)(int) = SIG_DFL;
};

TEST_F(OutputStream, AFailedWriteNamesTheStreamAndTheReason) {
    struct Case {
        const char* what;
        std::function<int()> open;  // the descriptor to write to, or -1 to skip the row
        std::string fault;
    };
    const Case cases[] = {
        {"a full device", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); },
         "cannot write to stdout: No space left on device"},
        {"a pipe whose reader has gone",
         [] {
             int ends[2];
             if (::pipe(ends) != 0) return -1;
             ::close(ends[0]);
             return ends[1];
         },
         "cannot write to stdout: the program reading it has stopped"},
        {"a closed stream",
         [] {
             const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
             ::close(fd);
             return fd;
         },
         "cannot write to stdout: it is closed"},
        {"a file opened for reading only", [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); },
         "cannot write to stdout: it is closed"},
    };
    for (const Case& c : cases) {
        const int fd = c.open();
        ASSERT_GE(fd, 0) << c.what;
        EXPECT_EQ(writeAllTo(fd, "Measure time, s: 3.5\n", "stdout").message(), c.fault) << c.what;
        ::close(fd);
    }
}

TEST_F(OutputStream, EveryByteGoesThroughANonBlockingPipeThatFills) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
    });
    std::string sent(1 << 20, 'x');  // many times a pipe's buffer
    for (std::size_t i = 0; i < sent.size(); i += 977) sent[i] = static_cast<char>('a' + i % 26);
    const Error error = writeAllTo(ends[1], sent, "stdout");
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(error.empty()) << error.message();
    EXPECT_TRUE(received == sent) << received.size();
}

TEST_F(OutputStream, AFlushReportsWhatTheStreamLost) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fputs("Measure time, s: 3.5\n", full);
    EXPECT_EQ(flushStream(full, "stdout").message(),
              "cannot write to stdout: No space left on device");
    // More than its buffer: the stream wrote, failed and forgot why before the flush.
    std::clearerr(full);
    std::fwrite(std::string(100000, 'x').data(), 1, 100000, full);
    EXPECT_EQ(flushStream(full, "stdout").message(),
              "cannot write to stdout: an earlier write to it failed");
    std::fclose(full);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("Measure time, s: 3.5\n", file);
    EXPECT_TRUE(flushStream(file, "stdout").empty());
    std::fclose(file);
}

TEST_F(OutputStream, AClosedStandardStreamStaysClosedToTheFilesOpenedLater) {
    // In a child: its standard streams are its own to close.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(STDOUT_FILENO);
        holdClosedStandardStreams();
        const int file = ::open("/dev/null", O_WRONLY);
        if (file == STDOUT_FILENO) ::_exit(1);
        if (writeAllTo(STDOUT_FILENO, "x\n", "stdout").message() !=
            "cannot write to stdout: it is closed")
            ::_exit(2);
        if (!writeAllTo(file, "x\n", "a file").empty()) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace mixer::store
