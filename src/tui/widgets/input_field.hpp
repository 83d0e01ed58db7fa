// A single-line text field with an acceptance rule, an insertion point and sideways scroll.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tui/widgets/widget.hpp"

namespace mixer::tui {

// An acceptance rule that reads a text left to right in pieces. The rule object is its reading of
// the empty text: a copy of it reads on with `add(piece)`, and `accepted()` answers for all that
// copy has read.
template <class Rule>
concept ScanningRule = std::copyable<Rule> &&
    requires(Rule scan, const Rule& read, std::string_view piece) {
    scan.add(piece);
    { read.accepted() } -> std::convertible_to<bool>;
};

class InputField : public Widget {
public:
    // Given the whole text an insertion would produce; a refused insertion changes nothing.
    using AcceptRule = std::function<bool(std::string_view)>;
    // What a typed or pasted character stands for in this field, before the rule is asked.
    using CharacterMap = std::function<char32_t(char32_t)>;

    explicit InputField(int fieldWidth) : fieldWidth_(fieldWidth) {}

    void setAcceptRule(AcceptRule rule);
    // The field keeps a copy of `rule` that has read the text before the insertion point, so an
    // insertion costs what it adds and what follows it, not the whole text: a long paste stays
    // linear.
    template <ScanningRule Rule>
    void setAcceptRule(const Rule& rule) {
        check_ = std::make_unique<ScanningCheck<Rule>>(rule);
    }
    // Every character typed or pasted from now on is inserted as `map` gives it, and the edit
    // is then judged as if that character had been typed; none given: each is itself.
    void setCharacterMap(CharacterMap map) { characterMap_ = std::move(map); }
    // Replaces the text and puts the insertion point after its last character.
    void setText(std::string_view text);
    const std::string& text() const { return text_; }
    // The insertion point as a byte offset into the UTF-8 text.
    std::size_t cursor() const { return cursor_; }
    int fieldWidth() const { return fieldWidth_; }

    void draw(Canvas& canvas) const override;
    bool onKey(const KeyEvent& key) override;
    // One edit, as a typed character is: the pasted text without its control characters and
    // blanks (a line holds none, and a value copied from a table cell carries them around it),
    // each character as the character map gives it, is inserted at the insertion point, then
    // kept or refused whole by the rule. A paste too long to have been kept whole is refused.
    bool onPaste(const PasteEvent& paste) override;
    void onClick(Point p) override;
    std::optional<Point> cursorPosition() const override;

private:
    // Asks the rule about an insertion of `length` bytes at `at`, already made in `text`.
    class Check {
    public:
        virtual ~Check() = default;
        virtual bool accepts(std::string_view text, std::size_t at, std::size_t length) = 0;
        // The text is no longer what it was from byte `from` on.
        virtual void changedFrom(std::size_t /*from*/) {}
    };

    class PlainCheck : public Check {
    public:
        explicit PlainCheck(AcceptRule rule) : rule_(std::move(rule)) {}
        bool accepts(std::string_view text, std::size_t, std::size_t) override {
            return rule_(text);
        }

    private:
        AcceptRule rule_;
    };

    template <class Scan>
    class ScanningCheck : public Check {
    public:
        explicit ScanningCheck(const Scan& start) : start_(start), prefix_(start) {}
        bool accepts(std::string_view text, std::size_t at, std::size_t) override {
            // The bytes from `at` on have just changed.
            changedFrom(at);
            prefix_.add(text.substr(read_, at - read_));
            read_ = at;
            Scan whole = prefix_;
            whole.add(text.substr(at));
            return whole.accepted();
        }
        void changedFrom(std::size_t from) override {
            if (read_ > from) {
                prefix_ = start_;
                read_ = 0;
            }
        }

    private:
        Scan start_;   // the rule as given: the reading of the empty text
        Scan prefix_;  // of the text's first `read_` bytes
        std::size_t read_ = 0;
    };

    void insert(std::string_view bytes);
    char32_t mapped(char32_t c) const { return characterMap_ ? characterMap_(c) : c; }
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
    std::unique_ptr<Check> check_;
    CharacterMap characterMap_;
};

}  // namespace mixer::tui
