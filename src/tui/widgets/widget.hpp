// The base of every widget: a rectangle that draws itself and reacts to keys and clicks.
#pragma once

#include <optional>

#include "tui/draw/canvas.hpp"
#include "tui/input/event.hpp"

namespace mixer::tui {

class Widget {
public:
    virtual ~Widget() = default;

    Rect rect() const { return rect_; }
    void setRect(Rect r) { rect_ = r; }

    // Called by the screen before every draw with the terminal's size; containers place their
    // children here, self-placing widgets (dialogs) compute their own rectangle.
    virtual void layout(Size /*screen*/) {}
    virtual void draw(Canvas& canvas) const = 0;

    // A key delivered while this widget has the focus; returns whether it was used.
    virtual bool onKey(const KeyEvent& /*key*/) { return false; }
    // Text pasted while this widget has the focus; returns whether it was used. Most widgets
    // take no text, and a paste is never keys to them.
    virtual bool onPaste(const PasteEvent& /*paste*/) { return false; }
    // A left click at `p` (screen cells) on this widget, after it has taken the focus.
    virtual void onClick(Point /*p*/) {}
    // The widget a click at `p` goes to, or none: containers answer for their children.
    virtual Widget* widgetAt(Point p) { return rect_.contains(p) ? this : nullptr; }
    // The widget that takes the focus when this one is given it.
    virtual Widget* focusTarget() { return this; }
    // Whether this widget or one inside it has the focus.
    virtual bool hasFocus() const { return focused_; }
    // Where the text cursor stands while this widget has the focus; none hides it.
    virtual std::optional<Point> cursorPosition() const { return std::nullopt; }

    bool focused() const { return focused_; }
    void setFocused(bool f) { focused_ = f; }

protected:
    Rect rect_;
    bool focused_ = false;
};

}  // namespace mixer::tui
