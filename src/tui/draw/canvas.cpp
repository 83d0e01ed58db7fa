// A grid of character cells that widgets draw into, clipped to its size.
#include "tui/draw/canvas.hpp"

#include <algorithm>
#include <cstring>

#include "tui/draw/text.hpp"

namespace mixer::tui {

Canvas::Canvas(int width, int height)
    : width_(width < 0 ? 0 : width),
      height_(height < 0 ? 0 : height),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

namespace {

// Copies one cell over a run as plain bytes. Copied as a struct, its small members are put
// together anew for every cell, which costs several times the copy itself.
void fillPlain(Cell* first, Cell* last, const Cell& value) {
    unsigned char bytes[sizeof(Cell)];
    std::memcpy(bytes, &value, sizeof bytes);
    for (Cell* c = first; c != last; ++c) std::memcpy(static_cast<void*>(c), bytes, sizeof bytes);
}

}  // namespace

void Canvas::put(int x, int y, char32_t ch, Color fg, Color bg) {
    if (!inside({x, y})) return;
    int w = charWidth(ch);
    if (w == 0) return;  // combining marks and controls are not drawn on their own
    place(x, y, Cell{ch, static_cast<std::uint8_t>(w), fg, bg});
}

void Canvas::placeBesideWide(int x, int y, const Cell& value) {
    Cell* c = cell(x, y);
    // Overwriting half of a wide character leaves its other half blank.
    if (c->width == 0 && x > 0)
        *cell(x - 1, y) = Cell{U' ', 1, cell(x - 1, y)->fg, cell(x - 1, y)->bg};
    if (c->width == 2 && x + 1 < width_) *cell(x + 1, y) = Cell{U' ', 1, c->fg, c->bg};
    if (value.width == 2 && x + 1 >= width_) {
        *c = Cell{U' ', 1, value.fg, value.bg};
        return;
    }
    *c = value;
    if (value.width == 2) {
        Cell* next = cell(x + 1, y);
        if (next->width == 2 && x + 2 < width_) *cell(x + 2, y) = Cell{U' ', 1, next->fg, next->bg};
        *next = Cell{U' ', 0, value.fg, value.bg};
    }
}

void Canvas::putCells(int x, int y, std::span<const Cell> cells) {
    if (y < 0 || y >= height_) return;
    // Only the part inside the canvas.
    std::size_t skip = x < 0 ? static_cast<std::size_t>(-x) : 0;
    if (skip >= cells.size() || x >= width_) return;
    cells = cells.subspan(skip,
                          std::min<std::size_t>(cells.size() - skip,
                                                static_cast<std::size_t>(width_ - std::max(x, 0))));
    x = std::max(x, 0);
    Cell* first = cell(x, y);
    auto narrow = [](const Cell& c) { return c.width == 1; };
    if (std::all_of(cells.begin(), cells.end(), narrow) &&
        std::all_of(first, first + cells.size(), narrow)) {
        std::memcpy(static_cast<void*>(first), cells.data(), cells.size_bytes());
        return;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].width > 0) place(x + static_cast<int>(i), y, cells[i]);
    }
}

int Canvas::print(int x, int y, std::string_view utf8, Color fg, Color bg, int maxWidth) {
    // Labels, titles and numbers are printable ASCII: no decoding, one column per byte.
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (ascii) {
        const int used = static_cast<int>(
            std::min<std::size_t>(utf8.size(), static_cast<std::size_t>(std::max(maxWidth, 0))));
        Cell value{U' ', 1, fg, bg};
        for (int i = 0; i < used; ++i) {
            if (!inside({x + i, y})) continue;
            value.ch = static_cast<unsigned char>(utf8[static_cast<std::size_t>(i)]);
            place(x + i, y, value);
        }
        return used;
    }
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

void Canvas::fill(Rect r, Color fg, Color bg, char32_t ch) {
    int x0 = r.x < 0 ? 0 : r.x;
    int y0 = r.y < 0 ? 0 : r.y;
    int x1 = r.x + r.width > width_ ? width_ : r.x + r.width;
    int y1 = r.y + r.height > height_ ? height_ : r.y + r.height;
    int w = charWidth(ch);
    if (w == 0) return;
    const Cell value{ch, static_cast<std::uint8_t>(w), fg, bg};
    for (int y = y0; y < y1 && x0 < x1; ++y) {
        Cell* first = cell(x0, y);
        Cell* last = first + (x1 - x0);
        // Without wide characters on either side the row is one plain run of copies.
        if (w == 1 && std::all_of(first, last, [](const Cell& c) { return c.width == 1; })) {
            fillPlain(first, last, value);
            continue;
        }
        for (int x = x0; x < x1; ++x) place(x, y, value);
    }
}

void Canvas::setBackground(int x, int y, Color bg) {
    if (inside({x, y})) cell(x, y)->bg = bg;
}

void Canvas::clear() {
    fillPlain(cells_.data(), cells_.data() + cells_.size(), Cell{});
    cursor.reset();
}

}  // namespace mixer::tui
