// The table of fields: each field reaches its own place in the record, flags as the form shows
// them, and the range rule names the first value outside the controller's range.
#include "settings/fields.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mixer {
namespace {

TEST(Fields, EachFieldReachesItsOwnPlaceInTheRecord) {
    Settings record;
    record.autoClosing = 1;
    std::int64_t next = 1;
    for (const Field& field : settingsFields()) {
        if (field.kind() == FieldKind::Tenths) field.setTenths(record, next++);
    }
    // Hoppers 2 and 5 disabled, auto closing disabled: three flags checked.
    settingsFields().front().setChecked(record, true);
    settingsFields()[FieldCount - 5].setChecked(record, true);
    settingsFields()[FieldCount - 2].setChecked(record, true);
    const Settings expected{
        .disabledHoppers = 0x12,
        .autoClosing = 0,
        .measureTime = 1,
        .loadTimeout = 2,
        .stage2Threshold = {3, 4, 5, 6, 7, 8},
        .stage2Impulse = {9, 10, 11, 12, 13, 14},
        .stage3Threshold = {15, 16, 17, 18, 19, 20},
        .stage3Impulse = {21, 22, 23, 24, 25, 26},
    };
    EXPECT_EQ(record, expected);
    EXPECT_EQ(FieldCount, 33u);
    EXPECT_EQ(settingsFields()[3].name, "Stage 2 threshold, kg, Hopper1");
    EXPECT_EQ(settingsFields()[3].heading(), "Hopper1");

    settingsFields().front().setChecked(record, false);
    settingsFields()[FieldCount - 2].setChecked(record, false);
    EXPECT_EQ(record.autoClosing, 1);
    EXPECT_EQ(record.disabledHoppers, 0x02);
}

TEST(Fields, AFlagShowsAsTheFormsCheckboxWould) {
    const Field& autoClosing = settingsFields().front();
    const Field& hopper6 = settingsFields().back();
    Settings record = factoryDefaults();
    EXPECT_EQ(autoClosing.text(record), "no");
    EXPECT_EQ(hopper6.text(record), "yes");
    record.autoClosing = 5;  // any non-zero value enables auto closing
    EXPECT_EQ(autoClosing.text(record), "no");
    record.autoClosing = 0;
    record.disabledHoppers = 0x40;  // bit 6 belongs to no hopper
    EXPECT_EQ(autoClosing.text(record), "yes");
    EXPECT_EQ(hopper6.text(record), "no");
}

TEST(Fields, TheRangeRuleNamesTheFirstValueOutsideTheControllersRange) {
    Settings record = factoryDefaults();
    EXPECT_TRUE(checkControllerRange(record).empty());
    record.stage3Impulse = {GreatestTenths, 0, LeastTenths};  // at both ends, and short
    EXPECT_TRUE(checkControllerRange(record).empty());
    record.stage3Impulse[1] = GreatestTenths + 1;
    record.stage2Impulse[4] = LeastTenths - 1;
    EXPECT_EQ(checkControllerRange(record).message(),
              "Stage 2 impulse, s, Hopper5: -214748364.9 does not fit the controller's range "
              "(-214748364.8 to 214748364.7)");
}

}  // namespace
}  // namespace mixer
