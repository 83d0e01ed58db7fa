// The real program in a pseudo-terminal under hard conditions: standard streams that are not the
// terminal, terminals of odd sizes, storms of size changes, floods of pasted bytes, and a soak
// of random keys, mouse reports and size changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"

namespace mixer::test {
namespace {

using Clock = std::chrono::steady_clock;

// Generous, so a loaded machine or a sanitizer build does not fail a test; a working program
// gets there in a fraction of this.
constexpr Timeout Wait{15000};
// A flood is taken in well under a second by a release build; this only tells a frozen program
// from a slow sanitizer build.
constexpr Timeout FloodWait{60000};
constexpr std::size_t PasteChunk = 512;

ScreenPicture form() {
    return goldenForm(MIXER_TEST_DATA);
}

// The measure time field, one Tab from the start: line 4, columns 31 to 36.
constexpr int FieldLine = 4;
constexpr int FieldColumn = 31;
constexpr int FieldWidth = 6;

std::u32string fieldText(const ScreenPicture& p) {
    return p.text[FieldLine].substr(FieldColumn, FieldWidth);
}

// Ends the program with Ctrl-C and checks it leaves the terminal as it found it.
void endWithCtrlC(PtySession& session) {
    ASSERT_TRUE(session.send("\x03"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_TRUE(
        samePicture(givenBackScreen(session.terminal().width(), session.terminal().height()),
                    session.picture()));
    EXPECT_FALSE(session.terminal().mouseReporting());
    std::optional<termios> modes = session.terminalModes();
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->c_lflag, session.initialModes().c_lflag);
    EXPECT_EQ(modes->c_iflag, session.initialModes().c_iflag);
    EXPECT_EQ(modes->c_oflag, session.initialModes().c_oflag);
}

// A small, fixed generator: the same run every time, so a failure can be replayed.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint64_t state_;
};

TEST(StandardStreamsElsewhere, TheProgramStillUsesTheTerminal) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
    };
    const std::string program = MIXER_BINARY;
    const Case cases[] = {
        {"stdin from /dev/null, output to a pipe", {program}},
        {"output to /dev/null", {"/bin/sh", "-c", "exec \"$0\" >/dev/null 2>&1", program}},
        {"output through | cat", {"/bin/sh", "-c", "\"$0\" | cat", program}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions options;
        options.stdStreamsOnTerminal = false;
        PtySession session(c.argv, options);
        ASSERT_TRUE(session.started()) << session.error();
        EXPECT_TRUE(session.waitForPicture(form(), Wait));
        endWithCtrlC(session);
        EXPECT_EQ(session.streamOutput(), "") << "nothing goes to the standard streams";
    }
}

TEST(OddTerminals, TinyAndHugeShowTheFormCutToSize) {
    struct Size {
        int width;
        int height;
    };
    for (Size size : {Size{1, 1}, Size{2, 3}, Size{2000, 500}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        PtySession session({MIXER_BINARY}, ofSize(size.width, size.height));
        ASSERT_TRUE(session.started()) << session.error();
        EXPECT_TRUE(session.waitForPicture(withSize(form(), size.width, size.height), Wait));
        // Still at work: Space toggles the focused checkbox, off screen or not.
        ASSERT_TRUE(session.send(" "));
        endWithCtrlC(session);
    }
}

TEST(OddTerminals, StormOfSizeChangesEndsRightForTheLastSize) {
    PtySession session({MIXER_BINARY}, ofSize(80, 25));
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitForPicture(form(), Wait));

    // Hundreds of changes within a fraction of a second, from a single cell to twice the form.
    for (int i = 0; i < 400; ++i) session.resize(1 + (i * 37) % 160, 1 + (i * 17) % 50);
    session.resize(97, 31);
    EXPECT_TRUE(session.waitForPicture(withSize(form(), 97, 31), Wait));

    ScreenPicture toggled = withSize(form(), 97, 31);
    toggled.text[2][31] = U'X';
    ASSERT_TRUE(session.send(" "));
    EXPECT_TRUE(session.waitForPicture(toggled, Wait)) << "keys are still taken";
    endWithCtrlC(session);
}

// Another process wrote on the terminal: Ctrl-L clears it and paints everything again, and does
// nothing else (the focused field ignores it), whichever way the terminal spells it.
TEST(JunkOnTheTerminal, CtrlLRepaintsEverything) {
    struct Case {
        const char* name;
        std::string keys;
    };
    const Case cases[] = {{"legacy byte", "\x0c"}, {"keyboard protocol", "\x1b[108;5u"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session({MIXER_BINARY});
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitForPicture(form(), Wait));
        // Into the measure time field, so a Ctrl-L it took as text would show.
        ASSERT_TRUE(tabIntoMeasureTime(session, Wait));
        const ScreenPicture inField = session.picture();
        const std::size_t before = session.output().size();
        session.feedTerminal("\x1b#8\x1b[1;1HJunk");
        ASSERT_TRUE(session.send(c.keys));
        EXPECT_TRUE(session.waitForPicture(inField, Wait));
        EXPECT_NE(session.output().find("\x1b[2J", before), std::string::npos) << "cleared";
        endWithCtrlC(session);
    }
}

// Bytes of any value but those that would close the form (q, Q, Ctrl-C) or move the focus away
// from the field (Tab, and Escape, which starts every sequence: Back-tab, mouse clicks).
std::string garbage(std::size_t length) {
    Random random(20240601);
    std::string bytes;
    while (bytes.size() < length) {
        auto byte = static_cast<char>(random.below(256));
        if (std::string_view("qQ\x03\t\x1b", 5).find(byte) == std::string_view::npos) {
            bytes += byte;
        }
    }
    return bytes;
}

TEST(Floods, AHundredThousandPastedBytesAreTakenWithoutFreezing) {
    struct Case {
        const char* name;
        std::string paste;
        std::string typedAfter;
        std::u32string fieldShows;
    };
    const Case cases[] = {
        // Every digit is accepted: the rule sees a longer text at every key.
        {"digits", std::string(99991, '0') + "123456789", "", U"56789 "},
        // Mostly refused; Ctrl-U and 7.25 afterwards show the program took all of it.
        {"garbage", garbage(100000), std::string("\x15") + "7.25", U"7.25  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.paste.size(), 100000u);
        PtySession session({MIXER_BINARY}, ofSize(80, 25));
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitForPicture(form(), Wait));
        // To the measure time field, emptied.
        ASSERT_TRUE(session.send("\t\x15"));
        ASSERT_TRUE(session.waitFor(
            [](const ScreenPicture& p) { return fieldText(p) == U"      "; }, Wait));

        auto start = Clock::now();
        // In pieces a program that is slow but at work always takes within the time one send
        // may wait.
        const std::string typed = c.paste + c.typedAfter;
        for (std::size_t at = 0; at < typed.size(); at += PasteChunk) {
            ASSERT_TRUE(session.send(std::string_view(typed).substr(at, PasteChunk)))
                << "stuck after " << at << " bytes";
        }
        EXPECT_TRUE(session.waitFor(
            [&](const ScreenPicture& p) { return fieldText(p) == c.fieldShows; }, FloodWait))
            << "the field shows \"" << session.picture().line(FieldLine) << "\"";
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::cout << "[ figure   ] " << c.name << ": 100000 bytes taken in " << took.count()
                  << " ms\n";
        endWithCtrlC(session);
    }
}

// Keys that move, edit and toggle, but never close the form: no q, Q, Ctrl-C or Enter. Alt
// keys are written with the octal escape, so the letter after it stays a letter.
std::vector<std::string> soakKeys() {
    std::vector<std::string> keys = {"\t", "\x1b[Z", "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"};
    for (const char* move : {"\x1b[H", "\x1b[F", "\x01", "\x02", "\x05", "\x06", "\033b", "\033f",
                             "\033a", "\033e", "\x1b[1;3D", "\x1b[1;5C"}) {
        keys.push_back(move);
    }
    for (const char* edit : {"\x7f", "\x08", "\x04", "\x0b", "\x15", "\x17", "\x1b[3~", "-", ".",
                             "e", "E", "+", "0", "1", "5", "9", "12.5", "-.5", "1e5"}) {
        keys.push_back(edit);
    }
    // Keys nothing uses, text no field takes, and a mouse report cut in two.
    for (const char* other : {" ", "\x1a", "\x1b", "\x1b[9;5u", "\x1bOP", "\x1b[15~", "x",
                              "\xc3\xa9", "\xe4\xb8\xad", "\xff", "\x1b[<0;5", ";3M"}) {
        keys.push_back(other);
    }
    return keys;
}

std::string mouseReport(Random& random) {
    const int buttons[] = {0, 1, 2, 64, 65};
    int button = buttons[random.below(5)];
    int x = random.below(90);
    int y = random.below(30);
    // The buttons' line: a click there would close the form.
    if (y == 22) y = 21;
    std::string at =
        std::to_string(button) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1);
    switch (random.below(3)) {
        case 0:
            return "\x1b[<" + at + "M";
        case 1:
            return "\x1b[<" + at + "m";
        default:
            return "\x1b[<" + at + "M\x1b[<" + at + "m";
    }
}

TEST(Soak, RandomInputForAFewSecondsThenCtrlC) {
    PtySession session({MIXER_BINARY}, ofSize(80, 25));
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitForPicture(form(), Wait));

    const std::vector<std::string> keys = soakKeys();
    Random random(7);
    const auto end = Clock::now() + std::chrono::seconds(2);
    int actions = 0;
    while (Clock::now() < end && actions < 50000) {
        ++actions;
        int what = random.below(20);
        if (what == 0) {
            session.resize(1 + random.below(140), 1 + random.below(45));
        } else if (what < 6) {
            ASSERT_TRUE(session.send(mouseReport(random))) << "after " << actions << " actions";
        } else {
            const std::string& key =
                keys[static_cast<std::size_t>(random.below(static_cast<int>(keys.size())))];
            ASSERT_TRUE(session.send(key)) << "after " << actions << " actions";
        }
    }
    // Whatever the values now, the form is there in full at its own size.
    session.resize(80, 25);
    EXPECT_TRUE(session.waitFor(
        [](const ScreenPicture& p) { return p.contains("Set factory defaults"); }, Wait));
    std::cout << "[ figure   ] soak: " << actions << " actions\n";
    endWithCtrlC(session);
}

}  // namespace
}  // namespace mixer::test
