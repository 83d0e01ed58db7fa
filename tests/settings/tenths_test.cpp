// Tests of the value text of numeric fields: tenths to text and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "settings/number_grammar.hpp"
#include "settings/settings.hpp"

namespace mixer {
namespace {

// The int64 ends, which parseTenths saturates to and formatTenths must print in full.
constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();

// Three readers of one text: readNumber says whether it is a number at all, acceptFloatText also
// lets through "-", "." and "-." but not "+", "1e" or "1_", and parseTenths gives tenths truncated
// toward zero, 0.15 to 1 and 4.36 to 43, with 0 for text that is no number. It takes underscores,
// exponents and hex floats ("0x1.8p1" is 3, so 30) that the settings-file reader refuses.
TEST(Tenths, ReadsTheTextsOfAField) {
    struct Case {
        std::string_view text;
        bool isNumber;
        bool accepted;
        std::int64_t tenths;
    };
    const Case cases[] = {
        {"3.5", true, true, 35},
        {"12", true, true, 120},
        {"-0.4", true, true, -4},
        {"1.", true, true, 10},
        {".5", true, true, 5},
        {"-.5", true, true, -5},
        {"2.3", true, true, 23},
        {"0.15", true, true, 1},
        {"4.36", true, true, 43},
        {"-0.15", true, true, -1},
        {"1_000", true, true, 10000},
        {"1e5", true, true, 1000000},
        {"", false, false, 0},
        {"-", false, true, 0},
        {".", false, true, 0},
        {"-.", false, true, 0},
        {"+", false, false, 0},
        {"1e", false, false, 0},
        {"1_", false, false, 0},
        // Truncation goes toward zero on both sides; other forms read the same way.
        {"0.19", true, true, 1},
        {"-0.19", true, true, -1},
        {"0x1.8p1", true, true, 30},
        {"1e-400", true, true, 0},
        {"1e-1", true, true, 1},
        {std::string_view{}, false, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readNumber(c.text).kind != NumberKind::None, c.isNumber) << c.text;
        EXPECT_EQ(acceptFloatText(c.text), c.accepted) << c.text;
        EXPECT_EQ(parseTenths(c.text), c.tenths) << c.text;
    }
}

// Past the int64 range the result clamps to Min or Max, and NaN gives 0; 922337203685477580.8 is
// one tenth past Max, while 0x1p59 times ten is 10 * 2^59, below 2^63, and so is returned exactly.
TEST(Tenths, SaturateBeyondTheInt64Range) {
    struct Case {
        std::string_view text;
        std::int64_t tenths;
    };
    const Case cases[] = {
        {"inf", Max},
        {"-Infinity", Min},
        {"nan", 0},
        {"1e999", Max},  // left in a field by deleting the minus of "1e-999"
        {"-1e999", Min},
        {"1e308", Max},  // finite, but its tenfold is not
        {"-1.7976931348623157e308", Min},
        {"1e18", Max},
        {"-1e18", Min},
        {"0x1p60", Max},
        {"-0x1p60", Min},
        {"922337203685477580.8", Max},  // 2^63 tenths
        {"-922337203685477580.8", Min},
        {"0x1p59", std::int64_t{10} << 59},
        {"-0x1p59", -(std::int64_t{10} << 59)},
        {"9.2e17", 9'200'000'000'000'000'000},
    };
    for (const Case& c : cases) EXPECT_EQ(parseTenths(c.text), c.tenths) << c.text;
}

// Digits come from the integer itself, so no value is rounded through a float, and Min prints with
// its final tenth even though its negation has no int64.
TEST(Tenths, FormatExactlyFromTheInteger) {
    struct Case {
        std::int64_t tenths;
        std::string_view text;
    };
    const Case cases[] = {
        {0, "0.0"},
        {-5, "-0.5"},
        {7, "0.7"},
        {-10, "-1.0"},
        {35, "3.5"},
        {10'485'763, "1048576.3"},  // a 32-bit float would show 1048576.2
        {-10'485'763, "-1048576.3"},
        {9'007'199'254'740'993, "900719925474099.3"},  // 2^53 + 1: beyond any double
        {Min, "-922337203685477580.8"},
        {Max, "922337203685477580.7"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatTenths(c.tenths), c.text) << c.tenths;
}

// The first value in [from, to] that does not come back from its text, if any.
std::optional<std::int64_t> firstValueNotComingBack(std::int64_t from, std::int64_t to) {
    for (std::int64_t v = from; v <= to; ++v) {
        if (parseTenths(formatTenths(v)) != v) return v;
    }
    return std::nullopt;
}

TEST(Tenths, EveryValueUpToTenMillionComesBackUnchanged) {
    // Twenty million round trips, shared out among the cores so the sanitised build stays quick.
    constexpr std::int64_t Limit = 10'000'000;
    // hardware_concurrency may report 0, so at least one part is used.
    const std::int64_t parts = std::max(1U, std::thread::hardware_concurrency());
    // A ceiling division of the 2 * Limit + 1 values: with 8 parts the span is 2,500,001, giving
    // eight ranges of which the last starts at 7,500,007 and is clamped to Limit by min.
    const std::int64_t span = (2 * Limit + 1 + parts - 1) / parts;
    std::vector<std::future<std::optional<std::int64_t>>> results;
    for (std::int64_t from = -Limit; from <= Limit; from += span) {
        // launch::async runs each range on its own thread rather than deferring it until get.
        results.push_back(std::async(std::launch::async, firstValueNotComingBack, from,
                                     std::min(from + span - 1, Limit)));
    }
    // get waits for each range in turn, and every range that failed reports its first failing
    // value, that value's text and what the text reads back as.
    for (auto& result : results) {
        if (const std::optional<std::int64_t> v = result.get()) {
            ADD_FAILURE() << *v << " shows as " << formatTenths(*v) << " and reads back as "
                          << parseTenths(formatTenths(*v));
        }
    }
}

// Beyond ten million the values are sampled: both signs of 2^52, each power of two from 2^24 to
// 2^51 with its neighbours, and 5,000 random draws for each width from 24 to 52 bits.
TEST(Tenths, SampledValuesUpTo2To52ComeBackUnchanged) {
    constexpr std::int64_t Limit = std::int64_t{1} << 52;
    std::vector<std::int64_t> values = {Limit, Limit - 1, -Limit, -(Limit - 1)};
    for (int bit = 24; bit < 52; ++bit) {
        for (std::int64_t near :
             {std::int64_t{1} << bit, (std::int64_t{1} << bit) - 1, (std::int64_t{1} << bit) + 1}) {
            values.push_back(near);
            values.push_back(-near);
        }
    }
    std::mt19937_64 random(20240611);  // fixed, so a failure repeats
    for (int bits = 24; bits <= 52; ++bits) {
        // uniform_int_distribution includes both ends, so plus and minus 2^bits can both be drawn.
        std::uniform_int_distribution<std::int64_t> draw(-(std::int64_t{1} << bits),
                                                         std::int64_t{1} << bits);
        for (int i = 0; i < 5'000; ++i) values.push_back(draw(random));
    }
    for (std::int64_t v : values) {
        EXPECT_EQ(parseTenths(formatTenths(v)), v) << formatTenths(v);
    }
}

}  // namespace
}  // namespace mixer
