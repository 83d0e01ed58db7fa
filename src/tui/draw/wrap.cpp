// Wrapping of message text into lines of a given display width, for the message dialog.
#include <optional>

#include "tui/draw/text.hpp"

namespace mixer::tui {
namespace {

// Blanks, tabs, form feeds and carriage returns: runs of them separate words.
bool separatesWords(char32_t ch) {
    return ch == U' ' || ch == U'\t' || ch == U'\f' || ch == U'\r';
}

// Punctuation after which a line may end, the character staying on the line.
bool breaksAfter(char32_t ch) {
    switch (ch) {
        case U',':
        case U'.':
        case U'-':
        case U':':
        case U';':
        case U'!':
        case U'?':
        case U'&':
        case U'#':
        case U'+':
            return true;
        default:
            return false;
    }
}

// Characters [begin, end) of `text` as one line. Blanks at its end are dropped: they show
// nothing but would shift the centred line off centre. A tab, form feed or carriage return kept
// inside a line becomes a blank of one column: a cell cannot show it, and the words around it
// would run together.
std::string lineText(std::u32string_view text, std::size_t begin, std::size_t end) {
    while (end > begin && separatesWords(text[end - 1])) --end;
    std::string line;
    line.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        appendUtf8(line, separatesWords(text[i]) ? U' ' : text[i]);
    return line;
}

class Wrapper {
public:
    Wrapper(std::u32string_view text, int width) : text_(text), width_(width) {}

    std::vector<std::string> run() {
        for (std::size_t i = 0; i < text_.size(); ++i) {
            char32_t ch = text_[i];
            if (ch == U'\n') {
                endLine(i, i + 1);
            } else if (separatesWords(ch)) {
                addBlank(i);
            } else {
                addCharacter(i);
            }
        }
        // What remains is the last line, unless nothing visible remains: a text ending in a
        // newline or in blanks does not get an empty line of its own.
        std::string last = lineText(text_, start_, text_.size());
        if (!last.empty()) lines_.push_back(std::move(last));
        return std::move(lines_);
    }

private:
    // A place since the line began where it may end: the line keeps the characters before
    // `end`, the next one begins at `resume`; `resumeColumns` counts the columns from the start
    // of the line to `resume`.
    struct Break {
        std::size_t end;
        std::size_t resume;
        int resumeColumns;
    };

    void endLine(std::size_t end, std::size_t resume) {
        lines_.push_back(lineText(text_, start_, end));
        start_ = resume;
        columns_ = 0;
        lastBreak_.reset();
    }

    void addBlank(std::size_t i) {
        bool runStarts = i == start_ || !separatesWords(text_[i - 1]);
        if (runStarts) {
            runStart_ = i;
            runStartColumns_ = columns_;
        }
        columns_ += 1;
        // A blank never ends a line by itself: the run is only complete at the next word, and a
        // break at the run drops all of it. A run before anything visible (an indent) is no
        // place to break, since the line ending there would be empty.
        if (runStartColumns_ > 0) lastBreak_ = Break{runStart_, i + 1, columns_};
    }

    void addCharacter(std::size_t i) {
        int w = charWidth(text_[i]);
        if (columns_ > 0 && columns_ + w > width_ && lastBreak_) {
            Break at = *lastBreak_;
            int carried = columns_ - at.resumeColumns;
            endLine(at.end, at.resume);
            columns_ = carried;
        }
        // Still too wide: no break since the line began (or what followed the break is itself
        // too wide with this character), so the word is split right here.
        if (columns_ > 0 && columns_ + w > width_) endLine(i, i);
        columns_ += w;
        if (breaksAfter(text_[i])) lastBreak_ = Break{i + 1, i + 1, columns_};
    }

    std::u32string_view text_;
    int width_;
    std::vector<std::string> lines_;
    std::size_t start_ = 0;  // where the current line begins
    int columns_ = 0;        // columns of the current line so far, blanks included
    std::optional<Break> lastBreak_;
    std::size_t runStart_ = 0;  // the run of blanks being read
    int runStartColumns_ = 0;
};

}  // namespace

std::vector<std::string> wrapText(std::string_view utf8, int width) {
    const std::u32string text = decodeUtf8(utf8);
    return Wrapper(text, width).run();
}

}  // namespace mixer::tui
