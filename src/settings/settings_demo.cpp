// The settings source: no mixer is attached, so the record is the factory defaults and no fault.
#include "settings/settings_demo.hpp"

namespace mixer {

std::pair<Settings, Error> getSettings() {
    return {factoryDefaults(), Error{}};
}

}  // namespace mixer
