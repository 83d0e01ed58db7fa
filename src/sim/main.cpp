// mixer-controller-sim: a mixer controller on Modbus for trying and testing the device link
// without the machine.
#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>

#include "sim/controller.hpp"
#include "sim/options.hpp"
#include "sim/server.hpp"

// Reads the command line and acts on it: help and version print to stdout and exit 0, and a usage
// problem prints one line and a hint to stderr and exits 2. To serve, it blocks SIGINT and SIGTERM
// and turns them into a readable descriptor, builds a Controller from the chosen registers and
// behaviour, and hands both to serve with stdout; a failure from serve prints its message and
// exits 1.
int main(int argc, char* argv[]) {
    using namespace mixer::sim;
    const CommandLine command = parseCommandLine(argc, argv);
    switch (command.action) {
        case CommandLine::Action::Help:
            std::fputs(UsageText, stdout);
            return 0;
        case CommandLine::Action::Version:
            std::printf("mixer-controller-sim %s\n", MIXER_VERSION);
            return 0;
        case CommandLine::Action::Usage:
            std::fprintf(stderr, "mixer-controller-sim: %s\nTry 'mixer-controller-sim --help'.\n",
                         command.problem.c_str());
            return 2;
        case CommandLine::Action::Serve:
            break;
    }

    // The stop signals are taken as events on a descriptor: they end the loop between requests.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // The signals must be blocked before signalfd takes them: unblocked, their default action
    // would end the process at once instead of queuing them for the descriptor.
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC);
    if (stopFd < 0) {
        std::perror("mixer-controller-sim: signalfd");
        return 1;
    }

    const SimOptions& options = command.options;
    // The controller gets only the behaviour flags; the link, pacing and dump settings stay in
    // options, which serve reads.
    Controller controller(options.registers, Behaviour{.silent = options.silent,
                                                       .exception = options.exception,
                                                       .ignoreWrites = options.ignoreWrites,
                                                       .failFirst = options.failFirst,
                                                       .loseWriteAnswer = options.loseWriteAnswer});
    // serve is given the stop descriptor so it can notice a signal between requests.
    const mixer::Error error = serve(options, controller, stopFd, stdout);
    if (!error.empty()) {
        std::fprintf(stderr, "mixer-controller-sim: %s\n", error.message().c_str());
        return 1;
    }
    return 0;
}
