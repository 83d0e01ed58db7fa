// The run sequence with a device, against an in-memory terminal: Apply refused for fields that
// cannot go as they stand, the form opened again as it was, what Quit hands the source,
// termination signals as events, the fault line on stderr, and which screens drop the keys
// typed before them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <string>
#include <vector>

#include "app/app_test_support.hpp"
#include "app/console/exit_status.hpp"
#include "app/screens/run_sequence.hpp"
#include "app/screens/settings_form.hpp"
#include "support/screen_picture.hpp"
#include "tui/testing/memory_terminal.hpp"

namespace mixer {
namespace {

using test::click;
using test::FakeLink;
using test::lend;
using tui::MemoryTerminal;

const std::string Tab = "\t", Enter = "\r", Escape = "\x1b", CtrlC = "\x03", CtrlU = "\x15";
const std::string Apply = click(53, 22);
// From the first checkbox: the measure time field, and from there the stage 2 threshold of
// hopper 3.
const std::string ToMeasureTime = Tab;
// "1e" cannot be typed as it stands, only left over from "1e5" with the 5 deleted; and "1e5"
// itself only with the e put in last.
const std::string LoneExponent = "15\x1b[De\x1b[C\x7f";
const std::string OnToStage2Hopper3 = Tab + Tab + Tab + Tab;
constexpr std::size_t MeasureTime = 0, LoadTimeout = 1, Stage2Hopper3 = 4;

// Every numeric field holding a number but those given.
FormContents contentsWith(const std::vector<std::pair<std::size_t, std::string>>& texts) {
    FormContents contents{std::vector<std::string>(2 + 4 * HopperCount, "1.0"),
                          std::vector<bool>(1 + HopperCount, false)};
    for (const auto& [field, text] : texts) contents.texts[field] = text;
    return contents;
}

TEST(RefusedApply, NamesEachFieldThatReadsAsNoNumber) {
    struct Case {
        std::vector<std::pair<std::size_t, std::string>> texts;
        std::string message;  // empty: every field reads
    };
    const Case cases[] = {
        {{{MeasureTime, ""}}, "Nothing was written: Measure time, s is empty"},
        {{{Stage2Hopper3, "1e"}},
         "Nothing was written: Stage 2 threshold, kg, Hopper3: \"1e\" is not a number"},
        {{{LoadTimeout, "-"}, {Stage2Hopper3, "."}},
         "Nothing was written: Load timeout, s: \"-\" is not a number; Stage 2 threshold, kg, "
         "Hopper3: \".\" is not a number"},
        {{{MeasureTime, "-."}}, "Nothing was written: Measure time, s: \"-.\" is not a number"},
        {{{MeasureTime, "1e+"}}, "Nothing was written: Measure time, s: \"1e+\" is not a number"},
        {{{MeasureTime, "0x1A"}}, "Nothing was written: Measure time, s: \"0x1A\" is not a number"},
        // Numbers, but no finite ones.
        {{{MeasureTime, "inf"}}, "Nothing was written: Measure time, s: \"inf\" is not a number"},
        {{{MeasureTime, "-Infinity"}},
         "Nothing was written: Measure time, s: \"-Infinity\" is not a number"},
        {{{MeasureTime, "nan"}}, "Nothing was written: Measure time, s: \"nan\" is not a number"},
        // Numbers that would reach the unit as other values than those typed.
        {{{MeasureTime, "1e999"}},
         "Nothing was written: Measure time, s: \"1e999\" is beyond the controller's range, "
         "-214748364.8 to 214748364.7"},
        {{{Stage2Hopper3, "3e8"}},
         "Nothing was written: Stage 2 threshold, kg, Hopper3: \"3e8\" is beyond the "
         "controller's range, -214748364.8 to 214748364.7"},
        {{{LoadTimeout, "-214748364.9"}},
         "Nothing was written: Load timeout, s: \"-214748364.9\" is beyond the controller's "
         "range, -214748364.8 to 214748364.7"},
        {{{MeasureTime, "4.36"}},
         "Nothing was written: Measure time, s: \"4.36\" has more than one decimal; the unit "
         "keeps tenths"},
        {{{MeasureTime, "-0.09"}, {LoadTimeout, "1e-2"}},
         "Nothing was written: Measure time, s: \"-0.09\" has more than one decimal; the unit "
         "keeps tenths; Load timeout, s: \"1e-2\" has more than one decimal; the unit keeps "
         "tenths"},
        {{{MeasureTime, "0x1p-4"}},
         "Nothing was written: Measure time, s: \"0x1p-4\" has more than one decimal; the unit "
         "keeps tenths"},
        // Past four fields the rest are counted.
        {{{0, ""}, {1, ""}, {2, ""}, {3, ""}},
         "Nothing was written: Measure time, s is empty; Load timeout, s is empty; Stage 2 "
         "threshold, kg, Hopper1 is empty; Stage 2 threshold, kg, Hopper2 is empty"},
        {{{0, ""}, {1, ""}, {2, ""}, {3, ""}, {24, ""}},
         "Nothing was written: Measure time, s is empty; Load timeout, s is empty; Stage 2 "
         "threshold, kg, Hopper1 is empty; Stage 2 threshold, kg, Hopper2 is empty; and 1 other "
         "field"},
        {{{0, ""}, {1, ""}, {2, ""}, {3, ""}, {24, "e"}, {25, "+"}},
         "Nothing was written: Measure time, s is empty; Load timeout, s is empty; Stage 2 "
         "threshold, kg, Hopper1 is empty; Stage 2 threshold, kg, Hopper2 is empty; and 2 other "
         "fields"},
        // What the grammar reads as a finite number passes.
        {{{0, "0x1p3"}, {1, "-0"}, {2, "1e5"}, {3, ".5"}, {4, "7."}, {25, "-1_000"}}, ""},
        // Whole tenths however written, to the ends of the range.
        {{{0, "4.30"}, {1, "43e-1"}, {2, "0.10"}, {3, "214748364.7"}, {4, "-214748364.8"}}, ""},
    };
    for (const Case& c : cases) {
        const std::vector<UnreadableField> found = unreadableFields(contentsWith(c.texts));
        SCOPED_TRACE(c.message);
        if (c.message.empty()) {
            EXPECT_TRUE(found.empty()) << found.front().name << ": " << found.front().text;
            continue;
        }
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front().field, c.texts.front().first);
        EXPECT_EQ(refusedApplyText(found), c.message);
    }
}

struct DeviceRun {
    Ending end;
    int screens;
    test::ScreenPicture lastScreen;
    std::vector<tui::TakeOverOptions> openings;
    std::string err;
};

DeviceRun runWith(FakeLink& fake, MemoryTerminal& terminal) {
    int screens = 0;
    test::StderrCapture err;
    const Ending end = runDeviceSequence(fake.link(), lend(terminal, &screens));
    return {end, screens, test::fromCanvas(terminal.lastFrame()), terminal.openings(), err.text()};
}

// The text of a dialog alone on the screen, its wrapped lines joined again by blanks.
std::string dialogText(const test::ScreenPicture& picture) {
    const std::string border = "║";
    auto trim = [](std::string& line) {
        line.erase(0, line.find_first_not_of(' '));
        line.erase(line.find_last_not_of(' ') + 1);
    };
    std::string text;
    for (int y = 0; y < picture.height; ++y) {
        std::string line = picture.line(y);
        trim(line);
        if (line.starts_with(border)) line.erase(0, border.size());
        if (line.ends_with(border)) line.erase(line.size() - border.size());
        trim(line);
        if (line.empty() || line.starts_with("╔") || line.starts_with("╚")) continue;
        text += (text.empty() ? "" : " ") + line;
    }
    return text;
}

// The form as the test below leaves it: the first checkbox marked, the measure time empty,
// "1e" in the stage 2 threshold of hopper 3, and the cursor in the measure time field.
test::ScreenPicture formAsLeft() {
    test::ScreenPicture form =
        test::loadPicture(std::string(MIXER_TEST_DATA) + "/form_80x25.txt",
                          std::string(MIXER_TEST_DATA) + "/form_80x25.colours");
    form.text[2][31] = U'X';
    form.text[4].replace(31, 3, U"   ");
    form.text[12].replace(47, 3, U"1e ");
    form.cursor = tui::Point{31, 4};
    return form;
}

TEST(DeviceSequence, ARefusedApplySendsNothingAndOpensTheFormAgainAsItWas) {
    const std::string edits =
        " " + ToMeasureTime + CtrlU + OnToStage2Hopper3 + CtrlU + LoneExponent + Apply;
    // However the refusal is closed, the form is back; a signal then stops it as it stands.
    for (const std::string& close : {Enter, Escape, CtrlC}) {
        SCOPED_TRACE(testing::PrintToString(close));
        FakeLink fake;
        MemoryTerminal terminal;
        terminal.type(edits).type(close).advance(std::chrono::milliseconds(100)).signal(SIGTERM);
        DeviceRun r = runWith(fake, terminal);
        EXPECT_EQ(r.end, (Ending{ExitOk, SIGTERM}));
        EXPECT_EQ(r.screens, 3);
        EXPECT_TRUE(fake.writes.empty());
        const test::ScreenPicture expected = formAsLeft();
        EXPECT_EQ(r.lastScreen.text, expected.text) << test::describe(r.lastScreen);
        EXPECT_EQ(r.lastScreen.cursor, expected.cursor) << "the focus on the first such field";
        ASSERT_EQ(fake.formLeft.size(), 1u);
        EXPECT_EQ(fake.formLeft[0].measureTime, 0);
        EXPECT_EQ(fake.formLeft[0].autoClosing, 0);
        // The two fields that read as no number go on as typed, never as 0.0.
        EXPECT_EQ(fake.formLeftTyped[0],
                  (std::vector<TypedText>{{"Measure time, s", ""},
                                          {"Stage 2 threshold, kg, Hopper3", "1e"}}));
        EXPECT_EQ(r.err, "") << "a refusal is no fault";
    }
}

TEST(DeviceSequence, TheRefusalNamesTheFieldsAndApplyGoesThroughOnceTheyRead) {
    FakeLink fake;
    MemoryTerminal terminal;
    const std::string edits =
        ToMeasureTime + CtrlU + OnToStage2Hopper3 + CtrlU + LoneExponent + Apply;
    // The refusal, then the measure time mended where the focus is; the second refusal names
    // the field left, whose mending goes through.
    terminal.type(edits).type(Enter).type("7" + Apply).signal(SIGINT);
    DeviceRun refused = runWith(fake, terminal);
    EXPECT_EQ(refused.end, (Ending{ExitOk, SIGINT}));
    EXPECT_EQ(dialogText(refused.lastScreen),
              "Nothing was written: Stage 2 threshold, kg, Hopper3: \"1e\" is not a number "
              "Close")
        << test::describe(refused.lastScreen);

    FakeLink mended;
    MemoryTerminal again;
    again.type(edits).type(Enter).type("7" + Apply).type(Escape);
    again.advance(std::chrono::milliseconds(100)).type(CtrlU + "2" + Apply);
    DeviceRun r = runWith(mended, again);
    EXPECT_EQ(r.end, (Ending{ExitOk, 0}));
    EXPECT_EQ(r.screens, 5);
    Settings expected = factoryDefaults();
    expected.measureTime = 70;
    expected.stage2Threshold[2] = 20;
    ASSERT_EQ(mended.writes.size(), 1u);
    EXPECT_EQ(mended.writes[0], (std::pair<std::string, Settings>{"applied", expected}));
}

// With a device the value typed is the value written, or nothing is; without one the form reads
// its fields as it always has.
TEST(DeviceSequence, ApplyWritesTheValueTypedOrNothing) {
    struct Case {
        const char* typed;  // into the measure time field, emptied first
        bool device;
        std::vector<std::int64_t> written;  // the measure time of each write
    };
    const Case cases[] = {
        {"4,5", true, {45}},     {"4.30", true, {43}},  {"4.36", true, {}},    {"-0.09", true, {}},
        {"38\x1b[De", true, {}}, {"4.36", false, {43}}, {"-0.09", false, {0}}, {"4,5", false, {45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.device ? " with a device" : " without"));
        FakeLink fake;
        MemoryTerminal terminal;
        // A refusal is closed and the form left as it stands.
        terminal.type(ToMeasureTime + CtrlU + c.typed + Apply).type(Enter).type(CtrlC);
        if (c.device) {
            test::StderrCapture err;
            EXPECT_EQ(runDeviceSequence(fake.link(), lend(terminal)), (Ending{ExitOk, 0}));
        } else {
            EXPECT_EQ(runSequence(fake.link(), lend(terminal)), ExitOk);
        }
        std::vector<std::int64_t> written;
        for (const auto& [what, settings] : fake.writes) written.push_back(settings.measureTime);
        EXPECT_EQ(written, c.written);
    }
}

// Quit, q and Ctrl-C hand the source what the form held, changed or not, a field that cannot go
// as it stands as typed; without a device nothing is handed on.
TEST(DeviceSequence, QuitTellsTheSourceWhatTheFormHeld) {
    const std::string Quit = click(70, 22);
    Settings edited = factoryDefaults();
    edited.measureTime = 50;
    Settings typedOver = factoryDefaults();
    typedOver.measureTime = 0;  // the text stands in for it
    struct Case {
        const char* name;
        std::vector<std::string> reads;  // one for each screen
        Settings held;
        std::vector<TypedText> typed;
    };
    const Case cases[] = {
        {"Quit on the form as read", {Quit}, factoryDefaults(), {}},
        {"q after an edit", {ToMeasureTime + CtrlU + "5q"}, edited, {}},
        {"Ctrl-C after an edit", {ToMeasureTime + CtrlU + "5" + CtrlC}, edited, {}},
        {"Quit with more decimals than tenths",
         {ToMeasureTime + CtrlU + "4.36" + Quit},
         typedOver,
         {{"Measure time, s", "4.36"}}},
        {"q after a refused Apply",
         {ToMeasureTime + CtrlU + "38\x1b[De" + Apply, Enter, "q"},
         typedOver,
         {{"Measure time, s", "3e8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink fake;
        MemoryTerminal terminal;
        for (const std::string& read : c.reads) terminal.type(read);
        DeviceRun r = runWith(fake, terminal);
        EXPECT_EQ(r.end, (Ending{ExitOk, 0}));
        EXPECT_TRUE(fake.writes.empty());
        ASSERT_EQ(fake.quits.size(), 1u);
        EXPECT_EQ(fake.quits[0].first, c.held);
        EXPECT_EQ(fake.quits[0].second, c.typed);

        FakeLink none;
        MemoryTerminal plain;
        for (const std::string& read : c.reads) plain.type(read);
        EXPECT_EQ(runSequence(none.link(), lend(plain)), ExitOk);
        EXPECT_TRUE(none.quits.empty());
    }
}

TEST(DeviceSequence, AConfirmedResetIsNotHeldUpByUnreadableFields) {
    FakeLink fake;
    MemoryTerminal terminal;
    terminal.type(ToMeasureTime + CtrlU + click(15, 22)).type(Enter);
    DeviceRun r = runWith(fake, terminal);
    EXPECT_EQ(r.end, (Ending{ExitOk, 0}));
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0], (std::pair<std::string, Settings>{"defaults", factoryDefaults()}));
}

// A termination signal stops whichever screen is open; what is owed is said, and no screen
// follows.
TEST(DeviceSequence, ASignalStopsTheScreenAndEndsTheSequence) {
    const Error fault = Error::fault("unit 1 on /dev/ttyUSB0 did not answer within 1000 ms");
    struct Case {
        const char* name;
        std::vector<std::string> reads;  // then the signal
        Error readAnswer, writeAnswer;
        int screens;
        std::vector<std::string> writes;
        bool formLeft;  // told the form held other values than those read
        std::string err;
    };
    const Case cases[] = {
        {"the form as read", {}, {}, {}, 1, {}, false, ""},
        {"the form with an edit", {ToMeasureTime + CtrlU + "5"}, {}, {}, 1, {}, true, ""},
        {"the form with an edit undone", {ToMeasureTime + "5\x7f"}, {}, {}, 1, {}, false, ""},
        {"the confirmation", {click(15, 22)}, {}, {}, 2, {}, false, ""},
        {"the fault of a failed read",
         {},
         fault,
         {},
         1,
         {},
         false,
         "mixer-settings: " + fault.message() + "\n"},
        {"the fault of a failed write",
         {ToMeasureTime + CtrlU + "5" + Apply},
         {},
         fault,
         2,
         {"applied"},
         false,
         "mixer-settings: " + fault.message() + "\n"},
    };
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + strsignal(signal));
            FakeLink fake;
            if (!c.readAnswer.empty()) fake.readAnswer = c.readAnswer;
            fake.writeAnswer = c.writeAnswer;
            MemoryTerminal terminal;
            for (const std::string& read : c.reads) terminal.type(read);
            // Keys after the signal are never read: no screen follows it.
            terminal.signal(signal).type(Enter).type(Apply);
            DeviceRun r = runWith(fake, terminal);
            EXPECT_EQ(r.end.signal, signal);
            EXPECT_EQ(r.screens, c.screens);
            std::vector<std::string> writes;
            for (const auto& [what, settings] : fake.writes) writes.push_back(what);
            EXPECT_EQ(writes, c.writes);
            EXPECT_EQ(fake.formLeft.size(), c.formLeft ? 1u : 0u);
            if (c.formLeft) {
                EXPECT_EQ(fake.formLeft[0].measureTime, 50);
            }
            EXPECT_EQ(r.err, c.err);
            EXPECT_TRUE(terminal.closed());
        }
    }
}

TEST(DeviceSequence, ASignalHeldDuringAnExchangeEndsItWithoutAnotherScreen) {
    struct Case {
        const char* name;
        std::deque<int> held;  // after the read, then after the write
        std::vector<std::string> reads;
        Error writeAnswer;
        int screens;
        std::size_t writes;
    };
    const Case cases[] = {
        {"held during the read", {SIGTERM}, {}, {}, 0, 0},
        {"held during a write that failed", {0, SIGTERM}, {Apply}, Error::fault("no answer"), 1, 1},
        {"held during a write that went through", {0, SIGTERM}, {Apply}, {}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink fake;
        fake.held = c.held;
        fake.writeAnswer = c.writeAnswer;
        MemoryTerminal terminal;
        for (const std::string& read : c.reads) terminal.type(read);
        DeviceRun r = runWith(fake, terminal);
        EXPECT_EQ(r.end.signal, SIGTERM);
        EXPECT_EQ(r.screens, c.screens);
        EXPECT_EQ(fake.writes.size(), c.writes);
        EXPECT_EQ(r.err, "") << "the link says what became of the write";
    }
}

TEST(DeviceSequence, TheFaultLineFollowsThePanicWhenNoScreenCanStart) {
    FakeLink fake;
    fake.readAnswer = Error::fault("/dev/ttyUSB9: No such file or directory");
    MemoryTerminal terminal;
    terminal.failOpen("open /dev/tty: No such device or address");
    DeviceRun r = runWith(fake, terminal);
    EXPECT_EQ(r.end, (Ending{ExitScreenFailed, 0}));
    EXPECT_EQ(r.err,
              "panic: open /dev/tty: No such device or address\n"
              "mixer-settings: the terminal could not be used for a screen; exit status 2\n"
              "mixer-settings: /dev/ttyUSB9: No such file or directory\n");
}

// Every screen takes termination signals as input; the ones that open after an exchange with
// the unit drop what was typed while it ran, the others keep keys typed ahead.
TEST(DeviceSequence, ScreensAfterAnExchangeDropEarlierInput) {
    const tui::TakeOverOptions afterExchange{true, true}, otherwise{true, false};
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        Error writeAnswer;
        std::vector<tui::TakeOverOptions> openings;
    };
    const Case cases[] = {
        {"the form", {CtrlC}, {}, {afterExchange}},
        {"a failed write's fault",
         {Apply, Enter},
         Error::fault("no"),
         {afterExchange, afterExchange}},
        {"the refusal and the form again",
         {ToMeasureTime + CtrlU + Apply, Enter, CtrlC},
         {},
         {afterExchange, otherwise, otherwise}},
        {"the confirmation", {click(15, 22), Escape}, {}, {afterExchange, otherwise}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink fake;
        fake.writeAnswer = c.writeAnswer;
        MemoryTerminal terminal;
        for (const std::string& read : c.reads) terminal.type(read);
        DeviceRun r = runWith(fake, terminal);
        EXPECT_EQ(r.end.signal, 0);
        EXPECT_EQ(r.openings, c.openings);
    }

    MemoryTerminal plain;
    plain.type(CtrlC);
    EXPECT_EQ(runSequence(noDeviceSource(), lend(plain)), ExitOk);
    EXPECT_EQ(plain.openings(), std::vector<tui::TakeOverOptions>(1)) << "no device, no options";
}

}  // namespace
}  // namespace mixer
