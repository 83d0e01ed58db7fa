// The program's life from start to exit: settings read, fault check, form, the writes its
// buttons call for, and the exit status it all comes to.
#include "app/screens/run_sequence.hpp"

#include <utility>
#include <vector>

#include "app/console/console.hpp"
#include "app/console/exit_status.hpp"
#include "app/screens/dialogs.hpp"
#include "app/screens/settings_form.hpp"
#include "settings/fields.hpp"
#include "settings/no_device_source.hpp"

namespace mixer {
namespace {

class Sequence {
public:
    Sequence(const SettingsSource& source, tui::TerminalFactory factory, bool device)
        : source_(source), factory_(std::move(factory)), device_(device) {}

    // Read; check the error; show the form; then Apply writes, a confirmed reset writes the
    // defaults, and Quit ends.
    Ending run() {
        Result<Settings> read = source_.read();
        if (const int signal = heldSignal()) return {ExitOk, signal};
        if (!read.ok()) {
            // A failed read always ends here, even one that gave no reason.
            const Error& why = read.error();
            return check(why.empty() ? Error::fault("the settings could not be read") : why);
        }

        Result<FormResult> form = showForm(read.value(), screens(true));
        if (device_) form = untilReadable(std::move(form));
        if (!form.ok()) return {reportScreenFailure(form.error(), style())};
        // The edited record goes to the write after Apply and nowhere else.
        const FormResult& left = form.value();
        if (left.signal != 0) {
            const HeldForm held = heldForm(left);
            if ((held.settings != read.value() || !held.typed.empty()) && source_.formLeftBySignal)
                source_.formLeftBySignal(held.settings, held.typed);
            return {ExitOk, left.signal};
        }

        switch (left.choice) {
            case ChoiceApply:
                return write(source_.writeApplied, left.settings);
            case ChoiceFactoryDefaults: {
                Result<Answer> sure = areYouSure(screens(false));
                if (!sure.ok()) return {reportScreenFailure(sure.error(), style())};
                if (sure.value().signal != 0) return {ExitOk, sure.value().signal};
                if (!sure.value().yes) return {ExitOk};
                return write(source_.writeDefaults, factoryDefaults());
            }
            case ChoiceQuit:
                if (device_ && source_.formLeftByQuit) {
                    const HeldForm held = heldForm(left);
                    source_.formLeftByQuit(held.settings, held.typed);
                }
                break;
        }
        return {ExitOk};
    }

private:
    // What a form that is not to be written held, for the source to keep. A field that cannot
    // go as it stands is kept as typed: as 0.0, or rounded to tenths, it would pass for a value
    // never given. Its place in the record holds 0, which the text stands in for.
    struct HeldForm {
        Settings settings;
        std::vector<TypedText> typed;
    };
    static HeldForm heldForm(const FormResult& left) {
        HeldForm held{left.settings, {}};
        for (const UnreadableField& field : unreadableFields(left.contents)) {
            held.typed.push_back({field.name, field.text});
            for (const Field& entry : settingsFields())
                if (entry.name == field.name) entry.setTenths(held.settings, 0);
        }
        return held;
    }

    // With a device every screen hands termination signals over as input, and one that opens
    // after an exchange drops what was typed while the exchange ran.
    tui::TerminalFactory screens(bool afterExchange) const {
        if (!device_) return factory_;
        const tui::TakeOverOptions options{true, afterExchange};
        return [factory = factory_, options] {
            std::unique_ptr<tui::Terminal> terminal = factory();
            terminal->setOptions(options);
            return terminal;
        };
    }

    int heldSignal() const { return source_.heldSignal ? source_.heldSignal() : 0; }

    // With a device a lost stderr stops nothing, and once the field lines are owed every other
    // line is a comment.
    StderrStyle style() const {
        return {device_, device_ && source_.linesOwed && source_.linesOwed()};
    }

    Ending write(const std::function<Error(const Settings&)>& to, const Settings& settings) {
        Error failure = to(settings);
        // What became of the write is the source's to print; no dialog is to hold it up.
        if (const int signal = heldSignal()) return {failure.empty() ? ExitOk : ExitFault, signal};
        return check(failure);
    }

    // Every fault follows an exchange; with a device its line follows the dialog.
    Ending check(const Error& error) {
        const Ending end = checkError(error, screens(true), style());
        if (device_ && !error.empty()) reportFault(error, style());
        return end;
    }

    // Apply with a field that reads as no number is refused until every field reads, or the
    // form is left some other way: nothing of such a form may reach the unit as 0.
    Result<FormResult> untilReadable(Result<FormResult> form) const {
        while (form.ok() && form.value().choice == ChoiceApply && form.value().signal == 0) {
            const std::vector<UnreadableField> unreadable = unreadableFields(form.value().contents);
            if (unreadable.empty()) break;
            Result<int> closed = showNotice(refusedApplyText(unreadable), screens(false));
            if (!closed.ok()) return closed.error();
            if (closed.value() != 0) {
                // The form's values are still the operator's: a signal takes them as from the
                // form itself.
                form.value().signal = closed.value();
                break;
            }
            form = showForm(form.value().contents, unreadable.front().field, screens(false));
        }
        return form;
    }

    const SettingsSource& source_;
    tui::TerminalFactory factory_;
    bool device_;
};

}  // namespace

SettingsSource noDeviceSource() {
    return {getSettings, [](const Settings&) { return Error{}; },
            [](const Settings&) { return Error{}; }, [] { return 0; },
            [](const Settings&, const std::vector<TypedText>&) {}};
}

int runSequence(const SettingsSource& source, tui::TerminalFactory factory) {
    return Sequence(source, std::move(factory), false).run().status;
}

Ending runDeviceSequence(const SettingsSource& source, tui::TerminalFactory factory) {
    return Sequence(source, std::move(factory), true).run();
}

}  // namespace mixer
