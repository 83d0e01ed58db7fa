// A grid of character cells that widgets draw into, clipped to its size.
#include "tui/canvas.hpp"

#include "tui/text.hpp"

namespace mixer::tui {

// Negative sizes become 0, so the cell count is never built from a negative number and a canvas of
// zero width or height holds no cells.
Canvas::Canvas(int width, int height)
    : width_(width < 0 ? 0 : width),
      height_(height < 0 ? 0 : height),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

// Off-canvas cells and zero-width characters are dropped before any cell is touched, so neither
// one disturbs a wide character already in place.
void Canvas::put(int x, int y, char32_t ch, Color fg, Color bg) {
    if (!inside({x, y})) return;
    int w = charWidth(ch);
    if (w == 0) return;  // combining marks and controls are not drawn on their own
    // Overwriting half of a wide character leaves its other half blank.
    Cell* c = cell(x, y);
    // The target was the right half of a wide character, so its left half at x-1 is blanked in its
    // own colours; if the target was a left half instead, its right half at x+1 is blanked.
    if (c->width == 0 && x > 0) *cell(x - 1, y) = Cell{U' ', 1, cell(x - 1, y)->fg, cell(x - 1, y)->bg};
    if (c->width == 2 && x + 1 < width_) *cell(x + 1, y) = Cell{U' ', 1, c->fg, c->bg};
    // A wide character in the last column has no room for its right half, so a blank in the new
    // colours is written instead.
    if (w == 2 && x + 1 >= width_) {
        *c = Cell{U' ', 1, fg, bg};
        return;
    }
    *c = Cell{ch, static_cast<std::uint8_t>(w), fg, bg};
    // The right half becomes a continuation cell of width 0; if it held the left half of another
    // wide character, that character's right half at x+2 is blanked first.
    if (w == 2) {
        Cell* next = cell(x + 1, y);
        if (next->width == 2 && x + 2 < width_) *cell(x + 2, y) = Cell{U' ', 1, next->fg, next->bg};
        *next = Cell{U' ', 0, fg, bg};
    }
}

// Columns are counted even where put clips them off the canvas. With maxWidth 3, "a", a wide
// character and then "b" use 1, then 3, and "b" would make 4, so 3 is returned.
int Canvas::print(int x, int y, std::string_view utf8, Color fg, Color bg, int maxWidth) {
    int used = 0;
    for (char32_t ch : decodeUtf8(utf8)) {
        int w = charWidth(ch);
        if (w == 0) continue;
        if (used + w > maxWidth) break;
        put(x + used, y, ch, fg, bg);
        used += w;
    }
    return used;
}

// The rectangle is clamped to the canvas; when it lies wholly outside, x1 <= x0 or y1 <= y0 and no
// cell is written.
void Canvas::fill(Rect r, Color fg, Color bg, char32_t ch) {
    int x0 = r.x < 0 ? 0 : r.x;
    int y0 = r.y < 0 ? 0 : r.y;
    int x1 = r.x + r.width > width_ ? width_ : r.x + r.width;
    int y1 = r.y + r.height > height_ ? height_ : r.y + r.height;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) put(x, y, ch, fg, bg);
    }
}

void Canvas::setBackground(int x, int y, Color bg) {
    if (inside({x, y})) cell(x, y)->bg = bg;
}

void Canvas::clear() {
    for (Cell& c : cells_) c = Cell{};
    cursor.reset();
}

}  // namespace mixer::tui
