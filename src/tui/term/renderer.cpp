// Canvas diff to terminal bytes: cursor moves chosen by length, colours sent only on change.
#include "tui/term/renderer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tui/draw/text.hpp"
#include "tui/term/sequences.hpp"

namespace mixer::tui {

namespace {

using sequences::Csi;
// Printing what a cell already shows beats a cursor-forward sequence only for a few cells.
constexpr int MaxReprintCells = 5;

struct Rgb {
    int r, g, b;
};

// xterm's default values for the 16 basic colours, the reference for mapping down to them.
constexpr std::array<Rgb, 16> Basic16Palette = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

constexpr std::array<int, 6> CubeLevels = {0, 95, 135, 175, 215, 255};
constexpr int CubeBase = 16;
constexpr int GreyBase = 232;
constexpr int GreyCount = 24;

int distance(Rgb a, Rgb b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

int nearestCubeLevel(int v) {
    int best = 0;
    for (int i = 1; i < static_cast<int>(CubeLevels.size()); ++i) {
        if (std::abs(v - CubeLevels[static_cast<std::size_t>(i)]) <
            std::abs(v - CubeLevels[static_cast<std::size_t>(best)])) {
            best = i;
        }
    }
    return best;
}

void appendNumber(std::string& out, int n) {
    char buf[12];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

// A CSI sequence with one count, which is left out when it is 1 (the default).
void appendCsiCount(std::string& out, int n, char final) {
    out += Csi;
    if (n != 1) appendNumber(out, n);
    out += final;
}

bool isBlankCell(const Cell& c) {
    return c.ch == U' ' && c.width == 1;
}

void appendInk(std::string& out, Renderer::Ink ink, bool foreground) {
    using Kind = Renderer::Ink::Kind;
    int base = foreground ? 30 : 40;
    switch (ink.kind) {
        case Kind::Default:
            appendNumber(out, base + 9);
            return;
        case Kind::Indexed:
            if (ink.index < 8) {
                appendNumber(out, base + ink.index);
            } else if (ink.index < 16) {
                appendNumber(out, base + 60 + ink.index - 8);
            } else {
                appendNumber(out, base + 8);
                out += ";5;";
                appendNumber(out, ink.index);
            }
            return;
        case Kind::Rgb:
            appendNumber(out, base + 8);
            out += ";2;";
            appendNumber(out, ink.r);
            out += ';';
            appendNumber(out, ink.g);
            out += ';';
            appendNumber(out, ink.b);
            return;
    }
}

std::string absoluteMove(Point p) {
    std::string s(Csi);
    if (p.y != 0 || p.x != 0) appendNumber(s, p.y + 1);
    if (p.x != 0) {
        s += ';';
        appendNumber(s, p.x + 1);
    }
    s += 'H';
    return s;
}

std::string verticalMove(int from, int to) {
    std::string s;
    if (to > from) {
        std::string csi;
        appendCsiCount(csi, to - from, 'B');
        // Line feed only moves down here: the tty does no output processing.
        if (to - from <= static_cast<int>(csi.size()))
            return std::string(static_cast<std::size_t>(to - from), '\n');
        return csi;
    }
    if (to < from) appendCsiCount(s, from - to, 'A');
    return s;
}

// A character as it is sent without UTF-8: one ASCII byte, from the DEC special graphics set
// or from ASCII.
struct AsciiGlyph {
    char byte;
    bool lineDrawing;
};

// Double lines become single ones, the set has no others; what has no likeness in either set
// becomes '?', once per column it covers.
AsciiGlyph asciiGlyph(char32_t ch) {
    if (ch < 0x80) return {static_cast<char>(ch), false};
    struct Shape {
        char byte;
        std::u32string_view chars;
    };
    static constexpr Shape Shapes[] = {
        {'q', U"─━═"},    {'x', U"│┃║"},   {'l', U"┌┏╔╒╓╭"}, {'k', U"┐┓╗╕╖╮"}, {'m', U"└┗╚╘╙╰"},
        {'j', U"┘┛╝╛╜╯"}, {'t', U"├┣╠╞╟"}, {'u', U"┤┫╣╡╢"},  {'w', U"┬┳╦╤╥"},  {'v', U"┴┻╩╧╨"},
        {'n', U"┼╋╬╪╫"},  {'`', U"◆"},     {'a', U"▒"},      {'f', U"°"},      {'g', U"±"},
        {'~', U"·"},      {'y', U"≤"},     {'z', U"≥"},      {'{', U"π"},      {'|', U"≠"},
        {'}', U"£"},
    };
    for (const Shape& shape : Shapes) {
        if (shape.chars.find(ch) != std::u32string_view::npos) return {shape.byte, true};
    }
    if (ch == U'…') return {'~', false};
    return {'?', false};
}

}  // namespace

ColorMode colorModeFromEnvironment(const char* term, const char* colorterm) {
    std::string_view ct = colorterm ? colorterm : "";
    std::string_view t = term ? term : "";
    if (ct == "truecolor" || ct == "24bit") return ColorMode::TrueColor;
    if (t.ends_with("-direct")) return ColorMode::TrueColor;
    if (t.find("256color") != std::string_view::npos) return ColorMode::Indexed256;
    return ColorMode::Basic16;
}

std::uint8_t nearestIndexed256(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Rgb want{r, g, b};
    int ri = nearestCubeLevel(r), gi = nearestCubeLevel(g), bi = nearestCubeLevel(b);
    Rgb cube{CubeLevels[static_cast<std::size_t>(ri)], CubeLevels[static_cast<std::size_t>(gi)],
             CubeLevels[static_cast<std::size_t>(bi)]};
    int best = CubeBase + 36 * ri + 6 * gi + bi;
    int bestDistance = distance(want, cube);
    for (int k = 0; k < GreyCount; ++k) {
        int level = 8 + 10 * k;
        int d = distance(want, {level, level, level});
        if (d < bestDistance) {
            best = GreyBase + k;
            bestDistance = d;
        }
    }
    return static_cast<std::uint8_t>(best);
}

std::uint8_t nearestBasic16(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Rgb want{r, g, b};
    std::size_t best = 0;
    for (std::size_t i = 1; i < Basic16Palette.size(); ++i) {
        if (distance(want, Basic16Palette[i]) < distance(want, Basic16Palette[best])) best = i;
    }
    return static_cast<std::uint8_t>(best);
}

Renderer::Ink Renderer::ink(Color color) const {
    switch (color.kind) {
        case Color::Kind::Default:
            return {};
        case Color::Kind::Standard:
            return {Ink::Kind::Indexed, static_cast<std::uint8_t>(color.index & 7), 0, 0, 0};
        case Color::Kind::Rgb:
            break;
    }
    switch (mode_) {
        case ColorMode::TrueColor:
            return {Ink::Kind::Rgb, 0, color.r, color.g, color.b};
        case ColorMode::Indexed256:
            return {Ink::Kind::Indexed, nearestIndexed256(color.r, color.g, color.b), 0, 0, 0};
        case ColorMode::Basic16:
            break;
    }
    return {Ink::Kind::Indexed, nearestBasic16(color.r, color.g, color.b), 0, 0, 0};
}

std::string Renderer::frame(const Canvas* previous, const Canvas& next) {
    std::string out;
    appendFrame(previous, next, out);
    return out;
}

std::string Renderer::clearScreen() {
    std::string out;
    appendClear(out);
    return out;
}

std::string Renderer::hideCursor() {
    std::string out;
    setCursorVisible(false, out);
    return out;
}

void Renderer::forget() {
    lineDrawing_.reset();
    pen_.reset();
    cursor_.reset();
    endOfLine_.reset();
    cursorVisible_.reset();
    screenBlank_ = false;
}

void Renderer::appendFrame(const Canvas* previous, const Canvas& next, std::string& out) {
    if (previous && (previous->width() != next.width() || previous->height() != next.height())) {
        previous = nullptr;
    }
    if (!previous && !screenBlank_) appendClear(out);
    const int width = next.width();
    for (int y = 0; y < next.height() && width > 0; ++y) {
        const Cell* row = &next.at(0, y);
        // Most lines of most frames are as they were.
        if (previous && std::memcmp(row, &previous->at(0, y),
                                    sizeof(Cell) * static_cast<std::size_t>(width)) == 0) {
            continue;
        }
        for (int x = 0; x < width; ++x) {
            if (!needsDrawing(previous, next, x, y)) continue;
            const Cell& cell = row[x];
            moveTo(next, {x, y}, out);
            setPen(cell, out);
            appendText(cell, out);
            screenBlank_ = false;
            // Writing into the last column leaves the terminal waiting to wrap: the column the
            // cursor then reports differs between terminals, but it is still on this line (as
            // the bottom-right corner, drawn without scrolling, relies on too).
            int after = x + cell.width;
            if (after >= next.width()) {
                cursor_.reset();
                // A carriage return ends that wait, but some terminals only clear it when the
                // return moves the cursor: not when the character written began in column 0.
                endOfLine_ = x > 0 ? std::optional<int>(y) : std::nullopt;
            } else {
                cursor_ = Point{after, y};
            }
        }
    }
    // Between frames the terminal is left in ASCII, for anyone else writing to it.
    if (lineDrawing_ == true) selectLineDrawing(false, out);
    if (next.cursor && next.inside(*next.cursor)) {
        moveTo(next, *next.cursor, out);
        setCursorVisible(true, out);
    } else {
        setCursorVisible(false, out);
    }
}

void Renderer::appendText(const Cell& cell, std::string& out) {
    if (encoding_ == TextEncoding::Utf8) {
        appendUtf8(out, cell.ch);
        return;
    }
    const AsciiGlyph glyph = asciiGlyph(cell.ch);
    selectLineDrawing(glyph.lineDrawing, out);
    out.append(static_cast<std::size_t>(glyph.byte == '?' && cell.width > 1 ? cell.width : 1),
               glyph.byte);
}

void Renderer::selectLineDrawing(bool on, std::string& out) {
    if (lineDrawing_ == on) return;
    out += on ? sequences::SelectLineDrawing : sequences::SelectAscii;
    lineDrawing_ = on;
}

bool Renderer::sameLook(const Cell& a, const Cell& b) const {
    if (a.ch != b.ch || a.width != b.width) return false;
    if (a.bg != b.bg && ink(a.bg) != ink(b.bg)) return false;
    // A blank shows no foreground.
    return isBlankCell(a) || a.fg == b.fg || ink(a.fg) == ink(b.fg);
}

bool Renderer::needsDrawing(const Canvas* previous, const Canvas& next, int x, int y) const {
    const Cell& cell = next.at(x, y);
    // The right half of a double-width character is drawn with its left half.
    if (cell.width == 0) return false;
    // Only the default colours map to the default ink.
    if (!previous) return !isBlankCell(cell) || cell.bg.kind != Color::Kind::Default;
    // An unchanged left half implies an unchanged right half: the canvas keeps them paired.
    const Cell& before = previous->at(x, y);
    return !(before == cell) && !sameLook(before, cell);
}

void Renderer::appendClear(std::string& out) {
    // Erasing uses the current background colour, so the colours are reset first.
    if (pen_ != Pen{}) out += sequences::ResetPen;
    out += sequences::CursorHome;
    out += sequences::EraseScreen;
    pen_ = Pen{};
    penFg_ = penBg_ = colors::Default;
    cursor_ = Point{0, 0};
    endOfLine_.reset();
    screenBlank_ = true;
}

void Renderer::moveTo(const Canvas& next, Point target, std::string& out) {
    if (cursor_ == target) return;
    std::string best = absoluteMove(target);
    if (!cursor_ && endOfLine_ && target.y != *endOfLine_) {
        // Painting goes on at a line further down: a carriage return ends the wait to wrap and
        // takes the cursor to the line's start, from where it moves like any other.
        std::string relative = "\r";
        relative += verticalMove(*endOfLine_, target.y);
        if (target.x > 0) relative += horizontalMove(next, target.y, 0, target.x);
        if (relative.size() < best.size()) best = std::move(relative);
    } else if (cursor_) {
        std::string vertical = verticalMove(cursor_->y, target.y);
        std::string horizontal = horizontalMove(next, target.y, cursor_->x, target.x);
        std::string relative;
        // A carriage return goes first so a move to the next line reads "\r\n".
        if (!horizontal.empty() && horizontal.front() == '\r') {
            relative = "\r" + vertical + horizontal.substr(1);
        } else {
            relative = vertical + horizontal;
        }
        if (relative.size() < best.size()) best = std::move(relative);
    }
    out += best;
    cursor_ = target;
    endOfLine_.reset();
}

std::string Renderer::horizontalMove(const Canvas& next, int y, int from, int to) const {
    std::string best;
    if (to == from) return best;
    if (to > from) {
        appendCsiCount(best, to - from, 'C');
        std::string reprint;
        if (appendReprint(next, y, from, to, reprint) && reprint.size() < best.size()) {
            best = std::move(reprint);
        }
        return best;
    }
    appendCsiCount(best, from - to, 'D');
    std::string fromLineStart = "\r";
    if (to > 0) fromLineStart += horizontalMove(next, y, 0, to);
    if (fromLineStart.size() < best.size()) best = std::move(fromLineStart);
    return best;
}

// Moves the cursor by printing again what the cells in [from, to) of row y already show,
// which needs the current pen to match them.
bool Renderer::appendReprint(const Canvas& next, int y, int from, int to, std::string& move) const {
    if (!pen_ || to - from > MaxReprintCells || to >= next.width()) return false;
    if (next.at(from, y).width == 0 || next.at(to, y).width == 0) return false;
    const bool ascii = encoding_ == TextEncoding::AsciiLineDrawing;
    for (int x = from; x < to; ++x) {
        const Cell& cell = next.at(x, y);
        if (cell.width == 0) continue;
        if (ink(cell.bg) != pen_->bg) return false;
        if (!isBlankCell(cell) && ink(cell.fg) != pen_->fg) return false;
        if (!ascii) {
            appendUtf8(move, cell.ch);
            continue;
        }
        // Only what the character set in use can show, for one column each.
        const AsciiGlyph glyph = asciiGlyph(cell.ch);
        if (glyph.lineDrawing != lineDrawing_.value_or(!glyph.lineDrawing) || cell.width != 1)
            return false;
        move += glyph.byte;
    }
    return true;
}

void Renderer::setPen(const Cell& cell, std::string& out) {
    const bool blank = isBlankCell(cell);
    // Neighbouring cells mostly share their colours; then the pen is right without mapping them.
    if (pen_ && cell.bg == penBg_ && (blank || cell.fg == penFg_)) return;
    Pen want{ink(cell.fg), ink(cell.bg)};
    // A blank keeps whatever foreground is set, since it does not show.
    const Color fg = blank ? (pen_ ? penFg_ : colors::Default) : cell.fg;
    if (blank) want.fg = pen_ ? pen_->fg : Ink{};
    penFg_ = fg;
    penBg_ = cell.bg;
    if (pen_ == want) return;
    if (want == Pen{}) {
        out += sequences::ResetPen;
    } else {
        out += Csi;
        bool first = true;
        auto separate = [&] {
            if (!first) out += ';';
            first = false;
        };
        if (!pen_) {
            out += '0';
            first = false;
        }
        if (pen_ ? pen_->fg != want.fg : want.fg != Ink{}) {
            separate();
            appendInk(out, want.fg, true);
        }
        if (pen_ ? pen_->bg != want.bg : want.bg != Ink{}) {
            separate();
            appendInk(out, want.bg, false);
        }
        out += 'm';
    }
    pen_ = want;
}

void Renderer::setCursorVisible(bool visible, std::string& out) {
    if (cursorVisible_ == visible) return;
    out += visible ? sequences::ShowCursor : sequences::HideCursor;
    cursorVisible_ = visible;
}

}  // namespace mixer::tui
