// A bordered box with a left-aligned title around one widget.
#pragma once

#include <string>

#include "tui/widgets/widget.hpp"

namespace mixer::tui {

// Holds a reference to the inner widget, which must outlive the box; hit-testing, the focus target
// and the focus state are all passed to it, so the box itself is never the target of a click or of
// focus.
class Box : public Widget {
public:
    explicit Box(Widget& inner) : inner_(inner) {}

    void setTitle(std::string title) { title_ = std::move(title); }
    void setBorder(bool on) { border_ = on; }

    void layout(Size screen) override;
    void draw(Canvas& canvas) const override;
    Widget* widgetAt(Point p) override { return inner_.widgetAt(p); }
    Widget* focusTarget() override { return inner_.focusTarget(); }
    bool hasFocus() const override { return inner_.hasFocus(); }

private:
    Widget& inner_;
    std::string title_;
    // Off by default: the inner widget gets the whole rect and no frame or title is drawn.
    bool border_ = false;
};

}  // namespace mixer::tui
