// Fuzzes the whole settings form through the in-memory terminal: any input bytes, split across
// reads anywhere, with pauses and size changes. No crash; every field holds a text the rule
// accepted or deletions left; the focus cycle stays on its 36 controls; nothing is drawn
// outside the terminal. It builds the form on a screen of its own and checks it through the
// form's key handling and the terminal's waits.
//
// Input: bytes typed, where 0xFF starts a step of the script instead:
//   FF FF      a 0xFF byte typed
//   FF 'r' w h the terminal becomes (w % 161) by (h % 61) cells, zero included
//   FF 't' n   n * 4 ms pass, so the Escape wait and the double-click interval can run out
//   FF other   the bytes before and after arrive in separate reads
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/screens/settings_form.hpp"
#include "settings/no_device_source.hpp"
#include "tui/draw/text.hpp"
#include "tui/screen.hpp"
#include "tui/term/renderer.hpp"
#include "tui/testing/memory_terminal.hpp"
#include "tui/widgets/input_field.hpp"

namespace {

using namespace mixer;
using tui::Canvas;

constexpr std::size_t CycleLength = 36;
constexpr unsigned char Step = 0xFF;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "form invariant broken: %s\n", what);
    std::abort();
}

// Follows the renderer's bytes as a terminal would, and fails on any character put outside the
// screen, any cursor move off it, a line feed that would scroll, or output that relies on what
// terminals do differently: where the cursor stands after a character in the last column, except
// that a carriage return then goes to the start of that line when it moves the cursor at all.
class OutputModel {
public:
    void forget() {
        known_ = false;
        atEdge_ = false;
    }

    void check(std::string_view bytes, int width, int height) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte == 0x1b) {
                i = controlSequence(bytes, i, width, height);
            } else if (byte == '\r') {
                carriageReturn();
                ++i;
            } else if (byte == '\n') {
                if (!known_ || atEdge_ || y_ + 1 >= height) {
                    fail("a line feed scrolls or goes nowhere known");
                }
                ++y_;
                ++i;
            } else if (byte < 0x20) {
                fail("a control character is written");
            } else {
                i = character(bytes, i, width, height);
            }
        }
    }

private:
    std::size_t character(std::string_view bytes, std::size_t i, int width, int height) {
        std::size_t end = i + 1;
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) ++end;
        const std::u32string ch = tui::decodeUtf8(bytes.substr(i, end - i));
        const int w = ch.size() == 1 ? tui::charWidth(ch[0]) : 1;
        if (!known_ || atEdge_) fail("a character is put where the cursor is not known");
        if (x_ < 0 || y_ < 0 || y_ >= height || x_ + w > width) {
            fail("a character is put outside the terminal");
        }
        edgeFromStart_ = x_ == 0;
        x_ += w;
        atEdge_ = x_ >= width;
        return end;
    }

    void carriageReturn() {
        // At the edge after a character that began in column 0 the return does not move the
        // cursor, and some terminals then keep waiting to wrap.
        if (atEdge_ && edgeFromStart_) known_ = false;
        atEdge_ = false;
        x_ = 0;
    }

private:
    std::size_t controlSequence(std::string_view bytes, std::size_t i, int width, int height) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') fail("an escape that is not CSI");
        std::size_t at = i + 2;
        bool isPrivate = at < bytes.size() && bytes[at] == '?';
        if (isPrivate) ++at;
        std::array<int, 2> params{0, 0};
        int count = 0;
        while (at < bytes.size() && ((bytes[at] >= '0' && bytes[at] <= '9') || bytes[at] == ';')) {
            if (bytes[at] == ';') {
                ++count;
            } else if (count < 2) {
                params[static_cast<std::size_t>(count)] =
                    params[static_cast<std::size_t>(count)] * 10 + (bytes[at] - '0');
            }
            ++at;
        }
        if (at >= bytes.size()) fail("a control sequence is cut off");
        const char final = bytes[at];
        const int n = params[0] == 0 ? 1 : params[0];
        if (isPrivate || final == 'm' || final == 'J' || final == 'K') return at + 1;
        switch (final) {
            case 'H': {
                const int row = params[0] == 0 ? 1 : params[0];
                const int column = params[1] == 0 ? 1 : params[1];
                y_ = row - 1;
                x_ = column - 1;
                known_ = true;
                atEdge_ = false;
                // Home is where a clear starts, on a screen of any size.
                if ((x_ != 0 || y_ != 0) && (x_ >= width || y_ >= height)) {
                    fail("the cursor is sent outside the terminal");
                }
                return at + 1;
            }
            case 'A':
                y_ -= n;
                break;
            case 'B':
                y_ += n;
                break;
            case 'C':
                x_ += n;
                break;
            case 'D':
                x_ -= n;
                break;
            default:
                fail("an unexpected control sequence");
        }
        if (!known_ || atEdge_) fail("a relative move from where the cursor is not known");
        if (x_ < 0 || y_ < 0 || x_ >= width || y_ >= height) fail("a move leaves the terminal");
        return at + 1;
    }

    int x_ = 0;
    int y_ = 0;
    bool known_ = false;
    bool atEdge_ = false;         // a character ended in the last column; the line is known
    bool edgeFromStart_ = false;  // and it began in column 0
};

// Whether `now` is `before` with one run of characters removed, as every deletion key does.
bool isDeletion(const std::string& before, const std::string& now) {
    if (now.size() >= before.size()) return false;
    std::size_t prefix = 0;
    while (prefix < now.size() && before[prefix] == now[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < now.size() - prefix &&
           before[before.size() - 1 - suffix] == now[now.size() - 1 - suffix]) {
        ++suffix;
    }
    return prefix + suffix == now.size();
}

// Checks the form's fields and focus as the run goes: each key through the form's own key
// handling, the fields once more at every wait for input and at the end.
class FormChecker {
public:
    explicit FormChecker(tui::Screen& screen, SettingsForm& form) : screen_(screen), form_(form) {
        screen.setInputCapture([this](const tui::KeyEvent& key) { return capture(key); });
    }

    // Only a key changes a field's text, so a check before each key and at each wait sees every
    // change on its own.
    void checkFields() {
        // Every field of the form is in its focus cycle.
        for (const tui::Widget* widget : form_.focusCycle()) {
            const auto* field = dynamic_cast<const tui::InputField*>(widget);
            if (!field) continue;
            const std::string& text = field->text();
            if (field->cursor() > text.size()) fail("a field's cursor beyond its text");
            auto [known, fresh] = texts_.try_emplace(field, text);
            const std::string& before = known->second;
            if (fresh) {
                if (!acceptFloatText(text)) fail("a field starts with a text the rule refuses");
                continue;
            }
            if (text != before && !acceptFloatText(text) && !isDeletion(before, text)) {
                fail("a field holds a text neither accepted nor left by a deletion");
            }
            known->second = text;
        }
    }

private:
    std::optional<tui::KeyEvent> capture(const tui::KeyEvent& key) {
        checkFields();
        std::optional<tui::KeyEvent> passed = form_.captureKey(key);
        checkFocus(key);
        return passed;
    }

    // Mirrors the form's focus index: plain Tab and Back-tab walk the cycle of 36 controls, each
    // met again at the same place, and nothing else moves along it.
    void checkFocus(const tui::KeyEvent& key) {
        if (key.mods != tui::Mod::None) return;
        if (key.key == tui::Key::Tab) {
            index_ = (index_ + 1) % CycleLength;
        } else if (key.key == tui::Key::Backtab) {
            index_ = (index_ + CycleLength - 1) % CycleLength;
        } else {
            return;
        }
        if (form_.focusCycle().size() != CycleLength) fail("the focus cycle is not 36 long");
        const tui::Widget* focus = screen_.focus();
        if (!focus) fail("Tab or Back-tab left nothing focused");
        if (focus != form_.focusCycle()[index_]->focusTarget()) {
            fail("Tab or Back-tab reached a control off its place in the cycle");
        }
        const tui::Widget*& expected = cycle_[index_];
        if (!expected) {
            for (const tui::Widget* other : cycle_) {
                if (other == focus) fail("two places of the cycle hold the same control");
            }
            expected = focus;
        }
        if (focus != expected) fail("a place of the cycle holds another control than before");
    }

    tui::Screen& screen_;
    SettingsForm& form_;
    std::map<const tui::InputField*, std::string> texts_;
    std::array<const tui::Widget*, CycleLength> cycle_{};
    std::size_t index_ = 0;
};

// The terminal a form run gets: the scripted in-memory one, with every frame checked, and the
// form checked before each wait for input.
class CheckedTerminal : public tui::Terminal {
public:
    CheckedTerminal(tui::MemoryTerminal& script, FormChecker& checker)
        : script_(script), checker_(checker) {}

    Error open(bool mouse) override {
        model_.forget();
        return script_.open(mouse);
    }
    void setOptions(const tui::TakeOverOptions& options) override { script_.setOptions(options); }
    int termination() const override { return script_.termination(); }
    void close() override { script_.close(); }
    tui::Size size() override { return script_.size(); }
    tui::Clock::time_point now() override { return script_.now(); }

    void present(const Canvas& frame) override {
        const tui::Size size = script_.size();
        if (frame.width() != size.width || frame.height() != size.height) {
            fail("a frame of another size than the terminal");
        }
        if (frame.cursor && !frame.inside(*frame.cursor)) fail("the cursor outside the terminal");
        std::string bytes;
        renderer_.appendFrame(shown_ ? &*shown_ : nullptr, frame, bytes);
        model_.check(bytes, size.width, size.height);
        shown_ = frame;
        script_.present(frame);
    }

    tui::TerminalInput wait(std::optional<std::chrono::milliseconds> timeout) override {
        checker_.checkFields();
        tui::TerminalInput input = script_.wait(timeout);
        // As the real terminal does: after a size change nothing on the screen is known.
        if (input.kind == tui::TerminalInput::Kind::Resize) forgetScreen();
        return input;
    }

    void repaintAll() override {
        forgetScreen();
        script_.repaintAll();
    }

private:
    void forgetScreen() {
        shown_.reset();
        renderer_.forget();
        model_.forget();
    }

    tui::MemoryTerminal& script_;
    tui::Renderer renderer_{tui::ColorMode::TrueColor};
    std::optional<Canvas> shown_;
    OutputModel model_;
    FormChecker& checker_;
};

void readScript(const std::uint8_t* data, std::size_t size, tui::MemoryTerminal& terminal) {
    std::string typed;
    auto flush = [&] {
        if (!typed.empty()) terminal.type(std::move(typed));
        typed.clear();
    };
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != Step) {
            typed += static_cast<char>(data[i]);
            continue;
        }
        const int op = i + 1 < size ? data[++i] : -1;
        if (op == Step) {
            typed += static_cast<char>(Step);
        } else if (op == 'r' && i + 2 < size) {
            flush();
            terminal.resize({data[i + 1] % 161, data[i + 2] % 61});
            i += 2;
        } else if (op == 't' && i + 1 < size) {
            flush();
            terminal.advance(std::chrono::milliseconds(data[++i] * 4));
        } else {
            flush();
        }
    }
    flush();
    // Whatever is pending resolves, then Ctrl-C closes the form if nothing did before.
    terminal.advance(std::chrono::seconds(1));
    terminal.type("\x03");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tui::MemoryTerminal terminal;
    readScript(data, size, terminal);
    FormChecker* checker = nullptr;
    tui::Screen screen([&] { return std::make_unique<CheckedTerminal>(terminal, *checker); });
    SettingsForm form(screen, getSettings().value());
    FormChecker formChecker(screen, form);
    checker = &formChecker;
    Result<FormChoice> choice = form.run();
    if (!choice.ok()) fail("the form's screen failed");
    if (choice.value() != ChoiceQuit && choice.value() != ChoiceApply &&
        choice.value() != ChoiceFactoryDefaults) {
        fail("an unknown choice");
    }
    formChecker.checkFields();
    const Settings settings = form.read();
    if (settings.stage2Threshold.size() != HopperCount) fail("a row read back short");
    if (!terminal.closed()) fail("the terminal was not given back");
    return 0;
}
