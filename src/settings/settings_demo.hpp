// The settings source of the program: hands out the factory defaults, as no mixer is attached.
#pragma once

#include <utility>

#include "base/error.hpp"
#include "settings/settings.hpp"

namespace mixer {

// The record to show at start and the fault, if any, met while fetching it.
std::pair<Settings, Error> getSettings();

}  // namespace mixer
