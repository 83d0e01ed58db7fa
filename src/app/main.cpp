// The entry of mixer-settings: reads the command line, runs what it asks for (the form, a
// command on one unit, or the work of many) and exits with the status it all comes to.
#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli/command_line.hpp"
#include "app/console/console.hpp"
#include "app/console/exit_status.hpp"
#include "app/fleet/many_units.hpp"
#include "app/screens/form_commands.hpp"
#include "app/screens/run_sequence.hpp"
#include "app/unit/records.hpp"
#include "app/unit/unit_commands.hpp"
#include "store/output_stream.hpp"
#include "store/state_folder.hpp"

namespace {

// The text on stdout; a stdout that takes it not whole is a fault.
int printOnStdout(const std::string& text) {
    using namespace mixer;
    if (Error failed = printLinesToStdout(splitLines(text)); !failed.empty()) {
        reportFault(failed);
        return ExitFault;
    }
    return ExitOk;
}

// Ends the process by `signal` at its default action, so that a shell or a service manager sees
// the signal it sent. Only this signal is let through: another one still held back must not
// change how the program is seen to end.
[[noreturn]] void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    ::raise(signal);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    // Not reached: the signal ends the process as the mask lets it through.
    std::_Exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mixer;
    // Before anything is opened: a file must never get the number of a closed stdout and
    // receive what was meant for it.
    store::holdClosedStandardStreams();
    const CommandLine command =
        parseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (command.action) {
        case CommandLine::Action::Usage:
            reportUsage(command.problem);
            return ExitUsage;
        case CommandLine::Action::Help:
            return printOnStdout(helpText());
        case CommandLine::Action::Version:
            return printOnStdout(versionText());
        case CommandLine::Action::ListPorts:
            return listPorts();
        case CommandLine::Action::Run:
            break;
    }
    // Without a device or a file the program reads no variable of its own and writes nothing.
    if (!command.link && command.file.kind == FileCommand::Kind::None)
        return runSequence(noDeviceSource());

    const RecordKeeping keeping =
        recordKeeping(command.backup, store::processEnvironment(), programVersion());
    const Ending end = command.manyUnits()   ? runManyUnits(command, keeping)
                       : command.showsForm() ? runFormCommand(command, keeping)
                                             : runUnitCommand(command, keeping);
    if (end.signal != 0) endBySignal(end.signal);
    return end.status;
}
