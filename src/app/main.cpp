// The entry of mixer-settings: reads the command line, runs the settings sequence on the
// controlling terminal (with the mixer's controller when a device is given), and exits with the
// status it all comes to.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/device_link.hpp"
#include "app/exit_status.hpp"
#include "app/file_commands.hpp"
#include "app/many_units.hpp"
#include "app/options.hpp"
#include "app/records.hpp"
#include "app/run_sequence.hpp"
#include "store/state_folder.hpp"

namespace {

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
    using mixer::CommandLine;
    const CommandLine line =
        mixer::parseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (line.action) {
        case CommandLine::Action::Usage:
            std::fprintf(stderr, "mixer-settings: %s\nTry 'mixer-settings --help'.\n",
                         line.problem.c_str());
            return mixer::ExitUsage;
        case CommandLine::Action::Help:
            std::fputs(mixer::helpText().c_str(), stdout);
            return mixer::ExitOk;
        case CommandLine::Action::Version:
            std::fputs(mixer::versionText().c_str(), stdout);
            return mixer::ExitOk;
        case CommandLine::Action::ListPorts:
            return mixer::listPorts();
        case CommandLine::Action::Run:
            break;
    }
    // Without a device or a file the program reads no variable of its own and writes nothing.
    if (!line.link && line.file.kind == mixer::FileCommand::Kind::None)
        return mixer::runSequence(mixer::noDeviceLink());

    const mixer::RecordKeeping keeping = mixer::recordKeeping(
        line.backup, mixer::store::processEnvironment(), mixer::programVersion());
    const mixer::Ending end =
        line.manyUnits() ? mixer::runManyUnits(line, keeping) : mixer::runCommand(line, keeping);
    if (end.signal != 0) endBySignal(end.signal);
    return end.status;
}
