// The entry of mixer-settings: reads the command line, then runs the settings sequence on the
// controlling terminal, with the mixer's controller when a device is given.
#include <iostream>
#include <string>
#include <vector>

#include "app/device_link.hpp"
#include "app/options.hpp"
#include "app/run_sequence.hpp"
#include "settings/settings_demo.hpp"

int main(int argc, char** argv) {
    using mixer::CommandLine;
    const CommandLine line =
        mixer::parseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (line.action) {
        case CommandLine::Action::Usage:
            std::cerr << "mixer-settings: " << line.problem << "\n"
                      << "Try 'mixer-settings --help'.\n";
            return mixer::ExitUsage;
        case CommandLine::Action::Help:
            std::cout << mixer::helpText();
            return 0;
        case CommandLine::Action::Version:
            std::cout << mixer::versionText();
            return 0;
        case CommandLine::Action::ListPorts:
            return mixer::listPorts();
        case CommandLine::Action::Run:
            break;
    }
    return mixer::runSequence(mixer::getSettings);
}
