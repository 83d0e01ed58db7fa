// A test-only build of the program whose settings source reports a fault, so the fault dialog
// can be driven in a real process. The message is the first argument, "x" when none is given.
#include <string>

#include "app/screens/run_sequence.hpp"

int main(int argc, char** argv) {
    const std::string message = argc > 1 ? argv[1] : "x";
    mixer::SettingsSource source = mixer::noDeviceSource();
    source.read = [&message]() -> mixer::Result<mixer::Settings> {
        return mixer::Error::fault(message);
    };
    return mixer::runSequence(source);
}
