// Tests of the settings source and the factory defaults it hands out.
#include <gtest/gtest.h>

#include "settings/no_device_source.hpp"
#include "settings/settings.hpp"

namespace mixer {
namespace {

// Values are in tenths, so 35 is 3.5 s and 45 is 4.5 s; the mask 32 sets bit 5 only. The no-device
// source and factoryDefaults must give this same record.
TEST(SettingsSource, HandsOutTheFactoryDefaultsWithoutFault) {
    const Settings expected{
        .disabledHoppers = 32,
        .autoClosing = 1,
        .measureTime = 35,
        .loadTimeout = 45,
        .stage2Threshold = {50, 50, 50, 50, 50, 50},
        .stage2Impulse = {20, 20, 20, 20, 20, 20},
        .stage3Threshold = {10, 10, 10, 10, 10, 10},
        .stage3Impulse = {10, 10, 10, 10, 10, 10},
    };
    const Result<Settings> read = getSettings();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), expected);
    EXPECT_EQ(factoryDefaults(), expected);
}

// formatTenths always writes one decimal, so whole values such as 50 show as "5.0", not "5".
TEST(SettingsSource, DefaultsShowWithOneDecimal) {
    const Settings defaults = factoryDefaults();
    EXPECT_EQ(formatTenths(defaults.measureTime), "3.5");
    EXPECT_EQ(formatTenths(defaults.loadTimeout), "4.5");
    EXPECT_EQ(formatTenths(defaults.stage2Threshold.front()), "5.0");
    EXPECT_EQ(formatTenths(defaults.stage2Impulse.front()), "2.0");
    EXPECT_EQ(formatTenths(defaults.stage3Threshold.front()), "1.0");
    EXPECT_EQ(formatTenths(defaults.stage3Impulse.front()), "1.0");
}

// Equality covers every element and the lists' lengths: a seventh entry makes records differ
// though the first six match, and positional construction follows the order of the designated
// fields used above.
TEST(SettingsSource, ARecordEqualsOnlyARecordWithTheSameFields) {
    const Settings defaults = factoryDefaults();
    Settings changed = defaults;
    changed.stage3Impulse[5] = 11;
    EXPECT_NE(changed, defaults);
    changed = defaults;
    changed.stage2Threshold.push_back(50);
    EXPECT_NE(changed, defaults);
    EXPECT_EQ(Settings{}, (Settings{0, 0, 0, 0, {}, {}, {}, {}}));
}

}  // namespace
}  // namespace mixer
