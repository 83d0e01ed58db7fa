// A modal message: geometry, look, keys and clicks of the dialog both app dialogs use.
#include "tui/widgets/message_dialog.hpp"

#include <algorithm>

#include "tui/draw/text.hpp"

namespace mixer::tui {
namespace {

// Around the content: a border and a margin on each side.
constexpr int BorderAndMargin = 2;
// Lines above the text (border, margin) and from the text's end down to the bottom: the blank
// line, the button line, a margin and the border.
constexpr int LinesAboveText = 2;
constexpr int LinesBelowText = 4;
// Blank columns on each side of a button's label.
constexpr int ButtonPadding = 2;
constexpr int ButtonGap = 1;

struct BorderGlyphs {
    char32_t horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
};
// Double lines tell the user the dialog has the focus.
constexpr BorderGlyphs FocusedBorder{U'═', U'║', U'╔', U'╗', U'╚', U'╝'};
constexpr BorderGlyphs PlainBorder{U'─', U'│', U'┌', U'┐', U'└', U'┘'};

int buttonWidth(const std::string& label) {
    return displayWidth(label) + 2 * ButtonPadding;
}

}  // namespace

void MessageDialog::setText(std::string text) {
    text_ = std::move(text);
    textChanged_ = true;
}

void MessageDialog::setButtons(std::vector<std::string> labels) {
    buttons_ = std::move(labels);
    focusedButton_ = 0;
    buttonRects_.clear();
}

void MessageDialog::layout(Size screen) {
    // The buttons ask for their labels plus six columns each, less two: the padded buttons, the
    // gaps between them and some room around the group.
    int buttonsNeed = -2;
    for (const std::string& label : buttons_) buttonsNeed += displayWidth(label) + 6;
    const int contentWidth = std::max(screen.width / 3, buttonsNeed);

    if (textChanged_ || contentWidth != wrappedWidth_) {
        lines_ = wrapText(text_, contentWidth);
        wrappedWidth_ = contentWidth;
        textChanged_ = false;
    }
    const int lineCount = static_cast<int>(lines_.size());
    const int width = contentWidth + 2 * BorderAndMargin;
    const int height = lineCount + LinesAboveText + LinesBelowText;
    // Integer division truncates toward zero, also when the dialog is larger than the screen.
    rect_ = {(screen.width - width) / 2, (screen.height - height) / 2, width, height};

    placeButtons(rect_.x + BorderAndMargin, contentWidth, rect_.y + LinesAboveText + lineCount + 1);
}

void MessageDialog::placeButtons(int contentLeft, int contentWidth, int y) {
    int group = buttons_.empty() ? 0 : ButtonGap * (static_cast<int>(buttons_.size()) - 1);
    for (const std::string& label : buttons_) group += buttonWidth(label);

    int x = group < contentWidth ? (2 * contentLeft + contentWidth - group) / 2 : contentLeft;
    const int contentEnd = contentLeft + contentWidth;
    buttonRects_.clear();
    for (const std::string& label : buttons_) {
        const int full = buttonWidth(label);
        // A button past the content's right edge is narrowed to what is left, or not drawn.
        const int drawn = std::clamp(contentEnd - x, 0, full);
        buttonRects_.push_back({x, y, drawn, 1});
        x += full + ButtonGap;
    }
}

void MessageDialog::draw(Canvas& canvas) const {
    canvas.fill(rect_, colors::White, colors::Blue);
    drawBorder(canvas);

    const int contentLeft = rect_.x + BorderAndMargin;
    const int contentWidth = rect_.width - 2 * BorderAndMargin;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const int y = rect_.y + LinesAboveText + static_cast<int>(i);
        const int indent = std::max(0, (contentWidth - displayWidth(lines_[i])) / 2);
        canvas.print(contentLeft + indent, y, lines_[i], colors::White, colors::Blue,
                     contentWidth - indent);
    }

    for (std::size_t i = 0; i < buttonRects_.size(); ++i) {
        const Rect& r = buttonRects_[i];
        if (r.width == 0) continue;
        // Only a dialog that has the focus shows a focused button.
        const bool focusedLook = hasFocus() && static_cast<int>(i) == focusedButton_;
        const Color fg = focusedLook ? colors::Black : colors::White;
        const Color bg = focusedLook ? colors::White : colors::Black;
        canvas.fill(r, fg, bg);
        const int indent = std::max(0, (r.width - displayWidth(buttons_[i])) / 2);
        canvas.print(r.x + indent, r.y, buttons_[i], fg, bg, r.width - indent);
    }
}

void MessageDialog::drawBorder(Canvas& canvas) const {
    const BorderGlyphs& g = hasFocus() ? FocusedBorder : PlainBorder;
    const int left = rect_.x;
    const int right = rect_.x + rect_.width - 1;
    const int top = rect_.y;
    const int bottom = rect_.y + rect_.height - 1;
    for (int x = left + 1; x < right; ++x) {
        canvas.put(x, top, g.horizontal, colors::White, colors::Blue);
        canvas.put(x, bottom, g.horizontal, colors::White, colors::Blue);
    }
    for (int y = top + 1; y < bottom; ++y) {
        canvas.put(left, y, g.vertical, colors::White, colors::Blue);
        canvas.put(right, y, g.vertical, colors::White, colors::Blue);
    }
    canvas.put(left, top, g.topLeft, colors::White, colors::Blue);
    canvas.put(right, top, g.topRight, colors::White, colors::Blue);
    canvas.put(left, bottom, g.bottomLeft, colors::White, colors::Blue);
    canvas.put(right, bottom, g.bottomRight, colors::White, colors::Blue);
}

bool MessageDialog::onKey(const KeyEvent& key) {
    switch (key.key) {
        case Key::Tab:
            // A terminal that reports modified keys may send Shift+Tab as Tab with Shift.
            moveFocus(has(key.mods, Mod::Shift) ? -1 : 1);
            return true;
        case Key::Right:
        case Key::Down:
            moveFocus(1);
            return true;
        case Key::Backtab:
        case Key::Left:
        case Key::Up:
            moveFocus(-1);
            return true;
        case Key::Enter:
            if (buttons_.empty()) return false;
            choose(focusedButton_);
            return true;
        case Key::Escape:
            cancel();
            return true;
        default:
            return false;
    }
}

void MessageDialog::onClick(Point p) {
    for (std::size_t i = 0; i < buttonRects_.size(); ++i) {
        if (buttonRects_[i].contains(p)) {
            choose(static_cast<int>(i));
            return;
        }
    }
}

void MessageDialog::moveFocus(int step) {
    const int count = static_cast<int>(buttons_.size());
    if (count == 0) return;
    focusedButton_ = (focusedButton_ + step + count) % count;
}

void MessageDialog::choose(int index) {
    focusedButton_ = index;
    // Copies, so that a done action may give the dialog new buttons or a new action.
    const DoneAction done = done_;
    const std::string label = buttons_[static_cast<std::size_t>(index)];
    if (done) done(index, label);
}

void MessageDialog::cancel() {
    const DoneAction done = done_;
    if (done) done(-1, "");
}

}  // namespace mixer::tui
