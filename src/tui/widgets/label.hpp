// A read-only line of text, left-aligned in its cell.
#pragma once

#include <string>

#include "tui/widgets/widget.hpp"

namespace mixer::tui {

class Label : public Widget {
public:
    explicit Label(std::string text, Color fg = colors::White, Color bg = colors::Black)
        : text_(std::move(text)), fg_(fg), bg_(bg) {}

    const std::string& text() const { return text_; }
    void draw(Canvas& canvas) const override;

private:
    std::string text_;
    Color fg_, bg_;
};

}  // namespace mixer::tui
