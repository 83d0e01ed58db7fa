// The register map codec: word order and sign from a fixture block, every field at both ends of
// its range, the flags, the faults of a foreign block, and the form's words for changes and lines.
#include "device/register_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace mixer::device {

// Google Test finds this overload by argument-dependent lookup, because it sits in the namespace
// of FieldChange and not in the anonymous one, so a failed EXPECT_EQ on changes prints field,
// before and after instead of raw bytes.
void PrintTo(const FieldChange& change, std::ostream* out) {
    *out << change.field << ": " << change.before << " -> " << change.after;
}

namespace {

// The 32-bit bounds are held as int64 so a test can step one past either end, as Int32Min - 1,
// without overflow.
constexpr std::int64_t Int32Min = -2147483648LL;
constexpr std::int64_t Int32Max = 2147483647LL;

// Reads whitespace-separated hexadecimal words into the block in address order, one per array
// slot; each word is parsed as unsigned and cut to 16 bits.
Registers fromHex(const std::string& text) {
    Registers registers{};
    std::istringstream in(text);
    for (std::uint16_t& word : registers) {
        unsigned value = 0;
        in >> std::hex >> value;
        word = static_cast<std::uint16_t>(value);
    }
    // If the text runs out before the array is full, the extraction fails and sets the stream's
    // failbit, which this check reports; reaching the end on the last word only sets eofbit and
    // passes.
    EXPECT_TRUE(in) << "the fixture holds fewer than 56 words";
    return registers;
}

// A record whose values show word order and sign: each a different pattern.
Settings patternRecord() {
    // Each value shows a different two-word split: -0x12345678 must come out as EDCB A988 in two's
    // complement, 65536 as 0001 0000 and 65535 as 0000 FFFF, and -65537 as FFFE FFFF, so a swapped
    // or sign-lost word lands on a different register.
    return Settings{
        .disabledHoppers = 0x25,  // hoppers 1, 3 and 6
        .autoClosing = 1,
        .measureTime = 35,
        .loadTimeout = -1,
        .stage2Threshold = {0x12345678, -0x12345678, Int32Max, Int32Min, 65536, 65535},
        .stage2Impulse = {20, -20, 0, 1, -65536, -65537},
        .stage3Threshold = {10, 11, 12, 13, 14, 15},
        .stage3Impulse = {0x7FFF0000, -2, 256, 0x00010001, 100, 1000},
    };
}

// Addresses 0..55, eight words a line.
const char* const PatternBlock =
    "4D58 0001 0001 0025 0000 0023 FFFF FFFF "  // 0: id, version, closing, hoppers, times
    "1234 5678 EDCB A988 7FFF FFFF 8000 0000 "  // 8: stage 2 threshold
    "0001 0000 0000 FFFF 0000 0014 FFFF FFEC "  // 16: ..., stage 2 impulse
    "0000 0000 0000 0001 FFFF 0000 FFFE FFFF "  // 24
    "0000 000A 0000 000B 0000 000C 0000 000D "  // 32: stage 3 threshold
    "0000 000E 0000 000F 7FFF 0000 FFFF FFFE "  // 40: ..., stage 3 impulse
    "0000 0100 0001 0001 0000 0064 0000 03E8";  // 48

TEST(RegisterMap, EncodesAndDecodesTheFixtureBlockHighWordFirst) {
    // The expected words come from the hand-written fixture, not from the encoder, so encoding is
    // checked against an independent account.
    const Registers expected = fromHex(PatternBlock);
    const Result<Registers> encoded = encodeRegisters(patternRecord());
    ASSERT_TRUE(encoded.ok()) << encoded.error().message();
    // The block is compared word by word so that a failure names the register address.
    for (int address = 0; address < RegisterCount; ++address) {
        EXPECT_EQ(encoded.value()[address], expected[address]) << "address " << address;
    }
    // The fixture itself is decoded, so decoding is tested apart from encoding, and then checked
    // against the same record.
    const Result<Settings> decoded = decodeRegisters(expected);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded.value(), patternRecord());
}

// Each 32-bit field: its name in the form, its wire address and where it sits in the record.
struct Field {
    std::string name;
    int address;
    // Returns a reference into the given record, so one call can set any field of a fresh record.
    std::function<std::int64_t&(Settings&)> value;
};

// Lists the two single values first and then each per-hopper list; each 32-bit value takes two
// registers, so hopper i sits at the row's address plus 2 * i, e.g. stage 2 impulse of Hopper4 at
// 20 + 6 = 26.
std::vector<Field> allValueFields() {
    std::vector<Field> fields{
        {"Measure time, s", 4, [](Settings& s) -> std::int64_t& { return s.measureTime; }},
        {"Load timeout, s", 6, [](Settings& s) -> std::int64_t& { return s.loadTimeout; }},
    };
    struct Row {
        const char* name;
        // A pointer to member lets one lambda per hopper select the right list in whatever record
        // it is given.
        std::vector<std::int64_t> Settings::*list;
        int address;
    };
    const Row rows[] = {{"Stage 2 threshold, kg", &Settings::stage2Threshold, 8},
                        {"Stage 2 impulse, s", &Settings::stage2Impulse, 20},
                        {"Stage 3 threshold, kg", &Settings::stage3Threshold, 32},
                        {"Stage 3 impulse, s", &Settings::stage3Impulse, 44}};
    for (const Row& row : rows) {
        for (int i = 0; i < HopperCount; ++i) {
            fields.push_back({std::string(row.name) + ", Hopper" + std::to_string(i + 1),
                              row.address + 2 * i,
                              [list = row.list, i](Settings& s) -> std::int64_t& {
                                  // The index is not bounds-checked, so the record's list must
                                  // already hold entry i.
                                  return (s.*list)[static_cast<std::size_t>(i)];
                              }});
        }
    }
    return fields;
}

TEST(RegisterMap, EveryFieldReachesBothEndsOfThe32BitRangeAndNoFurther) {
    struct Case {
        std::int64_t value;
        std::uint16_t high, low;
    };
    // The cases cover both ends of the range, all ones, and -65536, whose high word is FFFF while
    // its low word is zero, so the sign must travel in the high word alone.
    const Case inRange[] = {{Int32Min, 0x8000, 0x0000},
                            {Int32Max, 0x7FFF, 0xFFFF},
                            {-1, 0xFFFF, 0xFFFF},
                            {-65536, 0xFFFF, 0x0000}};
    for (const Field& field : allValueFields()) {
        for (const Case& c : inRange) {
            // Each case starts from fresh defaults so that the field under test is the only one
            // that differs.
            Settings record = factoryDefaults();
            field.value(record) = c.value;
            const Result<Registers> encoded = encodeRegisters(record);
            ASSERT_TRUE(encoded.ok()) << field.name << " " << c.value;
            // The expected block is the defaults block with only this field's two registers
            // replaced, which also proves that the encoder touches no other register.
            Registers expected = encodeRegisters(factoryDefaults()).value();
            expected[field.address] = c.high;
            expected[field.address + 1] = c.low;
            EXPECT_EQ(encoded.value(), expected) << field.name << " " << c.value;
            const Result<Settings> decoded = decodeRegisters(encoded.value());
            ASSERT_TRUE(decoded.ok()) << field.name;
            EXPECT_EQ(decoded.value(), record) << field.name << " " << c.value;
        }
        // The values one step past each end, and INT64_MIN, must all be refused.
        for (const std::int64_t beyond : {Int32Min - 1, Int32Max + 1, INT64_MIN}) {
            Settings record = factoryDefaults();
            field.value(record) = beyond;
            const Result<Registers> encoded = encodeRegisters(record);
            ASSERT_FALSE(encoded.ok()) << field.name << " " << beyond;
            // Values are in tenths: the range -214748364.8 to 214748364.7 is the 32-bit range
            // divided by ten, and the refused value is printed the same way through formatTenths.
            EXPECT_EQ(encoded.error().message(),
                      field.name + ": " + formatTenths(beyond) +
                          " does not fit the controller's range (-214748364.8 to 214748364.7)");
        }
    }
}

// Three fields are out of range, and the one named is the first in the form's order, not the first
// one set.
TEST(RegisterMap, TheFirstValueOutOfRangeInTheFormsOrderIsNamed) {
    Settings record = factoryDefaults();
    record.stage3Impulse[0] = Int32Max + 1;
    record.stage2Threshold[2] = 3000000000;
    // Load timeout precedes every per-hopper list in the form, so it is named even though stage 3
    // impulse was set first.
    record.loadTimeout = Int32Min - 1;
    EXPECT_EQ(encodeRegisters(record).error().message(),
              "Load timeout, s: -214748364.9 does not fit the controller's range "
              "(-214748364.8 to 214748364.7)");
    // Once load timeout is fixed, the next offender is Hopper3 of stage 2 threshold: 3000000000
    // tenths prints as 300000000.0. Stage 3 impulse comes later in the form, so it is still not
    // named.
    record.loadTimeout = 0;
    EXPECT_EQ(encodeRegisters(record).error().message(),
              "Stage 2 threshold, kg, Hopper3: 300000000.0 does not fit the controller's range "
              "(-214748364.8 to 214748364.7)");
}

// Missing entries are written as zero, and anything past the sixth entry is never read.
TEST(RegisterMap, ShortListsAreWrittenAsZeroAndLongOnesCutAtSixHoppers) {
    Settings record = factoryDefaults();
    record.stage2Impulse = {7, 8};
    // The seventh entry is out of range, yet encoding must still succeed, because only the first
    // six hoppers are looked at.
    record.stage3Threshold = {1, 2, 3, 4, 5, 6, Int32Max + 1};
    const Registers registers = encodeRegisters(record).value();
    const Settings back = decodeRegisters(registers).value();
    EXPECT_EQ(back.stage2Impulse, (std::vector<std::int64_t>{7, 8, 0, 0, 0, 0}));
    EXPECT_EQ(back.stage3Threshold, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(RegisterMap, FlagsAreWrittenAsTheFormWouldShowThem) {
    struct Case {
        std::int64_t autoClosing, disabledHoppers;
        std::uint16_t register2, register3;
    };
    // Register 2 holds 1 for any non-zero autoClosing, including negative ones. Register 3 keeps
    // only the low six bits of disabledHoppers: 0x60 keeps just bit 5 (0x20), 64 keeps nothing,
    // and -1 keeps 0x3F.
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 1, 1, 0x0001},
        {5, 0x3F, 1, 0x003F},  // every hopper
        {-1, 64, 1, 0},
        {1, 0x60, 1, 0x0020},  // bit 6 belongs to none
        {INT64_MIN, -1, 1, 0x003F},
    };
    for (const Case& c : cases) {
        Settings record = factoryDefaults();
        record.autoClosing = c.autoClosing;
        record.disabledHoppers = c.disabledHoppers;
        const Registers registers = encodeRegisters(record).value();
        EXPECT_EQ(registers[2], c.register2) << c.autoClosing;
        EXPECT_EQ(registers[3], c.register3) << c.disabledHoppers;
    }
    // Each single bit of register 3 must decode to that same hopper's bit.
    for (int hopper = 0; hopper < HopperCount; ++hopper) {
        Registers registers = encodeRegisters(factoryDefaults()).value();
        registers[3] = static_cast<std::uint16_t>(1u << hopper);
        EXPECT_EQ(decodeRegisters(registers).value().disabledHoppers, 1 << hopper);
    }
}

TEST(RegisterMap, AnyNonZeroAutoClosingRegisterReadsAsEnabled) {
    // Every non-zero word decodes as 1, including 0x8000, which would be negative if it were read
    // as signed.
    const std::pair<std::uint16_t, std::int64_t> cases[] = {
        {0, 0}, {1, 1}, {5, 1}, {0x8000, 1}, {0xFFFF, 1}};
    for (const auto& [word, flag] : cases) {
        Registers registers = encodeRegisters(factoryDefaults()).value();
        registers[2] = word;
        EXPECT_EQ(decodeRegisters(registers).value().autoClosing, flag) << word;
    }
}

TEST(RegisterMap, ABlockOfAnotherMapIsAFault) {
    struct Case {
        int address;
        std::uint16_t word;
        std::string message;
    };
    // Register 0 must hold 0x4D58, so its byte-swapped form 0x584D is refused as well. Register 1
    // must hold 1. Register 3 may not set any bit above the sixth. Registers 0 and 3 are reported
    // in hexadecimal, and register 1 in decimal.
    const Case cases[] = {
        {0, 0x1234, "register 0 holds 0x1234, expected 0x4D58"},
        {0, 0x584D, "register 0 holds 0x584D, expected 0x4D58"},  // bytes swapped
        {1, 2, "register 1 holds 2, expected 1"},
        {1, 0, "register 1 holds 0, expected 1"},
        {3, 0x0140, "register 3 holds 0x0140: bits above hopper 6 are set"},
        {3, 0x8000, "register 3 holds 0x8000: bits above hopper 6 are set"},
    };
    for (const Case& c : cases) {
        // The block starts out valid, so the single changed word is the only possible fault.
        Registers registers = encodeRegisters(factoryDefaults()).value();
        registers[c.address] = c.word;
        const Result<Settings> decoded = decodeRegisters(registers);
        ASSERT_FALSE(decoded.ok()) << c.message;
        EXPECT_EQ(decoded.error().message(), c.message);
    }
}

TEST(RegisterMap, DescribesEveryValueAndFlagInTheFormsWordsAndOrder) {
    Settings record = factoryDefaults();
    // Minus five tenths must print as -0.5, which keeps the minus sign for a value between -1 and
    // 0.
    record.measureTime = -5;
    record.stage2Threshold[2] = 55;
    record.stage3Impulse = {1, 2, 3};  // a short list shows 0.0 where entries are missing
    // The auto-closing line comes first and the hopper flags come last, even though registers 2
    // and 3 come before every value. The last line shows that the defaults disable Hopper6 only.
    const std::vector<std::string> expected{
        "Mixer auto closing disabled: no",
        "Measure time, s: -0.5",
        "Load timeout, s: 4.5",
        "Stage 2 threshold, kg, Hopper1: 5.0",
        "Stage 2 threshold, kg, Hopper2: 5.0",
        "Stage 2 threshold, kg, Hopper3: 5.5",
        "Stage 2 threshold, kg, Hopper4: 5.0",
        "Stage 2 threshold, kg, Hopper5: 5.0",
        "Stage 2 threshold, kg, Hopper6: 5.0",
        "Stage 2 impulse, s, Hopper1: 2.0",
        "Stage 2 impulse, s, Hopper2: 2.0",
        "Stage 2 impulse, s, Hopper3: 2.0",
        "Stage 2 impulse, s, Hopper4: 2.0",
        "Stage 2 impulse, s, Hopper5: 2.0",
        "Stage 2 impulse, s, Hopper6: 2.0",
        "Stage 3 threshold, kg, Hopper1: 1.0",
        "Stage 3 threshold, kg, Hopper2: 1.0",
        "Stage 3 threshold, kg, Hopper3: 1.0",
        "Stage 3 threshold, kg, Hopper4: 1.0",
        "Stage 3 threshold, kg, Hopper5: 1.0",
        "Stage 3 threshold, kg, Hopper6: 1.0",
        "Stage 3 impulse, s, Hopper1: 0.1",
        "Stage 3 impulse, s, Hopper2: 0.2",
        "Stage 3 impulse, s, Hopper3: 0.3",
        "Stage 3 impulse, s, Hopper4: 0.0",
        "Stage 3 impulse, s, Hopper5: 0.0",
        "Stage 3 impulse, s, Hopper6: 0.0",
        "Hopper disabled, Hopper1: no",
        "Hopper disabled, Hopper2: no",
        "Hopper disabled, Hopper3: no",
        "Hopper disabled, Hopper4: no",
        "Hopper disabled, Hopper5: no",
        "Hopper disabled, Hopper6: yes",
    };
    EXPECT_EQ(describeSettings(record), expected);
    // The line asks whether closing is disabled, so a zero flag reads as "yes".
    record.autoClosing = 0;
    EXPECT_EQ(describeSettings(record).front(), "Mixer auto closing disabled: yes");
}

TEST(RegisterMap, ComparesBlocksFieldByFieldInTheFormsWords) {
    using Changes = std::vector<FieldChange>;
    struct Case {
        std::function<void(Registers&)> change;
        Changes expected;
    };
    const Case cases[] = {
        {[](Registers&) {}, {}},
        {[](Registers& r) { r[2] = 5; }, {}},  // still enabled
        {[](Registers& r) {
             // The id and version registers belong to no field, so changing them yields no change,
             // even though decodeRegisters would refuse this block.
             r[0] = 0x1234;
             r[1] = 9;
         },
         {}},  // no field
        {[](Registers& r) { r[2] = 0; }, {{"Mixer auto closing disabled", "no", "yes"}}},
        {[](Registers& r) { r[5] = 40; }, {{"Measure time, s", "3.5", "4.0"}}},
        {[](Registers& r) {
             // 0xFFFFFFFB is -5, which shows as -0.5 against the defaults' 4.5.
             r[6] = 0xFFFF;
             r[7] = 0xFFFB;
         },
         {{"Load timeout, s", "4.5", "-0.5"}}},
        {[](Registers& r) { r[26] = 0x8000; },  // high word of stage 2 impulse, hopper 4
         {{"Stage 2 impulse, s, Hopper4", "2.0", "-214748362.8"}}},
        {[](Registers& r) { r[3] = 0x0001; },
         {{"Hopper disabled, Hopper1", "no", "yes"}, {"Hopper disabled, Hopper6", "yes", "no"}}},
        {[](Registers& r) {
             // The registers are changed in reverse address order, but the changes must come back
             // in the form's order. Register 8 is the high word of stage 2 threshold Hopper1: 50
             // becomes 65536 + 50 = 65586, shown as 6558.6. Register 55 is the low word of stage 3
             // impulse Hopper6: 10 becomes 11.
             r[55] = 11;
             r[8] = 1;
             r[2] = 0;
         },
         {{"Mixer auto closing disabled", "no", "yes"},
          {"Stage 2 threshold, kg, Hopper1", "5.0", "6558.6"},
          {"Stage 3 impulse, s, Hopper6", "1.0", "1.1"}}},
    };
    // Every case starts from a copy of the same defaults block, so each change is measured against
    // identical words.
    const Registers before = encodeRegisters(factoryDefaults()).value();
    for (const Case& c : cases) {
        Registers after = before;
        c.change(after);
        const Changes changes = compareRegisters(before, after);
        EXPECT_EQ(changes.size(), c.expected.size());
        // Only the common prefix is compared, so a count mismatch still reports the differing
        // entries without indexing past either vector.
        for (std::size_t i = 0; i < std::min(changes.size(), c.expected.size()); ++i) {
            EXPECT_EQ(changes[i], c.expected[i]);
        }
    }
}

}  // namespace
}  // namespace mixer::device
