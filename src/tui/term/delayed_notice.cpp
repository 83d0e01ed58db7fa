// The delayed notice line: a timer thread with every signal blocked, and the bytes that show
// and erase one line on /dev/tty.
#include "tui/term/delayed_notice.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "tui/term/sequences.hpp"

namespace mixer::tui {
namespace {

// Writes to the controlling terminal, if there is one; a notice is never worth a failure.
void writeTty(std::string_view bytes) {
    const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

}  // namespace

DelayedNotice::DelayedNotice(std::string text, std::chrono::milliseconds delay) {
    // A thread starts with its creator's signal mask: block everything around its creation.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    timer_ = std::thread(&DelayedNotice::wait, this, std::move(text), delay);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

DelayedNotice::~DelayedNotice() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_one();
    timer_.join();
    if (shown_) writeTty(std::string("\r").append(sequences::EraseLine));
}

void DelayedNotice::wait(std::string text, std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    if (stopped_.wait_for(lock, delay, [this] { return stop_; })) return;
    // From the line's start; what an earlier line left beyond the text is erased.
    writeTty("\r" + text.append(sequences::EraseToLineEnd));
    shown_ = true;
}

}  // namespace mixer::tui
