// The delayed notice line: a timer thread with every signal blocked, and the bytes that show
// and erase one line on /dev/tty.
#include "tui/term/delayed_notice.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string_view>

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
    // Carriage return, erase the whole line (ECMA-48 EL 2).
    if (shown_) writeTty("\r\x1b[2K");
}

void DelayedNotice::wait(std::string text, std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    if (stopped_.wait_for(lock, delay, [this] { return stop_; })) return;
    // Carriage return, the text, erase to the end of the line (EL 0).
    writeTty("\r" + text + "\x1b[K");
    shown_ = true;
}

}  // namespace mixer::tui
