// The program with a settings source that reports a fault, so that the fault dialog can be timed
// in a real process.
#include "app/run_sequence.hpp"
#include "settings/settings_demo.hpp"

namespace {

std::pair<mixer::Settings, mixer::Error> faultySettings() {
    return {mixer::getSettings().first, mixer::Error::fault("x")};
}

}  // namespace

int main() {
    return mixer::runSequence(faultySettings);
}
