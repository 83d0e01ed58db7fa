// The settings source without a device: the record is the factory defaults and there is no fault.
#include "settings/settings_demo.hpp"

namespace mixer {

Result<Settings> getSettings() {
    return factoryDefaults();
}

}  // namespace mixer
