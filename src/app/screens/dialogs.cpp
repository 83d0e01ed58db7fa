// The fault dialog and the factory-reset confirmation, both one message dialog on its own screen.
#include "app/screens/dialogs.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "tui/screen.hpp"
#include "tui/widgets/message_dialog.hpp"

namespace mixer {
namespace {

// How a dialog was left: the label of the button chosen (empty for Escape and Ctrl-C), or the
// termination signal that stopped it.
struct DialogEnd {
    std::string chosen;
    int signal = 0;
};

// Shows `text` with `buttons` until one is chosen or Ctrl-C closes it; a fault when the screen
// cannot run.
Result<DialogEnd> runDialog(std::string text, std::vector<std::string> buttons,
                            tui::TerminalFactory factory) {
    std::string chosen;
    tui::Screen screen(std::move(factory));
    auto& dialog = screen.make<tui::MessageDialog>();
    dialog.setText(std::move(text));
    dialog.setButtons(std::move(buttons));
    dialog.setDoneAction([&](int, std::string_view label) {
        chosen = label;
        screen.stop();
    });
    screen.setRoot(dialog);
    screen.setFocus(&dialog);
    screen.enableMouse(true);
    if (Error failure = screen.run(); !failure.empty()) return failure;
    return DialogEnd{chosen, screen.stoppedBySignal()};
}

}  // namespace

Ending checkError(const Error& error, tui::TerminalFactory factory, StderrStyle style) {
    if (error.empty()) return {ExitOk};
    Result<int> closed = showNotice("Fault: " + error.message(), std::move(factory));
    if (!closed.ok()) return {reportScreenFailure(closed.error(), style)};
    // However it was closed: going on after a fault would let it end in the status of a success.
    return {ExitFault, closed.value()};
}

Result<Answer> areYouSure(tui::TerminalFactory factory) {
    Result<DialogEnd> end =
        runDialog("Do you want to set factory defaults?", {"Yes", "No"}, std::move(factory));
    if (!end.ok()) return end.error();
    return Answer{end.value().chosen == "Yes", end.value().signal};
}

Result<int> showNotice(std::string text, tui::TerminalFactory factory) {
    Result<DialogEnd> end = runDialog(std::move(text), {"Close"}, std::move(factory));
    if (!end.ok()) return end.error();
    return end.value().signal;
}

}  // namespace mixer
