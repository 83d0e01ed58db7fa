// The progress line: a carriage return, the text, and blanks over what is left of the last one.
#include "tui/term/progress_line.hpp"

namespace mixer::tui {

void ProgressLine::draw(const std::string& text) {
    if (!terminal_) return;
    std::string line = "\r" + text;
    if (text.size() < shown_) line.append(shown_ - text.size(), ' ');
    std::fputs(line.c_str(), terminal_);
    std::fflush(terminal_);
    shown_ = text.size();
}

void ProgressLine::erase() {
    if (!terminal_ || shown_ == 0) return;
    std::string blank(shown_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    std::fputs(blank.c_str(), terminal_);
    std::fflush(terminal_);
    shown_ = 0;
}

}  // namespace mixer::tui
