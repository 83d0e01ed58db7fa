// Checks of the end-to-end harness itself, with the shell as the program: if these fail, the
// other tests here say nothing about the real program.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"
#include "support/virtual_terminal.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{10000};
// Directory of the golden pictures; the file names below are appended to it after a slash.
const std::string Data = MIXER_TEST_DATA;

// Runs `script` through /bin/sh, so the harness can be checked with the shell standing in as the
// program.
std::vector<std::string> shell(const std::string& script) {
    return {"/bin/sh", "-c", script};
}

// Each case feeds its bytes to a 4 by 1 terminal and reads the legend letter of the first cell: no
// attributes give 'd', an exact colour pair gives its letter (white on blue 'b', blue on white
// 'B'), and any pair that matches none exactly gives '?'.
TEST(VirtualTerminalColours, SgrToLegendLetter) {
    struct Case {
        const char* bytes;
        char letter;
    };
    const Case cases[] = {
        {"X", 'd'},
        {"\x1b[37;40mX", 'k'},
        {"\x1b[37;44mX", 'b'},
        {"\x1b[34;47mX", 'B'},
        {"\x1b[30;47mX", 'w'},
        {"\x1b[38;2;255;255;255;48;2;0;128;0mX", 'g'},
        {"\x1b[38;2;255;255;255;48;2;0;255;0mX", 'G'},
        {"\x1b[37;48;2;128;0;0mX", 'r'},
        {"\x1b[37;48;2;255;0;0mX", 'R'},
        {"\x1b[34;47;7mX", 'b'},          // reverse video shows the pair swapped
        {"\x1b[37;41mX", '?'},            // the standard red is not the buttons' red
        {"\x1b[37;48;2;0;127;0mX", '?'},  // near is not equal
        {"\x1b[32mX", '?'},
        {"\x1b[44m ", 'b'},           // a blank shows only its background
        {"\x1b[37;44m\x1b[2J", 'b'},  // erasing paints the current background
    };
    for (const Case& c : cases) {
        VirtualTerminal vt(4, 1);
        vt.feed(c.bytes);
        // Skips the first byte so the message shows no raw escape; for the plain "X" case nothing
        // follows the label.
        EXPECT_EQ(vt.picture().colourAt(0, 0), c.letter) << "bytes: " << c.bytes + 1;
    }
}

// The terminal models answer in the order of the queries, however the program's writes split
// them, and keep count of the protocol's flags and updates.
TEST(VirtualTerminalModel, AnswersInOrderWhateverTheSplit) {
    struct Case {
        const char* name;
        TerminalModel model;
        std::string replies;
    };
    // Three queries, then one push and one pop of keyboard flags, and a synchronized-output begin
    // and end around the X.
    const std::string queries = "\x1b[?u\x1b[?2026$p\x1b[c\x1b[>1u\x1b[?2026hX\x1b[?2026l\x1b[<u";
    // A default model still answers two of the queries, and the value in the mode reply changes
    // with the model; a model that answers nothing leaves the replies empty.
    const Case cases[] = {
        {"libvterm alone", {}, "\x1b[?2026;0$y\x1b[?1;2c"},
        {"both protocols", {true, true, true, true}, "\x1b[?0u\x1b[?2026;2$y\x1b[?1;2c"},
        {"answers nothing", {false, false, false, true}, ""},
    };
    for (const Case& c : cases) {
        // Every split point from 0 to the full length, both ends included, so each escape sequence
        // is also cut at every byte across two feeds.
        for (std::size_t at = 0; at <= queries.size(); ++at) {
            SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(at));
            VirtualTerminal vt(4, 1);
            vt.setModel(c.model);
            vt.feed(std::string_view(queries).substr(0, at));
            vt.feed(std::string_view(queries).substr(at));
            EXPECT_EQ(vt.takeReplies(), c.replies);
            EXPECT_EQ(vt.picture().charAt(0, 0), U'X');
            // The push and pop are counted only when the model speaks the keyboard protocol;
            // otherwise both stay at 0, as the synchronized counters do without
            // synchronizedOutput.
            const int counted = c.model.keyboardProtocol ? 1 : 0;
            EXPECT_EQ(vt.keyboardPushes(), counted);
            EXPECT_EQ(vt.keyboardPops(), counted);
            EXPECT_EQ(vt.synchronizedBegins(), c.model.synchronizedOutput ? 1 : 0);
            EXPECT_EQ(vt.synchronizedEnds(), c.model.synchronizedOutput ? 1 : 0);
        }
    }
}

TEST(VirtualTerminalText, MatchesGoldenWithWideCharactersAndCursor) {
    ScreenPicture expected = loadPicture(Data + "/harness_6x3.txt", Data + "/harness_6x3.colours");
    ASSERT_EQ(expected.width, 6);
    // The cell after the wide 中 at column 1 holds the WideTail marker, not a character of its own.
    EXPECT_EQ(expected.charAt(2, 1), WideTail);

    VirtualTerminal vt(6, 3);
    vt.feed("\x1b[37;40m╔═╗\x1b[0m\r\n \x1b[37;44m中\x1b[0mx\r\n\x1b[2;6H");
    expected.cursor = tui::Point{5, 1};
    EXPECT_TRUE(samePicture(expected, vt.picture()));

    vt.feed("\x1b[?25l");
    expected.cursor.reset();
    EXPECT_TRUE(samePicture(expected, vt.picture()));
    // line() drops the WideTail cell: six cells read as a space, 中, x and two spaces.
    EXPECT_EQ(vt.picture().line(1), " 中x  ");
    EXPECT_TRUE(vt.picture().contains("中x"));
}

TEST(VirtualTerminalText, AlignmentFillAndResize) {
    VirtualTerminal vt(3, 2);
    // DECALN fills every cell with 'E'; the resize below keeps those cells and pads the new ones
    // with blanks.
    vt.feed("\x1b#8");
    EXPECT_EQ(vt.picture().line(0), "EEE");
    vt.resize(5, 3);
    ScreenPicture p = vt.picture();
    EXPECT_EQ(p.line(1), "EEE  ");
    EXPECT_EQ(p.line(2), "     ");
}

// Two blank cells compare only by background, so 'B' (blue on white) and 'w' (black on white)
// match when the cell is a space.
TEST(ScreenPictureCompare, BlankCellsCompareByBackground) {
    struct Case {
        char32_t expectedChar;
        char expectedColour;
        char32_t actualChar;
        char actualColour;
        bool same;
    };
    const Case cases[] = {
        {U' ', 'B', U' ', 'w', true},   // white background either way
        {U' ', 'B', U' ', 'b', false},  // blue is not white
        {U'X', 'B', U'X', 'w', false},  // on a character the foreground shows
        {U' ', 'd', U' ', '?', false}, {U' ', 'k', U'x', 'k', false},
    };
    for (const Case& c : cases) {
        ScreenPicture expected = blankPicture(2, 1), actual = blankPicture(2, 1);
        // text and colours are indexed by line, then column.
        expected.text[0][1] = c.expectedChar;
        expected.colours[0][1] = c.expectedColour;
        actual.text[0][1] = c.actualChar;
        actual.colours[0][1] = c.actualColour;
        EXPECT_EQ(looksSame(expected, actual), c.same)
            << c.expectedColour << " vs " << c.actualColour;
    }
}

TEST(ScreenPictureCompare, FailureNamesEachDifferingCell) {
    ScreenPicture expected = blankPicture(4, 2), actual = blankPicture(4, 2);
    expected.text[1][2] = U'a';
    expected.colours[1][2] = 'k';
    actual.text[1][2] = U'b';
    actual.colours[1][2] = 'k';
    expected.colours[0][0] = 'B';
    actual.colours[0][0] = 'w';
    actual.cursor = tui::Point{0, 0};

    ::testing::AssertionResult result = samePicture(expected, actual);
    ASSERT_FALSE(result);
    std::string message = result.message();
    EXPECT_NE(message.find("(2, 1): expected 'a' k, actual 'b' k"), std::string::npos) << message;
    // Cell (0, 0) differs only in foreground on a blank, so it must not be named.
    EXPECT_EQ(message.find("(0, 0): "), std::string::npos) << "blanks on white look alike";
    EXPECT_NE(message.find("cursor: expected cursor hidden, actual cursor at (0, 0)"),
              std::string::npos)
        << message;
    // Pictures of different widths never match.
    EXPECT_FALSE(samePicture(blankPicture(4, 2), blankPicture(5, 2)));
}

TEST(ScreenPictureCompare, WithSizeCutsAndPads) {
    ScreenPicture p = blankPicture(3, 2);
    p.text[1][2] = U'Z';
    p.colours[1][2] = 'k';
    // Cutting to 2 columns drops the Z at column 2; padding to 4 by 3 keeps it and fills new cells
    // with blanks coloured 'd'.
    ScreenPicture cut = withSize(p, 2, 2), padded = withSize(p, 4, 3);
    EXPECT_EQ(cut.line(1), "  ");
    EXPECT_EQ(padded.line(1), "  Z ");
    EXPECT_EQ(padded.colours[1], "ddkd");
    EXPECT_EQ(padded.colours[2], "dddd");
}

TEST(ScreenPictureFromCanvas, CellsColoursAndCursor) {
    tui::Canvas canvas(4, 1);
    canvas.put(0, 0, U'X', tui::colors::White, tui::colors::Blue);
    // The wide character at column 1 covers columns 1 and 2, so Q is put at column 3; its colour
    // letter is repeated over the tail, giving "bBBr".
    canvas.put(1, 0, U'中', tui::colors::Blue, tui::colors::White);
    canvas.put(3, 0, U'Q', tui::Color::rgb(255, 255, 255), tui::Color::rgb(128, 0, 0));
    canvas.cursor = tui::Point{3, 0};

    ScreenPicture p = fromCanvas(canvas);
    EXPECT_EQ(p.text[0], std::u32string(U"X中") + WideTail + U"Q");
    EXPECT_EQ(p.colours[0], "bBBr");
    EXPECT_EQ(p.cursor, (tui::Point{3, 0}));
}

TEST(PtySessionRun, ShowsOutputTakesInputAndReportsExit) {
    // Prints white-on-blue "hello", hides the cursor, then blocks in read until the newline sent
    // below, and exits with 3.
    PtySession session(shell("printf '\\033[37;44mhello\\033[0m\\033[?25l'; read line; exit 3"),
                       {.width = 10, .height = 2});
    ASSERT_TRUE(session.started()) << session.error();
    ScreenPicture expected = blankPicture(10, 2);
    expected.text[0].replace(0, 5, U"hello");
    expected.colours[0] = "bbbbbddddd";
    EXPECT_TRUE(session.waitForPicture(expected, Wait));
    EXPECT_TRUE(session.send("\n"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(3));
    // bytesWritten counts what the program wrote to the terminal, at least the five letters of
    // "hello".
    EXPECT_GE(session.bytesWritten(), std::string("hello").size());
}

TEST(PtySessionRun, OutputWrittenJustBeforeTheEndIsRead) {
    struct Case {
        const char* script;
        ExitStatus status;
    };
    // Output written right before an exit or a self-sent SIGTERM must still reach the picture.
    const Case cases[] = {
        {"printf done; exit 0", ExitStatus::exited(0)},
        {"printf done; exit 7", ExitStatus::exited(7)},
        {"printf done; kill -TERM $$", ExitStatus::signalled(SIGTERM)},
    };
    for (const Case& c : cases) {
        PtySession session(shell(c.script), {.width = 10, .height = 2});
        ASSERT_TRUE(session.started()) << session.error();
        EXPECT_EQ(session.waitExit(Wait), c.status) << c.script;
        EXPECT_EQ(session.picture().line(0), "done      ") << c.script;
    }
}

TEST(PtySessionRun, SizeAndResizeReachTheProgram) {
    // The background sleep with wait lets the shell run its WINCH trap at once; stty size prints
    // lines then columns, so 100 by 30 shows as "30 100".
    PtySession session(shell("trap 'stty size; kill $!; exit 0' WINCH; stty size; sleep 30 & wait"),
                       {.width = 100, .height = 30});
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor([](const ScreenPicture& p) { return p.contains("30 100"); }, Wait))
        << describe(session.picture());
    session.resize(50, 12);
    EXPECT_TRUE(session.waitFor([](const ScreenPicture& p) { return p.contains("12 50"); }, Wait))
        << describe(session.picture());
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_EQ(session.picture().width, 50);
}

TEST(PtySessionRun, ClickSendsSgrPressAndRelease) {
    // Without canonical mode and echo, head takes the 18 bytes of one click, a 9-byte press and a
    // 9-byte release, as soon as they arrive.
    PtySession session(shell("stty -icanon -echo; printf ready; head -c 18 | od -An -tx1"),
                       {.width = 60, .height = 4});
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor([](const ScreenPicture& p) { return p.contains("ready"); }, Wait));
    // Columns and lines are counted from 0 here, so the report carries the one-based 3 and 5.
    EXPECT_TRUE(session.click(2, 4));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    ScreenPicture p = session.picture();
    // ESC [ < 0 ; 3 ; 5 M, then the same ending in m.
    EXPECT_TRUE(p.contains("1b 5b 3c 30 3b 33 3b 35 4d 1b 5b 3c 30 3b 33 3b")) << describe(p);
    // od prints 16 bytes to a line, so the last two bytes of the release come on the next line.
    EXPECT_TRUE(p.contains("35 6d")) << describe(p);
    // The terminal's modes can still be read after the program has gone.
    auto modes = session.terminalModes();
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->c_lflag & ICANON, 0u);
    EXPECT_NE(session.initialModes().c_lflag & ICANON, 0u);
}

TEST(PtySessionRun, StandardStreamsApartFromTheTerminal) {
    PtyOptions options;
    // stdout and stderr go to one captured stream, in the order written, while /dev/tty still
    // draws on the screen.
    options.stdStreamsOnTerminal = false;
    PtySession session(shell("echo out; echo err >&2; echo tty > /dev/tty; cat"), options);
    ASSERT_TRUE(session.started()) << session.error();
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
    EXPECT_EQ(session.streamOutput(), "out\nerr\n");
    EXPECT_EQ(session.picture().line(0).substr(0, 3), "tty");
}

TEST(DetachedRunTest, NoTerminalEmptyInputSeparateStreams) {
    // With no controlling terminal, opening /dev/tty fails and "none" is printed; stdout and
    // stderr are kept apart in run.out and run.err.
    DetachedRun run = runDetached(
        shell(
            "cat; if (: </dev/tty) 2>/dev/null; then echo tty; else echo none; fi; echo oops >&2; "
            "exit 2"),
        Wait);
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_EQ(run.status, ExitStatus::exited(2));
    EXPECT_EQ(run.out, "none\n");
    EXPECT_EQ(run.err, "oops\n");
}

TEST(DetachedRunTest, MissingProgramIsReportedNotRun) {
    PtySession session({"/nonexistent/program"});
    EXPECT_FALSE(session.started());
    EXPECT_NE(session.error().find("No such file"), std::string::npos) << session.error();

    DetachedRun run = runDetached({"/nonexistent/program"}, Wait);
    // A program that cannot be started leaves no exit status, only the reason in run.error.
    EXPECT_FALSE(run.status);
    EXPECT_NE(run.error.find("No such file"), std::string::npos) << run.error;
}

}  // namespace
}  // namespace mixer::test
