// A line drawn in place on a terminal, such as "12 of 200 done": each redraw overwrites the one
// before with blanks to spare, so no control sequence is needed beyond the carriage return.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace mixer::tui {

class ProgressLine {
public:
    // Draws on `terminal`, or nowhere when it is null.
    explicit ProgressLine(std::FILE* terminal) : terminal_(terminal) {}

    void draw(const std::string& text);
    // Blanks the line and leaves the cursor at its start.
    void erase();
    bool shown() const { return shown_ > 0; }

private:
    std::FILE* terminal_;
    std::size_t shown_ = 0;
};

}  // namespace mixer::tui
