// A single-line text field with an acceptance rule, an insertion point and sideways scroll. With
// a rule that scans, a key's work does not grow with the text before it: long pastes stay fast.
#include "tui/widgets/input_field.hpp"

#include "tui/draw/text.hpp"

namespace mixer::tui {
namespace {

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

char32_t decodeAt(std::string_view text, std::size_t at) {
    auto first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) return first;
    std::size_t end = at + 1;
    while (end < text.size() && isContinuation(text[end])) ++end;
    std::u32string one = decodeUtf8(text.substr(at, end - at));
    return one.empty() ? U' ' : one[0];
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// C0 and C1 controls and DEL; and the blanks of Unicode, the no-break ones that spreadsheets
// put into numbers included.
bool droppedFromPaste(char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    const bool blank = c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
                       c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
    return control || blank;
}

}  // namespace

// An empty rule clears the check, so every insertion is kept; otherwise the rule is asked about
// the whole text after each insertion.
void InputField::setAcceptRule(AcceptRule rule) {
    check_ = rule ? std::make_unique<PlainCheck>(std::move(rule)) : nullptr;
}

void InputField::setText(std::string_view text) {
    // Tells the check that everything from byte 0 on has changed, so a scanning check drops the
    // prefix it has read before the text is replaced.
    if (check_) check_->changedFrom(0);
    text_.assign(text);
    cursor_ = text_.size();
    scroll_ = 0;
    keepCursorVisible();
}

// Steps back over continuation bytes to the lead byte of the previous character; position 0 stays
// 0.
std::size_t InputField::previous(std::size_t position) const {
    if (position == 0) return 0;
    --position;
    while (position > 0 && isContinuation(text_[position])) --position;
    return position;
}

// At or past the end, this returns the text's size.
std::size_t InputField::next(std::size_t position) const {
    if (position >= text_.size()) return text_.size();
    ++position;
    while (position < text_.size() && isContinuation(text_[position])) ++position;
    return position;
}

// Sums the display widths of the characters in [from, to); `from` must be the start of a
// character.
int InputField::columns(std::size_t from, std::size_t to) const {
    int width = 0;
    for (std::size_t p = from; p < to; p = next(p)) width += charWidth(decodeAt(text_, p));
    return width;
}

// A text that fits is shown whole (the cursor may then stand just right of the field); a longer
// one scrolls as little as needed to keep the insertion point inside the field.
void InputField::keepCursorVisible() {
    // A cursor left of the shown part pulls the scroll back to it first.
    if (cursor_ < scroll_) scroll_ = cursor_;
    int room = fieldWidth_;
    int total = 0;
    bool fits = true;
    // Measures the text's width only until it exceeds the field, so a long text does not cost a
    // full pass here.
    for (std::size_t p = 0; p < text_.size(); p = next(p)) {
        total += charWidth(decodeAt(text_, p));
        if (total > room) {
            fits = false;
            break;
        }
    }
    if (fits) {
        scroll_ = 0;
        return;
    }
    // The lowest scroll that keeps the cursor within the field's last cell.
    std::size_t lowest = cursor_;
    int used = 0;
    // Walks left from the cursor while the characters fit in room - 1 columns. With a room of 10,
    // width-1 characters and the cursor at byte 30, nine characters fit and lowest is 21, so the
    // cursor stands in column 9. A scroll already between 21 and the cursor is left alone.
    while (lowest > 0) {
        std::size_t before = previous(lowest);
        int w = charWidth(decodeAt(text_, before));
        if (used + w > room - 1) break;
        used += w;
        lowest = before;
    }
    if (scroll_ < lowest) scroll_ = lowest;
}

void InputField::moveTo(std::size_t position) {
    // Positions past the end are clamped to the end.
    cursor_ = position > text_.size() ? text_.size() : position;
    keepCursorVisible();
}

void InputField::insert(std::string_view bytes) {
    if (bytes.empty()) return;
    text_.insert(cursor_, bytes);
    // The check sees the text with the insertion already made; a refusal erases the same bytes
    // again, so the text and the cursor stay as they were.
    if (check_ && !check_->accepts(text_, cursor_, bytes.size())) {
        text_.erase(cursor_, bytes.size());
        return;
    }
    moveTo(cursor_ + bytes.size());
}

void InputField::erase(std::size_t from, std::size_t to) {
    if (from >= to) return;
    // The check is told before the bytes go, so a scanning check forgets any prefix it read past
    // `from`.
    if (check_) check_->changedFrom(from);
    text_.erase(from, to - from);
    // A cursor after the range moves left by its length; one inside the range goes to `from`. With
    // "abcdef", the cursor at 5 and erase(1, 3), the cursor becomes 3.
    if (cursor_ >= to) {
        cursor_ -= to - from;
    } else if (cursor_ > from) {
        cursor_ = from;
    }
    if (scroll_ > cursor_) scroll_ = cursor_;
    keepCursorVisible();
}

std::size_t InputField::wordLeft() const {
    // Skips the blanks left of the cursor, then the word before them, and stops at that word's
    // first byte. With "ab  cd" and the cursor at 6, this returns 4.
    std::size_t p = cursor_;
    while (p > 0 && isBlank(text_[previous(p)])) p = previous(p);
    while (p > 0 && !isBlank(text_[previous(p)])) p = previous(p);
    return p;
}

std::size_t InputField::wordRight() const {
    // Skips blanks, then the word after them, and stops just past its last byte.
    std::size_t p = cursor_;
    while (p < text_.size() && isBlank(text_[p])) p = next(p);
    while (p < text_.size() && !isBlank(text_[p])) p = next(p);
    return p;
}

bool InputField::onKey(const KeyEvent& key) {
    bool alt = has(key.mods, Mod::Alt);
    switch (key.key) {
        case Key::Rune: {
            // Only Alt with b, f, a or e moves the cursor; any other rune, with or without Alt, is
            // inserted.
            if (alt) {
                switch (key.rune) {
                    case U'b':
                        moveTo(wordLeft());
                        return true;
                    case U'f':
                        moveTo(wordRight());
                        return true;
                    case U'a':
                        moveTo(0);
                        return true;
                    case U'e':
                        moveTo(text_.size());
                        return true;
                    default:
                        break;
                }
            }
            // The typed character goes through the character map first and is inserted as UTF-8,
            // so the rule judges the mapped character.
            const char32_t typed = mapped(key.rune);
            insert(encodeUtf8(std::u32string_view(&typed, 1)));
            return true;
        }
        case Key::Control:
            switch (key.rune) {
                case 0x01:
                    moveTo(0);
                    return true;  // Ctrl-A
                case 0x02:
                    moveTo(previous(cursor_));
                    return true;  // Ctrl-B
                case 0x04:
                    erase(cursor_, next(cursor_));
                    return true;  // Ctrl-D
                case 0x05:
                    moveTo(text_.size());
                    return true;  // Ctrl-E
                case 0x06:
                    moveTo(next(cursor_));
                    return true;  // Ctrl-F
                case 0x08:
                    erase(previous(cursor_), cursor_);
                    return true;  // Ctrl-H
                case 0x0B:
                    erase(cursor_, text_.size());
                    return true;  // Ctrl-K
                // Ctrl-U clears the whole text, and Ctrl-W erases everything before the cursor,
                // not only a word.
                case 0x15:
                    erase(0, text_.size());
                    return true;  // Ctrl-U
                case 0x17:
                    erase(0, cursor_);
                    return true;  // Ctrl-W
                default:
                    return false;
            }
        case Key::Left:
            moveTo(alt ? wordLeft() : previous(cursor_));
            return true;
        case Key::Right:
            moveTo(alt ? wordRight() : next(cursor_));
            return true;
        case Key::Home:
            moveTo(0);
            return true;
        case Key::End:
            moveTo(text_.size());
            return true;
        case Key::Backspace:
            erase(previous(cursor_), cursor_);
            return true;
        case Key::Delete:
            erase(cursor_, next(cursor_));
            return true;
        // These keys are reported as used but leave the field unchanged.
        case Key::Enter:
        case Key::Escape:
        case Key::Up:
        case Key::Down:
            return true;
        default:
            return false;
    }
}

bool InputField::onPaste(const PasteEvent& paste) {
    // A paste that did not arrive whole is consumed and inserts nothing.
    if (!paste.whole) return true;
    std::string kept;
    kept.reserve(paste.text.size());
    // Bytes that are no UTF-8 come out as U+FFFD, for the rule to judge like any character.
    for (const char32_t c : decodeUtf8(paste.text)) {
        // Kept characters are mapped and re-encoded, then inserted in one call, so the rule takes
        // or refuses the whole paste at once.
        if (!droppedFromPaste(c)) appendUtf8(kept, mapped(c));
    }
    insert(kept);
    return true;
}

void InputField::onClick(Point p) {
    // Walks from the first shown character and stops before the one that would cross the clicked
    // column, so a click on any cell of a wide character lands before it; a click past the text
    // lands at the end.
    int target = p.x - rect_.x;
    std::size_t at = scroll_;
    int col = 0;
    while (at < text_.size()) {
        int w = charWidth(decodeAt(text_, at));
        if (col + w > target) break;
        col += w;
        at = next(at);
    }
    moveTo(at);
}

void InputField::draw(Canvas& canvas) const {
    // The whole rectangle is painted first, then only the first row up to the field's width gets
    // the field colours.
    canvas.fill(rect_, colors::White, colors::Black);
    if (rect_.height <= 0) return;
    int shown = fieldWidth_ < rect_.width ? fieldWidth_ : rect_.width;
    canvas.fill({rect_.x, rect_.y, shown, 1}, colors::White, colors::Blue);
    int col = 0;
    for (std::size_t p = scroll_; p < text_.size(); p = next(p)) {
        char32_t ch = decodeAt(text_, p);
        int w = charWidth(ch);
        // A character that would not fit whole is not drawn, and nothing after it is drawn either.
        if (col + w > shown) break;
        canvas.put(rect_.x + col, rect_.y, ch, colors::White, colors::Blue);
        col += w;
    }
}

std::optional<Point> InputField::cursorPosition() const {
    // The column is the width of the characters from the scroll to the cursor; keepCursorVisible
    // keeps it inside the field, or just right of it when the text fits.
    return Point{rect_.x + columns(scroll_, cursor_), rect_.y};
}

}  // namespace mixer::tui
