// Fuzz target for the number text of numeric fields: the acceptance rule and the reading into
// tenths never fault, and every decimal or hexadecimal text has the value strtod gives it, which
// checks the grammar's range decision against an independent reading.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "settings/fields.hpp"
#include "settings/number_grammar.hpp"
#include "settings/settings.hpp"
#include "settings/value_check.hpp"

namespace {

// Longer texts only repeat what short ones already exercise, at a higher cost per run.
constexpr std::size_t MaxInput = 4096;

void require(bool condition) {
    if (!condition) std::abort();
}

bool sameDouble(double a, double b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

// The reference reading: nothing in this process calls setlocale, so strtod reads in the C
// locale. The grammar's underscores mean nothing to strtod and are left out.
double referenceValue(std::string_view text, bool& readWhole) {
    std::string cleaned;
    std::remove_copy(text.begin(), text.end(), std::back_inserter(cleaned), '_');
    char* end = nullptr;
    const double value = std::strtod(cleaned.c_str(), &end);
    readWhole = end == cleaned.c_str() + cleaned.size();
    return value;
}

// What parseTenths must give for a number read as `value`.
std::int64_t expectedTenths(double value) {
    constexpr double TwoToThe63 = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    const double tenfold = value * 10.0;
    if (tenfold >= TwoToThe63) return std::numeric_limits<std::int64_t>::max();
    if (tenfold < -TwoToThe63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(tenfold);
}

// The exact reading for a unit never lets through what the form's reading refuses, agrees with
// parseTenths where it lets a text through, and puts the range where rounding puts its ends.
void checkExactReading(std::string_view text, const mixer::NumberReading& reading) {
    using mixer::ValueTextProblem;
    const mixer::ValueTextReading exact = mixer::readValueText(text);
    const bool finite = (reading.kind == mixer::NumberKind::Decimal ||
                         reading.kind == mixer::NumberKind::Hexadecimal) &&
                        !reading.outOfRange;
    require((exact.problem == ValueTextProblem::Empty) == text.empty());
    require((exact.problem == ValueTextProblem::NotANumber) ==
            (!text.empty() && !finite && !reading.outOfRange));
    if (!finite) return;
    // Rounding to a double keeps order, so the ends of the range bound the value's double too.
    const double greatest = 214748364.7, least = -214748364.8;
    const bool beyond = exact.problem == ValueTextProblem::BeyondRange;
    require(beyond ? (reading.value >= greatest || reading.value <= least)
                   : (reading.value <= greatest && reading.value >= least));
    if (exact.problem != ValueTextProblem::None) return;
    require(exact.tenths == mixer::parseTenths(text));
    require(exact.tenths >= mixer::LeastTenths && exact.tenths <= mixer::GreatestTenths);
    require(mixer::readNumber(mixer::formatTenths(exact.tenths)).value == reading.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool accepted = mixer::acceptFloatText(text);
    const std::int64_t tenths = mixer::parseTenths(text);
    const mixer::NumberReading reading = mixer::readNumber(text);
    // The conversion never disagrees with the scan about what is a number.
    mixer::FloatTextScan scan;
    scan.add(text);
    require(reading.kind == scan.kind());
    checkExactReading(text, reading);

    if (reading.kind == mixer::NumberKind::None) {
        require(tenths == 0);
        require(accepted == (text == "-" || text == "." || text == "-."));
        return 0;
    }
    require(accepted == !reading.outOfRange);
    require(tenths == expectedTenths(reading.value));

    if (reading.kind == mixer::NumberKind::Decimal ||
        reading.kind == mixer::NumberKind::Hexadecimal) {
        bool readWhole = false;
        const double reference = referenceValue(text, readWhole);
        require(readWhole);
        // strtod gives +-HUGE_VAL on overflow, and zero or a denormal on underflow, as the grammar
        // does: a text out of range reads as infinity, and only such a text does.
        require(sameDouble(reading.value, reference));
        require(reading.outOfRange == std::isinf(reference));
    }
    return 0;
}
