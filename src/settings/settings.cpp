// The factory defaults and the value text of numeric fields: reading a field into tenths, and
// writing tenths back exactly from the integer.
#include "settings/settings.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace mixer {

namespace {

// 2^63, exactly representable: the first double beyond the int64 range on the positive side, and
// the most negative int64 on the other.
constexpr double TwoToThe63 = 9223372036854775808.0;

std::int64_t truncateSaturating(double value) {
    if (value >= TwoToThe63) return std::numeric_limits<std::int64_t>::max();
    if (value < -TwoToThe63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::vector<std::int64_t> perHopper(std::int64_t tenths) {
    return std::vector<std::int64_t>(HopperCount, tenths);
}

}  // namespace

Settings factoryDefaults() {
    return Settings{
        .disabledHoppers = std::int64_t{1} << (HopperCount - 1),  // only the last hopper
        .autoClosing = 1,
        .measureTime = 35,                 // 3.5 s
        .loadTimeout = 45,                 // 4.5 s
        .stage2Threshold = perHopper(50),  // 5.0 kg
        .stage2Impulse = perHopper(20),    // 2.0 s
        .stage3Threshold = perHopper(10),  // 1.0 kg
        .stage3Impulse = perHopper(10),    // 1.0 s
    };
}

bool acceptFloatText(std::string_view newText) {
    FloatTextScan scan;
    scan.add(newText);
    return scan.accepted();
}

std::int64_t parseTenths(std::string_view text) {
    const NumberReading reading = readNumber(text);
    if (std::isnan(reading.value)) return 0;
    return truncateSaturating(reading.value * 10.0);
}

std::string formatTenths(std::int64_t tenths) {
    // The magnitude as unsigned, so that the most negative value has one too.
    const bool negative = tenths < 0;
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(tenths) : static_cast<std::uint64_t>(tenths);

    // Written from the right: the tenths digit, the point, the whole part, the sign.
    std::array<char, 24> text;  // "-", up to 19 digits, ".", the tenths digit
    char* const end = text.data() + text.size();
    char* out = end;
    *--out = static_cast<char>('0' + magnitude % 10);
    *--out = '.';
    magnitude /= 10;
    do {
        *--out = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--out = '-';
    return std::string(out, end);
}

}  // namespace mixer
