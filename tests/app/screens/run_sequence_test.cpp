// The run sequence against an in-memory terminal and a settings link of the test's own: which
// screens follow each other, what is written where, and the exit status it comes to.
#include "app/screens/run_sequence.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app_test_support.hpp"
#include "app/console/exit_status.hpp"
#include "support/screen_picture.hpp"
#include "tui/testing/memory_terminal.hpp"

namespace mixer {
namespace {

using test::FakeLink;
using test::lend;
using tui::MemoryTerminal;

const std::string Tab = "\t", Backtab = "\x1b[Z", Enter = "\r", CtrlC = "\x03";
// From the first checkbox: three Back-tabs reach "Set factory defaults", two reach Apply.
const std::string ToFactoryDefaults = Backtab + Backtab + Backtab + Enter;
const std::string ToApply = Backtab + Backtab + Enter;
// Measure time set to 7.0, then Apply.
const std::string EditAndApply = Tab + "\x15" + "7" + Backtab + ToApply;

struct SequenceRun {
    int status;
    int screens;  // screen runs, each a terminal taken and given back
    test::ScreenPicture lastScreen;
    bool givenBack;
};

// Each screen gets its own read: what one read brings after its screen has closed is dropped.
SequenceRun runWith(FakeLink& fake, const std::vector<std::string>& reads) {
    MemoryTerminal terminal;
    for (const std::string& read : reads) terminal.type(read);
    int screens = 0;
    int status = runSequence(fake.link(), lend(terminal, &screens));
    return {status, screens, test::fromCanvas(terminal.lastFrame()), terminal.closed()};
}

Settings withMeasureTime(std::int64_t tenths) {
    Settings s = factoryDefaults();
    s.measureTime = tenths;
    return s;
}

TEST(RunSequence, ButtonsWritesAndStatuses) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        Error writeAnswer;
        int status;
        int screens;
        std::vector<std::pair<std::string, Settings>> writes;
        const char* lastShows;
    };
    const Error fault = Error::fault("write refused");
    const Case cases[] = {
        {"Quit writes nothing", {CtrlC}, {}, ExitOk, 1, {}, "Settings"},
        {"q writes nothing", {"q"}, {}, ExitOk, 1, {}, "Settings"},
        {"Apply writes the edited record",
         {EditAndApply},
         {},
         ExitOk,
         1,
         {{"applied", withMeasureTime(70)}},
         "Settings"},
        {"a failed Apply write shows its fault",
         {ToApply, Enter},
         fault,
         ExitFault,
         2,
         {{"applied", factoryDefaults()}},
         "Fault: write refused"},
        {"a confirmed reset writes the defaults, not the edits",
         {Tab +
              "\x15"
              "9" +
              Backtab + ToFactoryDefaults,
          Enter},
         {},
         ExitOk,
         2,
         {{"defaults", factoryDefaults()}},
         "factory"},
        {"a refused reset writes nothing",
         {ToFactoryDefaults, Tab + Enter},
         {},
         ExitOk,
         2,
         {},
         "factory"},
        {"Ctrl-C on the confirmation writes nothing",
         {ToFactoryDefaults, CtrlC},
         {},
         ExitOk,
         2,
         {},
         "factory"},
        {"a failed reset write shows its fault",
         {ToFactoryDefaults, Enter, CtrlC},
         fault,
         ExitFault,
         3,
         {{"defaults", factoryDefaults()}},
         "Fault: write refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink fake;
        fake.writeAnswer = c.writeAnswer;
        SequenceRun r = runWith(fake, c.reads);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.screens, c.screens);
        EXPECT_EQ(fake.writes, c.writes);
        EXPECT_TRUE(r.lastScreen.contains(c.lastShows)) << test::describe(r.lastScreen);
        EXPECT_TRUE(r.givenBack);
    }
}

TEST(RunSequence, AFaultAtReadIsTheOnlyScreen) {
    // However the fault dialog closes, nothing follows it: keys left over would drive a form.
    for (const std::string& close : {Enter, std::string("\x1b"), CtrlC}) {
        SCOPED_TRACE(testing::PrintToString(close));
        FakeLink fake;
        fake.readAnswer = Error::fault("unit silent");
        SequenceRun r = runWith(fake, {close, ToApply});
        EXPECT_EQ(r.status, ExitFault);
        EXPECT_EQ(r.screens, 1);
        EXPECT_TRUE(fake.writes.empty());
        EXPECT_TRUE(r.lastScreen.contains("Fault: unit silent")) << test::describe(r.lastScreen);
    }
}

TEST(RunSequence, AReadFailingWithoutReasonStillEndsInTheFaultDialog) {
    // A debug build stops where such a result is made; any other still shows a fault.
    EXPECT_DEBUG_DEATH(
        {
            FakeLink fake;
            fake.readAnswer = Error{};
            SequenceRun r = runWith(fake, {Enter});
            EXPECT_EQ(r.status, ExitFault);
            EXPECT_EQ(r.screens, 1);
        },
        "error_.empty");
}

TEST(RunSequence, AScreenThatCannotRunEndsWithStatusTwo) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;  // the script runs out after these: a terminal gone away
        bool failOpen;
        int screens;
    };
    const Case cases[] = {
        {"the form cannot start", {}, true, 1},
        {"the form's terminal goes away", {Tab}, false, 1},
        {"the confirmation's terminal goes away", {ToFactoryDefaults}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink fake;
        MemoryTerminal terminal;
        for (const std::string& read : c.reads) terminal.type(read);
        if (c.failOpen) terminal.failOpen("no terminal here");
        int screens = 0;
        test::StderrCapture err;
        EXPECT_EQ(runSequence(fake.link(), lend(terminal, &screens)), ExitScreenFailed);
        const std::string text = err.text();
        EXPECT_EQ(text.rfind("panic: ", 0), 0u) << text;
        if (c.failOpen) {
            EXPECT_EQ(text.rfind("panic: no terminal here\n", 0), 0u) << text;
        }
        EXPECT_EQ(screens, c.screens);
        EXPECT_TRUE(fake.writes.empty());
    }
}

TEST(RunSequence, WithoutADeviceEveryWayEndsWithStatusZero) {
    const std::vector<std::string> ways[] = {{CtrlC}, {ToApply}, {ToFactoryDefaults, Enter}};
    for (const std::vector<std::string>& reads : ways) {
        SCOPED_TRACE(testing::PrintToString(reads));
        MemoryTerminal terminal;
        for (const std::string& read : reads) terminal.type(read);
        EXPECT_EQ(runSequence(noDeviceSource(), lend(terminal)), ExitOk);
        EXPECT_TRUE(terminal.closed());
    }
}

}  // namespace
}  // namespace mixer
