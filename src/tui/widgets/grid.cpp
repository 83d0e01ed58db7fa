// A grid container with cell lines drawn as one-cell rings around its widgets.
#include "tui/widgets/grid.hpp"

#include <algorithm>

#include "tui/draw/text.hpp"

namespace mixer::tui {
namespace {

// One bit per direction in which a line leaves a cell; a cell's bits are or-ed together from every
// ring that passes it.
enum Arm : unsigned { Up = 1, Down = 2, Left = 4, Right = 8 };

// Maps the union of arms to its box-drawing character. A lone Up or Down still draws a vertical
// line, and any set not listed, such as a lone Left or Right, draws a horizontal one.
char32_t lineChar(unsigned arms) {
    switch (arms) {
        case Up | Down:
            return U'│';
        case Left | Right:
            return U'─';
        case Right | Down:
            return U'┌';
        case Left | Down:
            return U'┐';
        case Right | Up:
            return U'└';
        case Left | Up:
            return U'┘';
        case Up | Down | Right:
            return U'├';
        case Up | Down | Left:
            return U'┤';
        case Left | Right | Down:
            return U'┬';
        case Left | Right | Up:
            return U'┴';
        case Up | Down | Left | Right:
            return U'┼';
        case Up:
        case Down:
            return U'│';
        default:
            return U'─';
    }
}

}  // namespace

void Grid::add(Widget& widget, int row, int column, int rowSpan, int columnSpan, bool focusMark) {
    // Spans below 1 are raised to 1; row and column are stored as given.
    items_.push_back(
        {&widget, row, column, std::max(rowSpan, 1), std::max(columnSpan, 1), focusMark});
}

// Sizes of `count` tracks sharing `space` cells: fixed ones get their size, flexible ones
// (0 or not given) split the rest evenly, the first ones taking the remainder.
std::vector<int> Grid::sizes(const std::vector<int>& requested, int count, int space) const {
    // Example: requested {10, 0, 0}, count 3, space 25: fixed 10, two flexible tracks, rest 15,
    // share 7, extra 1, giving {10, 8, 7}.
    std::vector<int> out(static_cast<std::size_t>(count), 0);
    int fixed = 0, flexible = 0;
    for (int i = 0; i < count; ++i) {
        int r = i < static_cast<int>(requested.size()) ? requested[static_cast<std::size_t>(i)] : 0;
        if (r > 0) {
            out[static_cast<std::size_t>(i)] = r;
            fixed += r;
        } else {
            ++flexible;
        }
    }
    // With no flexible track the space is ignored, and fixed sizes are never shrunk when space is
    // short.
    if (flexible == 0) return out;
    int rest = std::max(space - fixed, 0);
    int share = rest / flexible, extra = rest % flexible;
    for (int i = 0; i < count; ++i) {
        int r = i < static_cast<int>(requested.size()) ? requested[static_cast<std::size_t>(i)] : 0;
        // extra is decremented at each flexible track, so the first extra flexible tracks get one
        // more cell.
        if (r <= 0) out[static_cast<std::size_t>(i)] = share + (extra-- > 0 ? 1 : 0);
    }
    return out;
}

void Grid::layout(Size screen) {
    // Rows come only from the items; there are at least as many columns as requested widths, even
    // when no item uses them.
    int rows = 0, cols = static_cast<int>(columns_.size());
    for (const Item& item : items_) {
        rows = std::max(rows, item.row + item.rowSpan);
        cols = std::max(cols, item.column + item.columnSpan);
    }
    // With lines, a one-cell gap goes before, between and after the tracks. Example: width 20 with
    // two flexible columns leaves 17, so widths are {9, 8} and xs are x + 1, x + 11, x + 20.
    int gap = lines_ ? 1 : 0;
    std::vector<int> widths = sizes(columns_, cols, rect_.width - gap * (cols + 1));
    // Rows have no requested heights, so every row is flexible.
    std::vector<int> heights = sizes({}, rows, rect_.height - gap * (rows + 1));
    std::vector<int> xs(static_cast<std::size_t>(cols) + 1), ys(static_cast<std::size_t>(rows) + 1);
    xs[0] = rect_.x + gap;
    for (std::size_t i = 0; i < widths.size(); ++i) xs[i + 1] = xs[i] + widths[i] + gap;
    ys[0] = rect_.y + gap;
    for (std::size_t i = 0; i < heights.size(); ++i) ys[i + 1] = ys[i] + heights[i] + gap;

    for (const Item& item : items_) {
        auto c0 = static_cast<std::size_t>(item.column), r0 = static_cast<std::size_t>(item.row);
        auto c1 = c0 + static_cast<std::size_t>(item.columnSpan);
        auto r1 = r0 + static_cast<std::size_t>(item.rowSpan);
        // A spanning widget runs from the start of its first track to the end of its last, taking
        // in the gaps between; subtracting gap drops the gap after the last track.
        item.widget->setRect({xs[c0], ys[r0], xs[c1] - gap - xs[c0], ys[r1] - gap - ys[r0]});
        item.widget->layout(screen);
    }
    if (lines_) placeLines();
}

void Grid::placeLines() {
    std::vector<Rect> placed{rect_};
    for (const Item& item : items_) placed.push_back(item.widget->rect());
    // The runs are rebuilt only when the grid's rect or any widget's rect differs from the last
    // build; otherwise the cached runs are kept.
    if (placed == linesFor_) return;
    linesFor_ = std::move(placed);
    lineRuns_.clear();

    // Each widget's ring adds its arms to the cells it passes; shared cells show the union.
    int w = rect_.width, h = rect_.height;
    // linesFor_ is already updated here, so an empty grid stays cached with no runs.
    if (w <= 0 || h <= 0) return;
    std::vector<unsigned> arms(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    auto add = [&](int x, int y, unsigned a) {
        int lx = x - rect_.x, ly = y - rect_.y;
        // Cells outside the grid's own rect are dropped.
        if (lx < 0 || ly < 0 || lx >= w || ly >= h) return;
        arms[static_cast<std::size_t>(ly * w + lx)] |= a;
    };
    for (const Item& item : items_) {
        Rect r = item.widget->rect();
        // The ring lies one cell outside the widget's rect, in the gap cells that layout leaves
        // around each track.
        int left = r.x - 1, right = r.x + r.width, top = r.y - 1, bottom = r.y + r.height;
        for (int x = r.x; x < right; ++x) {
            add(x, top, Left | Right);
            add(x, bottom, Left | Right);
        }
        for (int y = r.y; y < bottom; ++y) {
            add(left, y, Up | Down);
            add(right, y, Up | Down);
        }
        add(left, top, Right | Down);
        add(right, top, Left | Down);
        add(left, bottom, Right | Up);
        add(right, bottom, Left | Up);
    }
    // The scan goes row by row, left to right, so runs come out in screen order.
    for (int ly = 0; ly < h; ++ly) {
        for (int lx = 0; lx < w; ++lx) {
            unsigned a = arms[static_cast<std::size_t>(ly * w + lx)];
            if (!a) continue;
            char32_t ch = lineChar(a);
            Cell cell{ch, static_cast<std::uint8_t>(charWidth(ch)), colors::White, colors::Black};
            Point at{rect_.x + lx, rect_.y + ly};
            LineRun* last = lineRuns_.empty() ? nullptr : &lineRuns_.back();
            // A new run starts when the row changes or an empty cell breaks the row; otherwise the
            // cell extends the last run.
            if (!last || last->at.y != at.y ||
                last->at.x + static_cast<int>(last->cells.size()) != at.x) {
                last = &lineRuns_.emplace_back(LineRun{at, {}});
            }
            last->cells.push_back(cell);
        }
    }
}

void Grid::draw(Canvas& canvas) const {
    if (lines_) {
        // Lines are drawn before the widgets, so a widget that reaches into a gap covers them.
        for (const LineRun& run : lineRuns_) canvas.putCells(run.at.x, run.at.y, run.cells);
    }
    for (const Item& item : items_) item.widget->draw(canvas);
}

Widget* Grid::widgetAt(Point p) {
    // Items are checked in the order they were added, so where rects overlap the earliest item
    // wins; a point in a gap or on a line finds nothing.
    for (const Item& item : items_) {
        if (item.widget->rect().contains(p)) return item.widget->widgetAt(p);
    }
    return nullptr;
}

Widget* Grid::focusTarget() {
    for (const Item& item : items_) {
        // The first item added with focusMark decides; with none the grid itself takes focus.
        if (item.focusMark) return item.widget->focusTarget();
    }
    return this;
}

bool Grid::hasFocus() const {
    // A focused child also counts, which is what a surrounding Box checks when it chooses double
    // lines.
    if (focused_) return true;
    return std::any_of(items_.begin(), items_.end(),
                       [](const Item& item) { return item.widget->hasFocus(); });
}

}  // namespace mixer::tui
