// A screen run: the event loop, focus, key capture and click detection.
#include "tui/screen.hpp"

namespace mixer::tui {
namespace {

constexpr char32_t CtrlC = 3;
constexpr char32_t CtrlL = 12;

bool isCtrlC(const KeyEvent& key) {
    return key.key == Key::Control && key.rune == CtrlC;
}

// Ctrl-L with no other modifier, as every full-screen program reads it: paint everything again.
bool isCtrlL(const KeyEvent& key) {
    return key.key == Key::Control && key.rune == CtrlL && key.mods == Mod::Ctrl;
}

}  // namespace

Screen::Screen(TerminalFactory factory) : factory_(std::move(factory)) {}

Screen::~Screen() {
    if (terminal_) terminal_->close();
}

void Screen::setFocus(Widget* widget) {
    if (widget) widget = widget->focusTarget();
    if (focus_) focus_->setFocused(false);
    focus_ = widget;
    if (focus_) focus_->setFocused(true);
}

Error Screen::run() {
    terminal_ = factory_();
    if (Error error = terminal_->open(mouse_); !error.empty()) {
        terminal_.reset();
        return error;
    }
    // Asked once here and at each size change, not at every frame: for the tty it is a system
    // call, and the size changes only with the signal that brings the Resize.
    size_ = terminal_->size();
    running_ = true;
    stoppedBy_ = 0;
    redraw();
    Error failure;
    while (running_) {
        std::optional<std::chrono::milliseconds> timeout;
        if (decoder_.wantsEscapeWait()) timeout = std::chrono::milliseconds(EscapeWaitMs);
        TerminalInput input = terminal_->wait(timeout);
        switch (input.kind) {
            case TerminalInput::Kind::Bytes:
                handleAll(decoder_.feed(input.bytes));
                break;
            case TerminalInput::Kind::Timeout:
                handleAll(decoder_.expire());
                break;
            case TerminalInput::Kind::Resize:
                size_ = terminal_->size();
                redraw();
                break;
            case TerminalInput::Kind::Signal:
                // The terminal is given back first: whoever asked for the signal as input has
                // lines to print on it before the signal takes its course.
                stoppedBy_ = input.signal;
                running_ = false;
                break;
            case TerminalInput::Kind::Closed:
                failure = input.error;
                running_ = false;
                break;
        }
    }
    terminal_->close();
    terminal_.reset();
    return failure;
}

// Events that arrived together (a paste, keys typed ahead) are handled one by one and drawn
// once: their frames would all go to the terminal in one write before the next wait, where it
// could only ever show the last.
void Screen::handleAll(const std::vector<Event>& events) {
    for (const Event& event : events) {
        if (!running_) break;
        handle(event, terminal_->now());
    }
    if (redrawDue_) redraw();
}

void Screen::handle(const Event& event, Clock::time_point now) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        handleKey(*key);
    } else {
        handleMouse(std::get<MouseEvent>(event), now);
    }
}

void Screen::handleKey(const KeyEvent& key) {
    KeyEvent passed = key;
    if (capture_) {
        std::optional<KeyEvent> result = capture_(key);
        if (!result) {
            redrawDue_ = true;
            return;
        }
        passed = *result;
    }
    if (isCtrlC(passed)) {
        stop();
        return;
    }
    if (isCtrlL(passed)) {
        if (terminal_) terminal_->repaintAll();
        redrawDue_ = true;
        return;
    }
    if (focus_) focus_->onKey(passed);
    redrawDue_ = true;
}

void Screen::handleMouse(const MouseEvent& mouse, Clock::time_point now) {
    if (!mouse_) return;
    bool left = mouse.button == MouseButton::Left;
    if (mouse.action == MouseAction::Press) {
        if (left) press_ = mouse;
        redrawDue_ = true;
        return;
    }
    if (mouse.action != MouseAction::Release) return;
    // Legacy reports do not say which button was released.
    bool leftRelease = left || mouse.button == MouseButton::None;
    bool click = leftRelease && press_ && press_->x == mouse.x && press_->y == mouse.y;
    if (leftRelease) press_.reset();
    if (click) {
        bool doubleClick = lastClick_ && now - *lastClick_ < DoubleClickInterval;
        // The click after a double click counts as a plain one again.
        lastClick_ = doubleClick ? std::nullopt : std::optional<Clock::time_point>(now);
        Point p{mouse.x, mouse.y};
        if (!doubleClick && root_) {
            if (Widget* target = root_->widgetAt(p)) {
                setFocus(target);
                target->onClick(p);
            }
        }
    }
    redrawDue_ = true;
}

void Screen::redraw() {
    redrawDue_ = false;
    if (!terminal_) return;
    const Size size = size_;
    if (canvas_.width() != size.width || canvas_.height() != size.height) {
        canvas_ = Canvas(size.width, size.height);
    } else {
        canvas_.clear();
    }
    if (root_) {
        root_->layout(size);
        root_->draw(canvas_);
    }
    std::optional<Point> cursor = focus_ ? focus_->cursorPosition() : std::nullopt;
    canvas_.cursor = cursor && canvas_.inside(*cursor) ? cursor : std::nullopt;
    terminal_->present(canvas_);
}

}  // namespace mixer::tui
