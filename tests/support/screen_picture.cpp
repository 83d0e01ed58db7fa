// Screen pictures: building them from a canvas or golden files, and comparing them cell by cell
// with a failure message a person can read.
#include "support/screen_picture.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tui/draw/text.hpp"

namespace mixer::test {

namespace {

// Only a space counts as blank. `sameCell` and `fromCanvas` use this to decide when a cell's
// foreground can be ignored.
bool isBlank(char32_t ch) {
    return ch == U' ';
}

// A missing cursor reads "cursor hidden"; a cursor at x 3, y 0 reads "cursor at (3, 0)".
std::string cursorText(const std::optional<tui::Point>& cursor) {
    if (!cursor) return "cursor hidden";
    return "cursor at (" + std::to_string(cursor->x) + ", " + std::to_string(cursor->y) + ")";
}

// A width of 80 and a height of 25 give "80x25".
std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// A character as it reads in a list of differences; controls would garble the message.
std::string charText(char32_t ch) {
    if (ch == WideTail) return "(wide tail)";
    // C0 controls below 0x20 and the C1 range 0x7f to 0x9f are written as code points, so an
    // escape byte reads "U+001B". Every other character is quoted as UTF-8.
    if (ch < 0x20 || (ch >= 0x7f && ch < 0xa0)) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(ch));
        return buffer;
    }
    std::string out = "'";
    tui::appendUtf8(out, ch);
    return out + "'";
}

// Characters must match exactly. Colours may differ only on a blank expected cell, and only when
// the expected letter has a legend background equal to the actual letter's background, since a
// space shows no foreground. A letter missing from the legend gives no background, so such a cell
// always counts as different.
bool sameCell(char32_t expectedChar, char expectedColour, char32_t actualChar, char actualColour) {
    if (expectedChar != actualChar) return false;
    if (expectedColour == actualColour) return true;
    if (!isBlank(expectedChar)) return false;
    auto expectedBg = backgroundOf(expectedColour);
    return expectedBg && expectedBg == backgroundOf(actualColour);
}

// Splits a file into lines, dropping the newline at its end and any carriage returns.
std::optional<std::vector<std::string>> readLines(const std::string& path) {
    // Binary mode keeps a trailing carriage return in each line so the loop below can drop it,
    // which lets golden files with CRLF endings read the same. A file that cannot be opened gives
    // none.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A double-width character takes two cells, itself followed by `WideTail`, so text positions line
// up with colour letters. For example, one wide character followed by "a" makes three cells.
std::u32string cellsOf(std::string_view utf8) {
    std::u32string cells;
    for (char32_t ch : tui::decodeUtf8(utf8)) {
        cells.push_back(ch);
        if (tui::charWidth(ch) == 2) cells.push_back(WideTail);
    }
    return cells;
}

// A colour-file letter is accepted if it is `UnknownColours` or appears in the legend.
bool knownLetter(char letter) {
    return letter == UnknownColours || backgroundOf(letter).has_value();
}

// Puts '^' under each differing cell of row `y`, once under the text column and once under the
// colour letters. The two copies are separated by two spaces, as `describe` lays out a row, and
// indented by `prefix` to skip the row number. A row with no differences gets an empty string, so
// no marker line is printed for it.
std::string markerLine(const ScreenPicture& actual, const std::vector<CellDifference>& diffs, int y,
                       std::size_t prefix) {
    std::string marks(static_cast<std::size_t>(actual.width), ' ');
    bool any = false;
    for (const CellDifference& d : diffs) {
        if (d.at.y != y) continue;
        marks[static_cast<std::size_t>(d.at.x)] = '^';
        any = true;
    }
    if (!any) return {};
    return std::string(prefix, ' ') + marks + "  " + marks + "\n";
}

// The row number is right-aligned in three columns plus a space, so 7 gives "  7 ", four
// characters in all.
std::string numbered(int y) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%3d ", y);
    return buffer;
}

}  // namespace

// The first legend entry with this exact foreground and background wins. For a blank cell it then
// falls back to the first entry with the same background, because a space shows no foreground.
// Anything else gets `UnknownColours`.
char colourLetter(SeenColour fg, SeenColour bg, bool blank) {
    for (const ColourClass& c : ColourLegend) {
        if (c.fg == fg && c.bg == bg) return c.letter;
    }
    if (blank) {
        for (const ColourClass& c : ColourLegend) {
            if (c.bg == bg) return c.letter;
        }
    }
    return UnknownColours;
}

// Gives none for a letter that no legend entry has.
std::optional<SeenColour> backgroundOf(char letter) {
    for (const ColourClass& c : ColourLegend) {
        if (c.letter == letter) return c.bg;
    }
    return std::nullopt;
}

// Only an exact match with one of the six triples is named, so (0, 127, 0) gives `Other`, not
// `DarkGreen`.
SeenColour seenColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    struct Named {
        std::uint8_t r, g, b;
        SeenColour seen;
    };
    static constexpr Named Names[] = {
        {0, 0, 0, SeenColour::Black},       {255, 255, 255, SeenColour::White},
        {0, 128, 0, SeenColour::DarkGreen}, {0, 255, 0, SeenColour::Green},
        {128, 0, 0, SeenColour::DarkRed},   {255, 0, 0, SeenColour::Red},
    };
    for (const Named& n : Names) {
        if (n.r == r && n.g == g && n.b == b) return n.seen;
    }
    return SeenColour::Other;
}

// A default colour maps to `Default`, and only three standard colours have names. The return after
// the switch covers a kind outside the three cases.
SeenColour seenColour(const tui::Color& colour) {
    switch (colour.kind) {
        case tui::Color::Kind::Default:
            return SeenColour::Default;
        case tui::Color::Kind::Standard:
            if (colour == tui::colors::Black) return SeenColour::Black;
            if (colour == tui::colors::Blue) return SeenColour::Blue;
            if (colour == tui::colors::White) return SeenColour::White;
            return SeenColour::Other;
        case tui::Color::Kind::Rgb:
            return seenColour(colour.r, colour.g, colour.b);
    }
    return SeenColour::Other;
}

// Wide tails are skipped so a wide character appears once, and controls below 0x20 become '?' so
// the text stays printable. `y` must be in [0, height).
std::string ScreenPicture::line(int y) const {
    std::string out;
    for (char32_t ch : text[static_cast<std::size_t>(y)]) {
        if (ch == WideTail) continue;
        tui::appendUtf8(out, ch < 0x20 ? U'?' : ch);
    }
    return out;
}

// Each row is searched on its own, so text that wraps across two rows is not found.
bool ScreenPicture::contains(std::string_view utf8) const {
    for (int y = 0; y < height; ++y) {
        if (line(y).find(utf8) != std::string::npos) return true;
    }
    return false;
}

// Every cell starts as a space with colour letter 'd'.
ScreenPicture blankPicture(int width, int height) {
    ScreenPicture picture;
    picture.width = width;
    picture.height = height;
    picture.text.assign(static_cast<std::size_t>(height),
                        std::u32string(static_cast<std::size_t>(width), U' '));
    picture.colours.assign(static_cast<std::size_t>(height),
                           std::string(static_cast<std::size_t>(width), 'd'));
    return picture;
}

// Crops or pads `picture` to the new size; cells beyond the old picture stay blank 'd'. The cursor
// is copied only if it falls inside the new size; otherwise it stays as `blankPicture` left it.
ScreenPicture withSize(const ScreenPicture& picture, int width, int height) {
    ScreenPicture out = blankPicture(width, height);
    for (int y = 0; y < std::min(height, picture.height); ++y) {
        for (int x = 0; x < std::min(width, picture.width); ++x) {
            char32_t ch = picture.charAt(x, y);
            // A double-width character whose right half is cut off does not show at all.
            bool cutInHalf =
                x == width - 1 && x + 1 < picture.width && picture.charAt(x + 1, y) == WideTail;
            // For example, cropping a 12-wide picture to width 10, with a wide character at x 9
            // and its tail at x 10, turns cell 9 into a space while keeping its colour letter.
            out.text[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
                cutInHalf ? U' ' : ch;
            out.colours[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
                picture.colourAt(x, y);
        }
    }
    if (picture.cursor && picture.cursor->x < width && picture.cursor->y < height) {
        out.cursor = picture.cursor;
    }
    return out;
}

// A canvas cell of width 0 is the right half of a wide character, so it becomes `WideTail`.
// Blankness is passed on so a space's colour letter can fall back on its background.
ScreenPicture fromCanvas(const tui::Canvas& canvas) {
    ScreenPicture picture = blankPicture(canvas.width(), canvas.height());
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const tui::Cell& cell = canvas.at(x, y);
            char32_t ch = cell.width == 0 ? WideTail : cell.ch;
            picture.text[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = ch;
            picture.colours[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
                colourLetter(seenColour(cell.fg), seenColour(cell.bg), isBlank(ch));
        }
    }
    picture.cursor = canvas.cursor;
    return picture;
}

// Any problem with the golden pair adds a non-fatal test failure and returns an empty picture.
// Text lines shorter than the width keep the blank padding, so the colour line "dddd" with the
// text "ab" gives "ab" and two spaces.
ScreenPicture loadPicture(const std::string& textFile, const std::string& colourFile) {
    auto textLines = readLines(textFile);
    auto colourLines = readLines(colourFile);
    if (!textLines || !colourLines) {
        ADD_FAILURE() << "cannot read the golden screen " << (textLines ? colourFile : textFile);
        return {};
    }
    // The colour file gives the width: its lines cannot lose trailing blanks to an editor.
    std::size_t width = colourLines->empty() ? 0 : colourLines->front().size();
    // Both files must have one line per screen row.
    if (colourLines->size() != textLines->size()) {
        ADD_FAILURE() << colourFile << " has " << colourLines->size() << " lines, " << textFile
                      << " has " << textLines->size();
        return {};
    }
    ScreenPicture picture =
        blankPicture(static_cast<int>(width), static_cast<int>(textLines->size()));
    for (std::size_t y = 0; y < textLines->size(); ++y) {
        const std::string& letters = (*colourLines)[y];
        std::u32string cells = cellsOf((*textLines)[y]);
        // Every colour line must be exactly as long as the first and use only legend letters.
        if (letters.size() != width || !std::all_of(letters.begin(), letters.end(), knownLetter)) {
            ADD_FAILURE() << colourFile << " line " << y << " should be " << width
                          << " legend letters: \"" << letters << "\"";
            return {};
        }
        // Measured in cells, so a wide character counts as two.
        if (cells.size() > width) {
            ADD_FAILURE() << textFile << " line " << y << " is wider than " << width << " cells";
            return {};
        }
        std::copy(cells.begin(), cells.end(), picture.text[y].begin());
        picture.colours[y] = letters;
    }
    return picture;
}

// Only the area both pictures cover is compared. Differences in size and cursor are left to
// `looksSame` and `samePicture`.
std::vector<CellDifference> differences(const ScreenPicture& expected,
                                        const ScreenPicture& actual) {
    std::vector<CellDifference> diffs;
    for (int y = 0; y < std::min(expected.height, actual.height); ++y) {
        for (int x = 0; x < std::min(expected.width, actual.width); ++x) {
            CellDifference d{{x, y},
                             expected.charAt(x, y),
                             expected.colourAt(x, y),
                             actual.charAt(x, y),
                             actual.colourAt(x, y)};
            if (!sameCell(d.expectedChar, d.expectedColour, d.actualChar, d.actualColour)) {
                diffs.push_back(d);
            }
        }
    }
    return diffs;
}

// Size and cursor must match exactly before the cells are compared with `sameCell`.
bool looksSame(const ScreenPicture& expected, const ScreenPicture& actual) {
    return expected.width == actual.width && expected.height == actual.height &&
           expected.cursor == actual.cursor && differences(expected, actual).empty();
}

// A header with size and cursor, then one numbered row per line with its text and colour letters
// separated by two spaces.
std::string describe(const ScreenPicture& picture) {
    std::string out =
        sizeText(picture.width, picture.height) + ", " + cursorText(picture.cursor) + "\n";
    for (int y = 0; y < picture.height; ++y) {
        out += numbered(y) + picture.line(y) + "  " + picture.colours[static_cast<std::size_t>(y)] +
               "\n";
    }
    return out;
}

::testing::AssertionResult samePicture(const ScreenPicture& expected, const ScreenPicture& actual) {
    // On failure the message shows the whole expected picture, then each actual row followed by
    // its marker line, then any size or cursor mismatch, then one line per differing cell.
    if (looksSame(expected, actual)) return ::testing::AssertionSuccess();

    // Computed again because `looksSame` only reports whether the list is empty.
    std::vector<CellDifference> diffs = differences(expected, actual);
    std::ostringstream message;
    message << "the screens differ\nexpected: " << describe(expected)
            << "actual: " << sizeText(actual.width, actual.height) << ", "
            << cursorText(actual.cursor) << "\n";
    // The marker prefix is the width of the row number, so the carets sit under the cells they
    // mark.
    for (int y = 0; y < actual.height; ++y) {
        message << numbered(y) << actual.line(y) << "  "
                << actual.colours[static_cast<std::size_t>(y)] << "\n"
                << markerLine(actual, diffs, y, numbered(y).size());
    }
    if (expected.width != actual.width || expected.height != actual.height) {
        message << "size: expected " << sizeText(expected.width, expected.height) << ", actual "
                << sizeText(actual.width, actual.height) << "\n";
    }
    if (expected.cursor != actual.cursor) {
        message << "cursor: expected " << cursorText(expected.cursor) << ", actual "
                << cursorText(actual.cursor) << "\n";
    }
    if (!diffs.empty()) {
        message << diffs.size() << (diffs.size() == 1 ? " differing cell" : " differing cells")
                << " (x, y):\n";
    }
    for (const CellDifference& d : diffs) {
        message << "  (" << d.at.x << ", " << d.at.y << "): expected " << charText(d.expectedChar)
                << " " << d.expectedColour << ", actual " << charText(d.actualChar) << " "
                << d.actualColour << "\n";
    }
    return ::testing::AssertionFailure() << message.str();
}

// Used by googletest when it prints a picture; the leading newline starts the picture on its own
// line.
void PrintTo(const ScreenPicture& picture, std::ostream* out) {
    *out << "\n" << describe(picture);
}

}  // namespace mixer::test
