// A button with a centred label and colours for each state.
#include "tui/widgets/button.hpp"

#include "tui/draw/text.hpp"

namespace mixer::tui {

void Button::draw(Canvas& canvas) const {
    Color bg = focused_ ? colors_.focusedBackground : colors_.background;
    Color fg = focused_ ? colors_.focusedLabel : colors_.label;
    canvas.fill(rect_, fg, bg);
    if (rect_.width <= 0 || rect_.height <= 0) return;
    int width = displayWidth(label_);
    // The label is centred in the rect: width 10 and a label 4 cells wide start at x + 3. A label
    // as wide as the rect or wider starts at the left edge and is cut at the rect's width.
    int x = rect_.x + (width < rect_.width ? (rect_.width - width) / 2 : 0);
    // The middle row rounds up: heights 3 and 4 both print on row y + 1.
    canvas.print(x, rect_.y + (rect_.height - 1) / 2, label_, fg, bg, rect_.width);
}

bool Button::onKey(const KeyEvent& key) {
    // Every other key returns false, so it is not taken by the button.
    if (key.key != Key::Enter) return false;
    select();
    return true;
}

}  // namespace mixer::tui
