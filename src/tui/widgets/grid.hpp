// A grid container: fixed and flexible columns, equal-weight rows, and cell lines drawn as a
// ring around each widget.
#pragma once

#include <vector>

#include "tui/widgets/widget.hpp"

namespace mixer::tui {

class Grid : public Widget {
public:
    // A width of 0 makes a column flexible: flexible columns share what fixed ones leave.
    void setColumns(std::vector<int> widths) { columns_ = std::move(widths); }
    void setLines(bool on) { lines_ = on; }
    // Places a widget; `focusMark` makes it the one that takes the focus when the grid is given it.
    void add(Widget& widget, int row, int column, int rowSpan = 1, int columnSpan = 1,
             bool focusMark = false);

    void layout(Size screen) override;
    void draw(Canvas& canvas) const override;
    Widget* widgetAt(Point p) override;
    Widget* focusTarget() override;
    bool hasFocus() const override;

private:
    struct Item {
        Widget* widget;
        int row, column, rowSpan, columnSpan;
        bool focusMark;
    };
    // Line cells side by side on one line, ready to copy.
    struct LineRun {
        Point at;
        std::vector<Cell> cells;
    };
    std::vector<int> sizes(const std::vector<int>& requested, int count, int space) const;
    void placeLines();

    std::vector<int> columns_;
    std::vector<Item> items_;
    bool lines_ = false;
    // The lines follow from the widgets' rectangles alone, so they are worked out again only
    // when a layout moves something.
    std::vector<LineRun> lineRuns_;
    std::vector<Rect> linesFor_;  // the grid's rectangle, then each item's, when last worked out
};

}  // namespace mixer::tui
