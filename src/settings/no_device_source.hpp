// The settings source of the program without a device: hands out the factory defaults.
#pragma once

#include "base/error.hpp"
#include "settings/settings.hpp"

namespace mixer {

// The record to show at start, or the fault met while fetching it; here always the defaults.
Result<Settings> getSettings();

}  // namespace mixer
