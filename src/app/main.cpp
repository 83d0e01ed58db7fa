// The entry of mixer-settings: runs the settings sequence on the controlling terminal and exits
// with the status it comes to.
#include "app/run_sequence.hpp"

int main() {
    return mixer::runSequence(mixer::noDeviceLink());
}
