// Fuzz target for the register decoding: any 56 registers give a record or the fault that
// names the first foreign register, and a record re-encodes to the same block, auto closing
// written as 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/register_map.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The first byte chooses whether registers 0 and 1 are stamped with this map's identifier and
// version (so most runs reach the values); the rest are the words, big-endian, 0 where missing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mixer::device;
    if (size == 0) return 0;
    const bool stamp = (data[0] & 1) != 0;
    ++data;
    --size;
    Registers registers{};
    for (std::size_t i = 0; i < registers.size() && 2 * i + 1 < size; ++i) {
        registers[i] = static_cast<std::uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    }
    if (stamp) {
        registers[0] = MapIdentifier;
        registers[1] = MapVersion;
    }

    const mixer::Result<mixer::Settings> decoded = decodeRegisters(registers);
    if (!decoded.ok()) {
        const std::string& message = decoded.error().message();
        if (registers[0] != MapIdentifier) {
            require(startsWith(message, "register 0 holds "));
        } else if (registers[1] != MapVersion) {
            require(startsWith(message, "register 1 holds "));
        } else {
            require((registers[3] & 0xFFC0) != 0);
            require(startsWith(message, "register 3 holds "));
        }
        return 0;
    }
    require((registers[3] & 0xFFC0) == 0);
    const mixer::Result<Registers> encoded = encodeRegisters(decoded.value());
    require(encoded.ok());
    Registers normalised = registers;
    normalised[2] = registers[2] != 0 ? 1 : 0;
    require(encoded.value() == normalised);
    require(compareRegisters(registers, encoded.value()).empty());
    require(describeSettings(decoded.value()).size() == 1 + 26 + 6);
    return 0;
}
