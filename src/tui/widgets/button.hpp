// A button: a filled rectangle with a centred label; Enter or a click runs its action.
#pragma once

#include <functional>
#include <string>

#include "tui/widgets/widget.hpp"

namespace mixer::tui {

class Button : public Widget {
public:
    struct Colors {
        Color background = colors::Blue;
        Color focusedBackground = colors::White;
        Color label = colors::White;
        Color focusedLabel = colors::Black;
    };

    explicit Button(std::string label) : label_(std::move(label)) {}

    void setColors(Colors c) { colors_ = c; }
    void setSelectedAction(std::function<void()> action) { action_ = std::move(action); }
    const std::string& label() const { return label_; }

    void draw(Canvas& canvas) const override;
    bool onKey(const KeyEvent& key) override;
    void onClick(Point) override { select(); }

private:
    void select() {
        if (action_) action_();
    }
    std::string label_;
    Colors colors_;
    std::function<void()> action_;
};

}  // namespace mixer::tui
