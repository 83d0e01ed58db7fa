// A grid of character cells that widgets draw into, clipped to its size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tui/draw/color.hpp"
#include "tui/draw/geometry.hpp"

namespace mixer::tui {

// One cell. A double-width character sits in its left cell with width 2; the cell to its right
// is a continuation with width 0.
struct Cell {
    char32_t ch = U' ';
    std::uint8_t width = 1;
    Color fg = colors::Default;
    Color bg = colors::Default;
    // Fills what would be padding, so that equal cells are equal bytes and lines of cells
    // compare with memcmp.
    std::uint8_t unused = 0;
    bool operator==(const Cell&) const = default;
};
static_assert(std::has_unique_object_representations_v<Cell>);

class Canvas {
public:
    Canvas() = default;
    Canvas(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool inside(Point p) const { return p.x >= 0 && p.y >= 0 && p.x < width_ && p.y < height_; }

    const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }

    // Writes one character; cells outside the canvas are dropped. A double-width character that
    // would stick out of the right edge is drawn as a blank.
    void put(int x, int y, char32_t ch, Color fg, Color bg);
    // Writes ready cells left to right from (x, y), clipped like put: for drawings worked out
    // once and shown every frame.
    void putCells(int x, int y, std::span<const Cell> cells);
    // Writes UTF-8 text from (x, y) to the right, stopping before `maxWidth` columns are exceeded.
    // Returns the number of columns used.
    int print(int x, int y, std::string_view utf8, Color fg, Color bg, int maxWidth = 1 << 30);
    void fill(Rect r, Color fg, Color bg, char32_t ch = U' ');
    void setBackground(int x, int y, Color bg);
    void clear();

    // Where the terminal's text cursor stands after this frame; none hides it.
    std::optional<Point> cursor;

    bool operator==(const Canvas&) const = default;

private:
    // Writes `value` (width 1 or 2) at a cell inside the canvas.
    void place(int x, int y, const Cell& value) {
        Cell* c = cell(x, y);
        // Most writes put a narrow character over a narrow one: no neighbour is involved.
        if (value.width == 1 && c->width == 1) {
            *c = value;
        } else {
            placeBesideWide(x, y, value);
        }
    }
    void placeBesideWide(int x, int y, const Cell& value);
    Cell* cell(int x, int y) { return &cells_[static_cast<std::size_t>(y * width_ + x)]; }
    int width_ = 0;
    int height_ = 0;
    std::vector<Cell> cells_;
};

}  // namespace mixer::tui
