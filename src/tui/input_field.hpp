// A single-line text field with an acceptance rule, an insertion point and sideways scroll.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tui/widget.hpp"

namespace mixer::tui {

class InputField : public Widget {
public:
    // Given the whole text an insertion would produce; a refused insertion changes nothing.
    using AcceptRule = std::function<bool(std::string_view)>;

    explicit InputField(int fieldWidth) : fieldWidth_(fieldWidth) {}

    void setAcceptRule(AcceptRule rule) { accept_ = std::move(rule); }
    // Replaces the text and puts the insertion point after its last character.
    void setText(std::string_view text);
    const std::string& text() const { return text_; }
    // The insertion point as a byte offset into the UTF-8 text.
    std::size_t cursor() const { return cursor_; }
    int fieldWidth() const { return fieldWidth_; }

    void draw(Canvas& canvas) const override;
    bool onKey(const KeyEvent& key) override;
    void onClick(Point p) override;
    std::optional<Point> cursorPosition() const override;

private:
    void insert(char32_t ch);
    void moveTo(std::size_t position);
    void erase(std::size_t from, std::size_t to);
    std::size_t previous(std::size_t position) const;
    std::size_t next(std::size_t position) const;
    std::size_t wordLeft() const;
    std::size_t wordRight() const;
    int columns(std::size_t from, std::size_t to) const;
    void keepCursorVisible();

    int fieldWidth_;
    std::string text_;
    std::size_t cursor_ = 0;
    std::size_t scroll_ = 0;  // byte offset of the first character shown
    AcceptRule accept_;
};

}  // namespace mixer::tui
