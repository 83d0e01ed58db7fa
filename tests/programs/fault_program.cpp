// A test-only build of the program whose settings source reports a fault, so the fault dialog
// can be driven in a real process. The message is the first argument, "x" when none is given.
#include <string>

#include "app/run_sequence.hpp"

int main(int argc, char** argv) {
    const std::string message = argc > 1 ? argv[1] : "x";
    mixer::SettingsLink link = mixer::noDeviceLink();
    link.read = [&message]() -> mixer::Result<mixer::Settings> {
        return mixer::Error::fault(message);
    };
    return mixer::runSequence(link);
}
