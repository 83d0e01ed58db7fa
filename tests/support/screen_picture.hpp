// A neutral snapshot of a terminal screen (characters, colour classes, cursor) that golden files,
// the toolkit's canvas and the emulated terminal can all be turned into and compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tui/draw/canvas.hpp"

namespace mixer::test {

// A colour as a person sees it on the screen; everything the form does not use is Other.
enum class SeenColour : std::uint8_t {
    Default,  // the terminal's own default foreground or background
    Black,
    Blue,
    White,
    DarkGreen,  // RGB (0, 128, 0)
    Green,      // RGB (0, 255, 0)
    DarkRed,    // RGB (128, 0, 0)
    Red,        // RGB (255, 0, 0)
    Other,
};

// One letter of a colour file stands for a (foreground, background) pair.
struct ColourClass {
    char letter;
    SeenColour fg;
    SeenColour bg;
};

inline constexpr ColourClass ColourLegend[] = {
    {'d', SeenColour::Default, SeenColour::Default},
    {'k', SeenColour::White, SeenColour::Black},
    {'b', SeenColour::White, SeenColour::Blue},
    {'B', SeenColour::Blue, SeenColour::White},
    {'w', SeenColour::Black, SeenColour::White},
    {'g', SeenColour::White, SeenColour::DarkGreen},
    {'G', SeenColour::White, SeenColour::Green},
    {'r', SeenColour::White, SeenColour::DarkRed},
    {'R', SeenColour::White, SeenColour::Red},
};
// Any pair outside the legend.
inline constexpr char UnknownColours = '?';

// The right half of a double-width character in `ScreenPicture::text`.
inline constexpr char32_t WideTail = U'\0';

// The colour letter for a cell. On a blank cell the foreground cannot be seen, so a blank whose
// pair is not in the legend takes the first letter with its background.
char colourLetter(SeenColour fg, SeenColour bg, bool blank);
// The background a letter stands for; none for the unknown letter.
std::optional<SeenColour> backgroundOf(char letter);

SeenColour seenColour(const tui::Color& colour);
// For colours that reached a terminal as plain RGB values.
SeenColour seenColour(std::uint8_t r, std::uint8_t g, std::uint8_t b);

struct ScreenPicture {
    int width = 0;
    int height = 0;
    // One string per line, one character per cell; a double-width character is followed by
    // WideTail.
    std::vector<std::u32string> text;
    // One string per line, one legend letter per cell.
    std::vector<std::string> colours;
    // Where the text cursor shows; none while it is hidden.
    std::optional<tui::Point> cursor;

    char32_t charAt(int x, int y) const {
        return text[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
    }
    char colourAt(int x, int y) const {
        return colours[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
    }
    // Line y as UTF-8, without the wide-character tails.
    std::string line(int y) const;
    bool contains(std::string_view utf8) const;

    bool operator==(const ScreenPicture&) const = default;
};

// A blank screen in the default colours with the cursor hidden.
ScreenPicture blankPicture(int width, int height);
// The top-left `width` by `height` part of `picture`, padded with default blanks where the
// picture is smaller: what the same drawing looks like on a terminal of that size.
ScreenPicture withSize(const ScreenPicture& picture, int width, int height);

ScreenPicture fromCanvas(const tui::Canvas& canvas);

// Reads a golden screen: a UTF-8 text file and a colour-letter file, one line per screen line.
// The colour lines, all of one length, give the width; shorter text lines end in blanks.
// The cursor is hidden; a test that expects one sets it. A missing file or a colour file of
// another shape fails the running test and gives an empty picture.
ScreenPicture loadPicture(const std::string& textFile, const std::string& colourFile);

// One cell where two pictures differ.
struct CellDifference {
    tui::Point at;
    char32_t expectedChar;
    char expectedColour;
    char32_t actualChar;
    char actualColour;
};

// The differing cells of the area both pictures cover, row by row. Blank cells compare by
// their background only, since that is all of them that shows.
std::vector<CellDifference> differences(const ScreenPicture& expected, const ScreenPicture& actual);
// Same size, no differing cell, same cursor.
bool looksSame(const ScreenPicture& expected, const ScreenPicture& actual);

// Prints the picture with line numbers, text and colours side by side.
std::string describe(const ScreenPicture& picture);

// On a mismatch the message shows both pictures, marks the differing cells under the actual
// one and lists each of them with its (x, y), expected and actual character and colour letter.
::testing::AssertionResult samePicture(const ScreenPicture& expected, const ScreenPicture& actual);

// gtest prints pictures in failure messages with this.
void PrintTo(const ScreenPicture& picture, std::ostream* out);

}  // namespace mixer::test
