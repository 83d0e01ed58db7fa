// A modal message: wrapped text over a row of buttons, centred on the screen, with one done
// action for the choice.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/widgets/widget.hpp"

namespace mixer::tui {

class MessageDialog : public Widget {
public:
    // Receives the chosen button's index (in the order given) and label, or -1 and an empty
    // label when the dialog is cancelled.
    using DoneAction = std::function<void(int index, std::string_view label)>;

    void setText(std::string text);
    // The first button takes the focus.
    void setButtons(std::vector<std::string> labels);
    void setDoneAction(DoneAction action) { done_ = std::move(action); }

    // The button Enter chooses.
    int focusedButton() const { return focusedButton_; }

    // Places the dialog in the middle of a screen of this size: as wide as a third of the
    // screen or the buttons need, as tall as the wrapped text needs, whatever the screen's
    // height. Parts outside the screen are clipped when drawn.
    void layout(Size screen) override;
    void draw(Canvas& canvas) const override;
    // Tab, Right and Down move the focus to the next button, Backtab, Left and Up to the
    // previous one, both wrapping around; Enter chooses the focused button, Escape cancels.
    bool onKey(const KeyEvent& key) override;
    // A click on a button focuses and chooses it; anywhere else in the dialog does nothing.
    void onClick(Point p) override;

    // From the last layout: the text as wrapped, and where each button is drawn (no columns
    // when the content width left none for it).
    const std::vector<std::string>& lines() const { return lines_; }
    Rect buttonRect(int index) const { return buttonRects_.at(static_cast<std::size_t>(index)); }

private:
    void placeButtons(int contentLeft, int contentWidth, int y);
    void drawBorder(Canvas& canvas) const;
    void moveFocus(int step);
    void choose(int index);
    void cancel();

    std::string text_;
    std::vector<std::string> buttons_;
    DoneAction done_;
    int focusedButton_ = 0;

    // The wrapped text is kept until the text or the content width changes.
    std::vector<std::string> lines_;
    int wrappedWidth_ = -1;
    bool textChanged_ = true;
    std::vector<Rect> buttonRects_;
};

}  // namespace mixer::tui
