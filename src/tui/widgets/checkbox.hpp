// A one-cell checkbox: "X" when checked; Enter, Space or a click toggles it.
#pragma once

#include "tui/widgets/widget.hpp"

namespace mixer::tui {

class Checkbox : public Widget {
public:
    bool checked() const { return checked_; }
    void setChecked(bool on) { checked_ = on; }

    void draw(Canvas& canvas) const override;
    bool onKey(const KeyEvent& key) override;
    void onClick(Point) override { checked_ = !checked_; }

private:
    bool checked_ = false;
};

}  // namespace mixer::tui
