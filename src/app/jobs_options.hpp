// The command line of many units: --unit lists, several --device, and the rules that keep them
// to the commands that can take them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.hpp"
#include "device/link_options.hpp"

namespace mixer {

// "1-4,7" as the units 1, 2, 3, 4 and 7: numbers and ranges from 1 to 247, in number order,
// each once; otherwise the problem with it, as the words after "--unit '1-4,7': ".
std::optional<std::vector<int>> parseUnitList(std::string_view text, std::string& problem);

// Whether two links are on the same line: the same serial port (by the path it resolves to,
// when it does) or the same host and port.
bool sameEndpoint(const device::LinkOptions& a, const device::LinkOptions& b);

// What the command line asks of many units.
struct ManyUnitsChoice {
    bool scan = false;
    bool jobsGiven = false;
    FileCommand file;
    std::size_t devices = 0;
    std::size_t units = 0;
};

// The usage problem with how these go together, or empty.
std::string manyUnitsConflict(const ManyUnitsChoice& choice);

}  // namespace mixer
