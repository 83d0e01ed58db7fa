// A read-only line of text, left-aligned in its cell.
#include "tui/widgets/label.hpp"

namespace mixer::tui {

void Label::draw(Canvas& canvas) const {
    canvas.fill(rect_, fg_, bg_);
    if (rect_.height > 0) canvas.print(rect_.x, rect_.y, text_, fg_, bg_, rect_.width);
}

}  // namespace mixer::tui
