// The program's life from start to exit: settings, fault check, form, and the choice it returns.
#include "app/run_sequence.hpp"

#include "app/dialogs.hpp"
#include "app/settings_form.hpp"

namespace mixer {

int runSequence(SettingsSource source, tui::TerminalFactory factory) {
    auto [settings, error] = source();
    checkError(error, factory);

    auto [choice, edited] = showForm(settings, factory);
    settings = edited;  // the edited record replaces the original and goes nowhere else

    switch (choice) {
        case ChoiceApply:
            checkError(Error{}, factory);
            return 0;
        case ChoiceFactoryDefaults:
            if (areYouSure(factory)) checkError(Error{}, factory);
            return 0;
        case ChoiceQuit:
        default:
            return 0;
    }
}

}  // namespace mixer
