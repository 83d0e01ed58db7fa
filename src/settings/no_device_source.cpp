// The settings source without a device: the record is the factory defaults and there is no fault.
#include "settings/no_device_source.hpp"

namespace mixer {

Result<Settings> getSettings() {
    return factoryDefaults();
}

}  // namespace mixer
