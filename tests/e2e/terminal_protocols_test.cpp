// The real program on terminals of other kinds: one with the progressive keyboard protocol and
// synchronized output, one that answers no query, and one whose locale is neither UTF-8 nor
// ASCII, drawn in DEC line drawing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{15000};

const std::string Reset = "\x1b[m\x1b[?25h\x1b[?2004l\x1b[?1006l\x1b[?1000l\x1b[2J\x1b[H";

PtyOptions withModel(TerminalModel model) {
    PtyOptions options;
    options.model = model;
    return options;
}

ScreenPicture form() {
    return goldenForm(MIXER_TEST_DATA);
}

bool showsFaultDialog(const ScreenPicture& p) {
    return p.contains("Fault: ") && p.contains("Close");
}

// Keys as a terminal with the "disambiguate escape codes" flag pushed sends them; each acts as
// its legacy bytes do.
TEST(KeyboardProtocol, EnhancedKeysCloseAsTheirLegacyBytesDo) {
    struct Case {
        const char* name;
        const char* binary;
        std::string keys;
        int status;
    };
    const Case cases[] = {
        {"Escape closes the fault dialog at once", MIXER_FAULT_BINARY, "\x1b[27u", 1},
        {"Ctrl-C closes the form", MIXER_BINARY, "\x1b[99;5u", 0},
        {"Alt-q closes the form", MIXER_BINARY, "\x1b[113;3u", 0},
        // Ctrl-q does not; the Space after it toggles the checkbox, Ctrl-C then closes.
        {"Ctrl-q leaves the form open", MIXER_BINARY, "\x1b[113;5u \x1b[99;5u", 0},
    };
    TerminalModel model;
    model.keyboardProtocol = true;
    model.synchronizedOutput = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session({c.binary}, withModel(model));
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitFor(
            [&](const ScreenPicture& p) {
                return (showsFaultDialog(p) || looksSame(form(), p)) &&
                       session.terminal().keyboardPushes() == 1;
            },
            Wait))
            << describe(session.picture());
        // A size change repaints in full: the frame goes out as one synchronized update.
        session.resize(80, 24);
        ASSERT_TRUE(session.waitFor(
            [&](const ScreenPicture&) { return session.terminal().synchronizedEnds() >= 1; },
            Wait));
        ASSERT_TRUE(session.send(c.keys));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(c.status));
        EXPECT_EQ(session.terminal().keyboardPops(), 1) << "popped on the way out";
        // Every update ended, and once more on the way out, in case one was cut short.
        EXPECT_EQ(session.terminal().synchronizedEnds(),
                  session.terminal().synchronizedBegins() + 1);
        EXPECT_TRUE(session.output().ends_with("\x1b[?2026l\x1b[<u" + Reset));
        EXPECT_TRUE(samePicture(givenBackScreen(80, 24), session.picture()));
    }
}

TEST(KeyboardProtocol, TerminalsWithoutItChangeNothing) {
    struct Case {
        const char* name;
        bool answers;
    };
    // libvterm answers the device attributes and the mode query (as not recognised), and
    // nothing else; the other terminal answers nothing at all.
    const Case cases[] = {{"answers only what it knows", true}, {"answers nothing", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalModel model;
        model.answers = c.answers;
        PtySession session({MIXER_BINARY}, withModel(model));
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitForPicture(form(), Wait));
        ASSERT_TRUE(tabIntoMeasureTime(session, Wait)) << describe(session.picture());
        ASSERT_TRUE(session.send("\x03"));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
        const std::string& out = session.output();
        EXPECT_EQ(out.find("\x1b[>"), std::string::npos) << "no keyboard flags pushed";
        EXPECT_EQ(out.find("\x1b[?2026h"), std::string::npos) << "no synchronized update";
        EXPECT_TRUE(out.ends_with(Reset));
    }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The form, then the factory-defaults confirmation: only the first screen asks the terminal
// anything, and the second takes over with what it answered.
TEST(TerminalQueries, AskedOncePerRunAndTheAnswersHoldForEveryLaterScreen) {
    struct Case {
        const char* name;
        bool enhanced;  // the terminal has the keyboard protocol and synchronized output
    };
    const Case cases[] = {{"enhanced terminal", true}, {"plain terminal", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalModel model;
        model.keyboardProtocol = c.enhanced;
        model.synchronizedOutput = c.enhanced;
        PtySession session({MIXER_BINARY}, withModel(model));
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitForPicture(form(), Wait));
        ASSERT_TRUE(session.send("\x1b[Z\x1b[Z\x1b[Z\r"));
        ASSERT_TRUE(session.waitFor(
            [](const ScreenPicture& p) { return p.contains("Do you want to set factory"); }, Wait));
        ASSERT_TRUE(session.send("\t\r"));  // No
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));

        const std::string& out = session.output();
        const std::string queries = "\x1b[?u\x1b[?2026$p\x1b[c";
        EXPECT_EQ(occurrences(out, queries), 1u);
        ASSERT_EQ(occurrences(out, Reset), 2u);
        // The second screen: everything after the first one was given back.
        const std::string later = out.substr(out.find(Reset) + Reset.size());
        for (const char* query : {"\x1b[?u", "\x1b[?2026$p", "\x1b[c"}) {
            EXPECT_EQ(later.find(query), std::string::npos) << "a later screen asked again";
        }
        const std::string laterTakeOver = "\x1b[?25l\x1b[?1000h\x1b[?1006h\x1b[?2004h";
        if (c.enhanced) {
            // Keyboard flags pushed with each take-over, each first frame one update.
            EXPECT_TRUE(later.starts_with("\x1b[?2026h" + laterTakeOver + "\x1b[>1u"));
            EXPECT_EQ(session.terminal().keyboardPushes(), 2);
            EXPECT_EQ(session.terminal().keyboardPops(), 2);
        } else {
            EXPECT_TRUE(later.starts_with(laterTakeOver));
            EXPECT_EQ(out.find("\x1b[>"), std::string::npos);
            EXPECT_EQ(out.find("\x1b[?2026h"), std::string::npos);
        }
        EXPECT_TRUE(samePicture(givenBackScreen(80, 25), session.picture()));
    }
}

// A locale made for the test: Latin-1, as an older system or a serial console has it.
class Latin1Locale : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mixer-locale-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string make =
            "localedef -i en_US -f ISO-8859-1 " + dir_ + "/en_US.ISO-8859-1 2>/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0) << "localedef failed (the locales package?)";
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    PtyOptions options(const std::vector<std::string>& locale, bool utf8Terminal) const {
        PtyOptions o;
        o.model.utf8 = utf8Terminal;
        std::vector<std::string> env;
        for (const std::string& e : o.environment) {
            if (!e.starts_with("LANG=") && !e.starts_with("LC_")) env.push_back(e);
        }
        env.push_back("LOCPATH=" + dir_);
        env.insert(env.end(), locale.begin(), locale.end());
        o.environment = env;
        return o;
    }

    std::string dir_;
};

// DEC special graphics has single lines only: the form's double border comes out single.
ScreenPicture inLineDrawing(ScreenPicture picture) {
    const std::u32string_view doubles = U"═║╔╗╚╝╠╣╦╩╬", singles = U"─│┌┐└┘├┤┬┴┼";
    for (auto& line : picture.text) {
        for (char32_t& ch : line) {
            const auto at = doubles.find(ch);
            if (at != std::u32string_view::npos) ch = singles[at];
        }
    }
    return picture;
}

TEST_F(Latin1Locale, FormIsDrawnInDecLineDrawingWithNothingAbove127) {
    PtySession session({MIXER_BINARY}, options({"LANG=en_US.ISO-8859-1"}, false));
    ASSERT_TRUE(session.started()) << session.error();
    EXPECT_TRUE(session.waitForPicture(inLineDrawing(form()), Wait));
    ASSERT_TRUE(session.send("\x03"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    for (const char c : session.output()) {
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "a byte past ASCII was sent";
    }
    EXPECT_TRUE(session.output().ends_with(
        "\x1b[m\x1b[?25h\x1b(B\x1b[?2004l\x1b[?1006l\x1b[?1000l\x1b[2J\x1b[H"));
    EXPECT_TRUE(samePicture(givenBackScreen(80, 25), session.picture()));
}

TEST_F(Latin1Locale, CLocaleKeepsUtf8) {
    PtySession session({MIXER_BINARY}, options({"LANG=en_US.ISO-8859-1", "LC_ALL=C"}, true));
    ASSERT_TRUE(session.started()) << session.error();
    EXPECT_TRUE(session.waitForPicture(form(), Wait));
    ASSERT_TRUE(session.send("\x03"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_NE(session.output().find("\xe2\x95\x94"), std::string::npos) << "UTF-8 for the corner";
}

TEST(DumbTerminal, IsNotDrawnOn) {
    PtyOptions options;
    for (std::string& e : options.environment) {
        if (e.starts_with("TERM=")) e = "TERM=dumb";
    }
    options.stdStreamsOnTerminal = false;
    PtySession session({MIXER_BINARY}, options);
    ASSERT_TRUE(session.started()) << session.error();
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(2));
    EXPECT_EQ(session.output(), "") << "nothing written to the terminal";
    EXPECT_EQ(session.streamOutput().rfind("panic: ", 0), 0u) << session.streamOutput();
    EXPECT_NE(session.streamOutput().find("\"dumb\""), std::string::npos);
}

}  // namespace
}  // namespace mixer::test
