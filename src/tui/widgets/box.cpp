// A bordered box with a left-aligned title around one widget.
#include "tui/widgets/box.hpp"

#include "tui/draw/text.hpp"

namespace mixer::tui {

void Box::layout(Size screen) {
    Rect r = rect_;
    // The border takes one cell from each side: a rect of {0, 0, 10, 5} leaves {1, 1, 8, 3} for
    // the inner widget.
    if (border_) r = {r.x + 1, r.y + 1, r.width - 2, r.height - 2};
    inner_.setRect(r);
    inner_.layout(screen);
}

void Box::draw(Canvas& canvas) const {
    // The inner widget is drawn first, so anything it paints on the edge cells is overwritten by
    // the border.
    inner_.draw(canvas);
    if (!border_ || rect_.width < 2 || rect_.height < 2) return;
    // Double lines show that the focus is inside.
    bool dbl = inner_.hasFocus();
    char32_t h = dbl ? U'═' : U'─', v = dbl ? U'║' : U'│';
    char32_t tl = dbl ? U'╔' : U'┌', tr = dbl ? U'╗' : U'┐';
    char32_t bl = dbl ? U'╚' : U'└', br = dbl ? U'╝' : U'┘';
    const Color fg = colors::White, bg = colors::Black;
    int left = rect_.x, top = rect_.y, right = rect_.x + rect_.width - 1,
        bottom = rect_.y + rect_.height - 1;
    // The edges fill only the cells between the corners; the four corners are put afterwards.
    canvas.fill({left + 1, top, right - left - 1, 1}, fg, bg, h);
    canvas.fill({left + 1, bottom, right - left - 1, 1}, fg, bg, h);
    canvas.fill({left, top + 1, 1, bottom - top - 1}, fg, bg, v);
    canvas.fill({right, top + 1, 1, bottom - top - 1}, fg, bg, v);
    canvas.put(left, top, tl, fg, bg);
    canvas.put(right, top, tr, fg, bg);
    canvas.put(left, bottom, bl, fg, bg);
    canvas.put(right, bottom, br, fg, bg);

    // The title sits on the top border between the corners. Example: width 10 gives room 8; a
    // title 12 cells wide prints 7 cells and puts the ellipsis at left + 8, just before the top
    // right corner.
    int room = rect_.width - 2;
    if (title_.empty() || room <= 0) return;
    if (displayWidth(title_) <= room) {
        canvas.print(left + 1, top, title_, fg, bg, room);
    } else {
        // Cut with an ellipsis in the last cell.
        canvas.print(left + 1, top, title_, fg, bg, room - 1);
        canvas.put(left + room, top, U'…', fg, bg);
    }
}

}  // namespace mixer::tui
