// The program's life from start to exit: settings read, fault check, form, the writes its
// buttons call for, and the exit status it all comes to.
#include "app/run_sequence.hpp"

#include "app/dialogs.hpp"
#include "app/exit_status.hpp"
#include "app/panic.hpp"
#include "app/settings_form.hpp"
#include "settings/settings_demo.hpp"

namespace mixer {

SettingsLink noDeviceLink() {
    return {getSettings, [](const Settings&) { return Error{}; },
            [](const Settings&) { return Error{}; }};
}

int runSequence(const SettingsLink& link, tui::TerminalFactory factory) {
    Result<Settings> read = link.read();
    if (!read.ok()) {
        // A failed read always ends here, even one that gave no reason.
        const Error& why = read.error();
        return checkError(why.empty() ? Error::fault("the settings could not be read") : why,
                          factory);
    }

    Result<FormResult> form = showForm(read.value(), factory);
    if (!form.ok()) return reportScreenFailure(form.error());
    // The edited record goes to the write after Apply and nowhere else.
    const auto& [choice, edited] = form.value();

    switch (choice) {
        case ChoiceApply:
            return checkError(link.writeApplied(edited), factory);
        case ChoiceFactoryDefaults: {
            Result<bool> sure = areYouSure(factory);
            if (!sure.ok()) return reportScreenFailure(sure.error());
            if (!sure.value()) return ExitOk;
            return checkError(link.writeDefaults(factoryDefaults()), factory);
        }
        case ChoiceQuit:
            break;
    }
    return ExitOk;
}

}  // namespace mixer
