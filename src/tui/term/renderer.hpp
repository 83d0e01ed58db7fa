// Turns the difference between two canvases into the bytes that bring a terminal from one to the
// other. Pure: no I/O; the terminal state it assumes is carried from frame to frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tui/draw/canvas.hpp"

namespace mixer::tui {

// How many colours the terminal can show; RGB cell colours are mapped down to fit.
enum class ColorMode : std::uint8_t { TrueColor, Indexed256, Basic16 };

// How characters are sent: as UTF-8, or as ASCII alone with lines, corners and junctions drawn
// from the DEC special graphics set, for a locale whose character set is neither UTF-8 nor
// ASCII (a terminal decoding Latin-1 or KOI8-R would show UTF-8 as junk).
enum class TextEncoding : std::uint8_t { Utf8, AsciiLineDrawing };

// Reads the usual hints (either may be null): 24-bit when COLORTERM says so or TERM ends in
// "-direct", 256 colours when TERM mentions them, the 16 basic colours otherwise.
ColorMode colorModeFromEnvironment(const char* term, const char* colorterm);

// The nearest entry of the 256-colour palette's fixed part (the 6x6x6 cube and the grey ramp,
// indices 16..255).
std::uint8_t nearestIndexed256(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The nearest of the 16 basic colours (0..7 normal, 8..15 bright), judged by xterm's palette.
std::uint8_t nearestBasic16(std::uint8_t r, std::uint8_t g, std::uint8_t b);

class Renderer {
public:
    explicit Renderer(ColorMode mode, TextEncoding encoding = TextEncoding::Utf8)
        : mode_(mode), encoding_(encoding) {}

    ColorMode colorMode() const { return mode_; }
    TextEncoding encoding() const { return encoding_; }

    // The bytes that turn a terminal showing `previous` into one showing `next`, cursor
    // included. No previous canvas, or one of another size, means the screen is cleared and
    // painted in full.
    std::string frame(const Canvas* previous, const Canvas& next);
    void appendFrame(const Canvas* previous, const Canvas& next, std::string& out);

    // Default colours, cursor home, screen erased: what a terminal is taken over with.
    std::string clearScreen();
    std::string hideCursor();
    // Someone else wrote to the terminal: assume nothing about its pen, cursor or content.
    void forget();

    // A colour as the terminal is told it, after mapping to the colour mode.
    struct Ink {
        enum class Kind : std::uint8_t { Default, Indexed, Rgb };
        Kind kind = Kind::Default;
        std::uint8_t index = 0;
        std::uint8_t r = 0, g = 0, b = 0;
        bool operator==(const Ink&) const = default;
    };
    Ink ink(Color color) const;

private:
    struct Pen {
        Ink fg;
        Ink bg;
        bool operator==(const Pen&) const = default;
    };

    bool sameLook(const Cell& a, const Cell& b) const;
    bool needsDrawing(const Canvas* previous, const Canvas& next, int x, int y) const;
    void appendClear(std::string& out);
    void moveTo(const Canvas& next, Point target, std::string& out);
    std::string horizontalMove(const Canvas& next, int y, int from, int to) const;
    bool appendReprint(const Canvas& next, int y, int from, int to, std::string& move) const;
    void setPen(const Cell& cell, std::string& out);
    void setCursorVisible(bool visible, std::string& out);
    void appendText(const Cell& cell, std::string& out);
    void selectLineDrawing(bool on, std::string& out);

    ColorMode mode_;
    TextEncoding encoding_;
    // With AsciiLineDrawing: whether the DEC special graphics set is the one in use (G0); empty
    // while that is not known.
    std::optional<bool> lineDrawing_;
    // What the terminal is known to hold; empty where it is not known.
    std::optional<Pen> pen_;
    Color penFg_, penBg_;  // the cell colours the pen was last set from, while it is known
    std::optional<Point> cursor_;
    // With the cursor's column unknown after the last column of this line was written.
    std::optional<int> endOfLine_;
    std::optional<bool> cursorVisible_;
    bool screenBlank_ = false;
};

}  // namespace mixer::tui
