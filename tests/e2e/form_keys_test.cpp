// The real program's form closed by keys and clicks in a pseudo-terminal: the status it ends
// with, and Ctrl-q leaving it open.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"
#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{15000};
constexpr Timeout Quiet{300};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

bool showsForm(const ScreenPicture& p) {
    return p.line(0).rfind("╔Settings", 0) == 0;
}

TEST(FormClosing, KeysAndClicksEndWithStatus0) {
    const Answer ways[] = {
        // Type into the measure time field, then 33 more Tabs reach Apply.
        {"edit, Tab to Apply, Enter",
         "\t\x15"
         "4.0" +
             repeat("\t", 33) + "\r"},
        {"click on Quit", "", 70, 22},
        {"Alt-q", "\x1bq"},
        {"Q in a field", "\tQ"},
    };
    for (const Answer& way : ways) {
        SCOPED_TRACE(way.name);
        PtySession session({MIXER_BINARY});
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitFor(showsForm, Wait));
        ASSERT_TRUE(give(session, way));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
        EXPECT_TRUE(samePicture(givenBackScreen(80, 25), session.picture()));
    }
}

TEST(FormClosing, CtrlQLeavesTheFormOpen) {
    PtySession session({MIXER_BINARY});
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    // Ctrl-q, then a Tab whose effect shows that the form is still reading keys.
    ASSERT_TRUE(session.send("\x11"));
    EXPECT_FALSE(session.waitExit(Quiet));
    EXPECT_TRUE(tabIntoMeasureTime(session, Wait)) << describe(session.picture());
    ASSERT_TRUE(session.send("\x03"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
}

}  // namespace
}  // namespace mixer::test
