// A test-only build of the program whose settings source reports a fault, so the fault dialog
// can be driven in a real process. The message is the first argument, "x" when none is given.
#include <string>

#include "app/run_sequence.hpp"
#include "settings/settings_demo.hpp"

namespace {

std::string faultMessage = "x";

std::pair<mixer::Settings, mixer::Error> faultySettings() {
    return {mixer::getSettings().first, mixer::Error::fault(faultMessage)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) faultMessage = argv[1];
    return mixer::runSequence(faultySettings);
}
