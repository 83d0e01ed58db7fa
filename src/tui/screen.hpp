// A screen run: owns its widgets and the terminal while it runs, and runs the event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "tui/input/input_decoder.hpp"
#include "tui/term/terminal.hpp"
#include "tui/widgets/widget.hpp"

namespace mixer::tui {

inline constexpr auto DoubleClickInterval = std::chrono::milliseconds(500);

class Screen {
public:
    // Sees every key before the loop and the focused widget; returns the key to pass on.
    using KeyCapture = std::function<std::optional<KeyEvent>(const KeyEvent&)>;

    explicit Screen(TerminalFactory factory = openTty);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Creates a widget owned by this screen.
    template <class W, class... Args>
    W& make(Args&&... args) {
        auto widget = std::make_unique<W>(std::forward<Args>(args)...);
        W& ref = *widget;
        widgets_.push_back(std::move(widget));
        return ref;
    }

    void setRoot(Widget& root) { root_ = &root; }
    void setFocus(Widget* widget);
    Widget* focus() const { return focus_; }
    void setInputCapture(KeyCapture capture) { capture_ = std::move(capture); }
    void enableMouse(bool on) { mouse_ = on; }
    // Ends the loop once the current event has been handled; callable from any handler.
    void stop() { running_ = false; }

    // Runs the loop until stop(), Ctrl-C or a termination signal the terminal hands over as
    // input, and gives the terminal back. Returns a fault when the terminal cannot be started or
    // goes away; empty when the run ended normally.
    Error run();
    // The termination signal that ended the last run, 0 when none did.
    int stoppedBySignal() const { return stoppedBy_; }

private:
    // One event, as the loop handles it; the loop draws the screen once it has handled the
    // events that arrived together.
    void handle(const Event& event, Clock::time_point now);
    void handleKey(const KeyEvent& key);
    void handleMouse(const MouseEvent& mouse, Clock::time_point now);
    void handleAll(const std::vector<Event>& events);
    void redraw();

    TerminalFactory factory_;
    std::unique_ptr<Terminal> terminal_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    Widget* root_ = nullptr;
    Widget* focus_ = nullptr;
    KeyCapture capture_;
    bool mouse_ = false;
    bool running_ = false;
    int stoppedBy_ = 0;
    bool redrawDue_ = false;  // a handled event may have changed what the screen shows
    InputDecoder decoder_;
    Size size_;  // the terminal's, as of the start or the last size change
    Canvas canvas_;

    // Click tracking: a press remembered until its release, and the time of the last click.
    std::optional<MouseEvent> press_;
    std::optional<Clock::time_point> lastClick_;
};

}  // namespace mixer::tui
