// The entry of mixer-settings: runs the settings sequence on the controlling terminal.
#include "app/run_sequence.hpp"
#include "settings/settings_demo.hpp"

int main() {
    return mixer::runSequence(mixer::getSettings);
}
