// The fault dialog, which ends the program, and the factory-reset confirmation.
#include "app/dialogs.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/panic.hpp"
#include "tui/screen.hpp"
#include "tui/widgets/message_dialog.hpp"

namespace mixer {
namespace {

// A screen that cannot start (or whose terminal goes away) ends the program; the terminal has
// been given back by then.
void runOrPanic(tui::Screen& screen) {
    if (std::optional<std::string> failure = screen.run()) panic(*failure);
}

// Returns once the dialog has been closed and the terminal given back.
void showFault(const std::string& message, tui::TerminalFactory factory) {
    tui::Screen screen(std::move(factory));
    auto& dialog = screen.make<tui::MessageDialog>();
    dialog.setText("Fault: " + message);
    dialog.setButtons({"Close"});
    dialog.setDoneAction([&screen](int, std::string_view) { screen.stop(); });
    screen.setRoot(dialog);
    screen.setFocus(&dialog);
    screen.enableMouse(true);
    runOrPanic(screen);
}

}  // namespace

void checkError(const Error& error, tui::TerminalFactory factory) {
    if (error.empty()) return;
    showFault(error.message(), std::move(factory));
    // Whether closed by Close, Enter, Escape or Ctrl-C: going on with the run sequence would
    // let a fault end in the status of a success.
    std::exit(ExitFault);
}

bool areYouSure(tui::TerminalFactory factory) {
    bool answer = false;
    tui::Screen screen(std::move(factory));
    auto& dialog = screen.make<tui::MessageDialog>();
    dialog.setText("Do you want to set factory defaults?");
    dialog.setButtons({"Yes", "No"});
    dialog.setDoneAction([&](int, std::string_view label) {
        answer = label == "Yes";
        screen.stop();
    });
    screen.setRoot(dialog);
    screen.setFocus(&dialog);
    screen.enableMouse(true);
    runOrPanic(screen);
    // Ctrl-C stops the screen without the done action: the answer stays no.
    return answer;
}

}  // namespace mixer
