// The fault dialog and the factory-reset confirmation, both one message dialog on its own screen.
#include "app/dialogs.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/exit_status.hpp"
#include "app/panic.hpp"
#include "tui/screen.hpp"
#include "tui/widgets/message_dialog.hpp"

namespace mixer {
namespace {

// Shows `text` with `buttons` until one is chosen or Ctrl-C closes it, and returns the chosen
// button's label (empty for Ctrl-C); a fault when the screen cannot run.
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

int checkError(const Error& error, tui::TerminalFactory factory) {
    return showFault(error, std::move(factory)).status;
}

Ending showFault(const Error& error, tui::TerminalFactory factory, StderrStyle style) {
    if (error.empty()) return {ExitOk};
    Result<DialogEnd> closed = showNotice("Fault: " + error.message(), std::move(factory));
    if (!closed.ok()) return {reportScreenFailure(closed.error(), style)};
    // However it was closed: going on after a fault would let it end in the status of a success.
    return {ExitFault, closed.value().signal};
}

Result<bool> areYouSure(tui::TerminalFactory factory) {
    Result<DialogEnd> answer = confirmFactoryDefaults(std::move(factory));
    if (!answer.ok()) return answer.error();
    return answer.value().chosen == "Yes";
}

Result<DialogEnd> confirmFactoryDefaults(tui::TerminalFactory factory) {
    return runDialog("Do you want to set factory defaults?", {"Yes", "No"}, std::move(factory));
}

Result<DialogEnd> showNotice(std::string text, tui::TerminalFactory factory) {
    return runDialog(std::move(text), {"Close"}, std::move(factory));
}

}  // namespace mixer
