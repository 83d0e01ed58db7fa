// A line on the controlling terminal, between two screen runs, that says what the program is
// waiting for once the wait has gone on long enough to be noticed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace mixer::tui {

// How long a wait goes unannounced: below this it reads as a pause, above it as a hang.
inline constexpr std::chrono::milliseconds NoticeDelay{200};

// Shows `text` on the terminal's current line once `delay` has passed, unless destroyed
// first; the destructor erases the line if it was shown, leaving the cursor at its start.
// The timer is a thread of its own that blocks every signal, so signals stay with the main
// thread and no signal's disposition changes; it shares nothing but the stop flag.
class DelayedNotice {
public:
    explicit DelayedNotice(std::string text, std::chrono::milliseconds delay = NoticeDelay);
    ~DelayedNotice();
    DelayedNotice(const DelayedNotice&) = delete;
    DelayedNotice& operator=(const DelayedNotice&) = delete;

private:
    void wait(std::string text, std::chrono::milliseconds delay);

    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    bool shown_ = false;  // written by the timer thread, read after it has been joined
    std::thread timer_;
};

}  // namespace mixer::tui
