// The real program's two dialogs in a pseudo-terminal: the factory-defaults confirmation after
// the form, and the fault dialog of a build whose settings source reports a fault.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"
#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{15000};

// Closes the form with "Set factory defaults": three Back-tabs from the first checkbox.
constexpr const char* ChooseFactoryDefaults = "\x1b[Z\x1b[Z\x1b[Z\r";

void expectGivenBack(PtySession& session) {
    EXPECT_TRUE(samePicture(givenBackScreen(80, 25), session.picture()));
    EXPECT_FALSE(session.terminal().mouseReporting());
}

bool showsConfirmation(const ScreenPicture& p) {
    return p.line(10).find("Do you want to set factory") != std::string::npos &&
           p.line(13).find("Yes") != std::string::npos && !p.contains("Settings");
}

TEST(FactoryDefaultsConfirmation, EveryAnswerEndsWithStatus0) {
    const Answer ways[] = {
        {"Enter on Yes", "\r"}, {"Tab and Enter on No", "\t\r"}, {"Escape", "\x1b"},
        {"Ctrl-C", "\x03"},     {"click on Yes", "", 35, 13},    {"click on No", "", 43, 13},
    };
    for (const Answer& way : ways) {
        SCOPED_TRACE(way.name);
        PtySession session({MIXER_BINARY});
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(
            session.waitFor([](const ScreenPicture& p) { return p.contains("Settings"); }, Wait));
        ASSERT_TRUE(session.send(ChooseFactoryDefaults));
        ASSERT_TRUE(session.waitFor(showsConfirmation, Wait)) << describe(session.picture());
        // The dialog: blue body, focused "Yes" black on white, "No" white on black.
        ScreenPicture p = session.picture();
        EXPECT_EQ(p.colourAt(25, 8), 'b');
        EXPECT_EQ(p.colourAt(35, 13), 'w');
        EXPECT_EQ(p.colourAt(43, 13), 'k');
        EXPECT_FALSE(p.cursor);

        ASSERT_TRUE(give(session, way));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
        expectGivenBack(session);
    }
}

bool showsFault(const ScreenPicture& p) {
    return p.line(11).find("Fault: x") != std::string::npos &&
           p.line(13).find("Close") != std::string::npos;
}

TEST(FaultDialog, EveryWayOutEndsWithStatus1) {
    const Answer ways[] = {
        {"Enter", "\r"},
        {"Escape", "\x1b"},
        {"Ctrl-C", "\x03"},
        {"click on Close", "", 39, 13},
    };
    for (const Answer& way : ways) {
        SCOPED_TRACE(way.name);
        PtySession session({MIXER_FAULT_BINARY});
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitFor(showsFault, Wait)) << describe(session.picture());
        // 30 by 7 at column 25, line 9; "Close" on columns 35 to 43 of line 13.
        ScreenPicture p = session.picture();
        EXPECT_EQ(p.charAt(25, 9), U'╔');
        EXPECT_EQ(p.charAt(54, 15), U'╝');
        EXPECT_EQ(p.colourAt(24, 9), 'd');
        EXPECT_EQ(backgroundOf(p.colourAt(35, 13)), SeenColour::White);
        EXPECT_EQ(p.colourAt(37, 13), 'w');
        EXPECT_EQ(backgroundOf(p.colourAt(43, 13)), SeenColour::White);
        EXPECT_EQ(p.colourAt(44, 13), 'b');

        ASSERT_TRUE(give(session, way));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(1));
        expectGivenBack(session);
    }
}

TEST(FaultDialog, StaysCentredAfterAResize) {
    PtySession session({MIXER_FAULT_BINARY, "x"});
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsFault, Wait));
    session.resize(120, 30);
    // T = 40: 44 wide at column 38, 7 high at line 11.
    EXPECT_TRUE(session.waitFor(
        [](const ScreenPicture& p) { return p.charAt(38, 11) == U'╔' && p.charAt(81, 17) == U'╝'; },
        Wait))
        << describe(session.picture());
    ASSERT_TRUE(session.send("\r"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(1));
}

}  // namespace
}  // namespace mixer::test
