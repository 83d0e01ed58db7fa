// A one-cell checkbox.
#include "tui/widgets/checkbox.hpp"

namespace mixer::tui {

void Checkbox::draw(Canvas& canvas) const {
    canvas.fill(rect_, colors::White, colors::Black);
    if (rect_.width <= 0 || rect_.height <= 0) return;
    Color fg = focused_ ? colors::Blue : colors::White;
    Color bg = focused_ ? colors::White : colors::Blue;
    canvas.put(rect_.x, rect_.y, checked_ ? U'X' : U' ', fg, bg);
}

bool Checkbox::onKey(const KeyEvent& key) {
    // Modifiers do not matter: Ctrl-Space arrives as a space with Ctrl.
    if (key.key == Key::Enter || key.character() == U' ') {
        checked_ = !checked_;
        return true;
    }
    return false;
}

}  // namespace mixer::tui
