// Renderer output: exact bytes for small changes, colour mapping, and a round trip through an
// emulated terminal (libvterm) for random canvases.
#include "tui/term/renderer.hpp"

#include <gtest/gtest.h>
#include <vterm.h>

#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tui/draw/text.hpp"

namespace mixer::tui {
namespace {

constexpr Color Red = Color::standard(1);
constexpr Color DarkGreen = Color::rgb(0, 128, 0);

// Shows control bytes readably in failure messages.
std::string escaped(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\x1b') {
            out += "\\e";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// 10x3 with a numeric field at x 2..7 of row 1 holding "3.5", the cursor after the text.
Canvas fieldCanvas() {
    Canvas c(10, 3);
    c.fill({2, 1, 6, 1}, colors::White, colors::Blue);
    c.print(2, 1, "3.5", colors::White, colors::Blue);
    c.cursor = Point{5, 1};
    return c;
}

TEST(RendererBytes, FullRepaintOfFieldClearsThenDrawsOnlyVisibleCells) {
    Renderer r(ColorMode::TrueColor);
    // Reset, clear, two blanks to skip to x 2, the field, back to the insertion point, cursor on.
    EXPECT_EQ(escaped(r.frame(nullptr, fieldCanvas())),
              escaped("\x1b[m\x1b[H\x1b[2J\n  \x1b[37;44m3.5   \x1b[3D\x1b[?25h"));
}

TEST(RendererBytes, FullRepaintWithWideCharacter) {
    Canvas c(4, 2);
    c.print(1, 0, "ab", colors::White, colors::Blue);
    c.print(0, 1, "中", colors::Default, colors::Default);
    c.cursor = Point{3, 1};
    Renderer r(ColorMode::TrueColor);
    // Blanks in the pen's background are printed to move past them: one byte instead of a move.
    EXPECT_EQ(escaped(r.frame(nullptr, c)),
              escaped("\x1b[m\x1b[H\x1b[2J \x1b[37;44mab\r\n\x1b[m中 \x1b[?25h"));
}

struct ChangeCase {
    const char* name;
    std::function<Canvas()> before;
    std::function<void(Canvas&)> change;
    ColorMode mode;
    std::string expected;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

class RendererChange : public ::testing::TestWithParam<ChangeCase> {};

// Each case paints `before` in full, then checks the exact bytes of the change alone.
TEST_P(RendererChange, EmitsMinimalBytes) {
    const ChangeCase& tc = GetParam();
    Canvas before = tc.before();
    Canvas after = before;
    tc.change(after);
    Renderer r(tc.mode);
    r.frame(nullptr, before);
    EXPECT_EQ(escaped(r.frame(&before, after)), escaped(tc.expected));
}

Canvas wideCanvas() {
    Canvas c(6, 1);
    c.print(0, 0, "a中b", colors::Default, colors::Default);
    return c;
}

// Moves the field canvas's cursor to (x, y).
std::function<void(Canvas&)> cursorTo(int x, int y) {
    return [x, y](Canvas& c) { c.cursor = Point{x, y}; };
}

std::function<void(Canvas&)> farCellGreen() {
    return [](Canvas& c) { c.setBackground(9, 2, DarkGreen); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RendererChange,
    ::testing::Values(
        ChangeCase{"Unchanged", fieldCanvas, [](Canvas&) {}, ColorMode::TrueColor, ""},
        ChangeCase{"CharTyped", fieldCanvas,
                   [](Canvas& c) {
                       c.print(5, 1, "0", colors::White, colors::Blue);
                       c.cursor = Point{6, 1};
                   },
                   ColorMode::TrueColor, "0"},
        ChangeCase{"CharDeleted", fieldCanvas,
                   [](Canvas& c) {
                       c.print(4, 1, " ", colors::White, colors::Blue);
                       c.cursor = Point{4, 1};
                   },
                   ColorMode::TrueColor, "\x1b[D \x1b[D"},
        ChangeCase{"CellRecoloured", fieldCanvas,
                   [](Canvas& c) { c.print(3, 1, ".", Red, colors::Blue); }, ColorMode::TrueColor,
                   "\x1b[2D\x1b[31m.\x1b[C"},
        // A blank over a blue field: printing it moves the cursor in one byte.
        ChangeCase{"CursorRightOverBlank", fieldCanvas, cursorTo(6, 1), ColorMode::TrueColor, " "},
        ChangeCase{"CursorRightOverText", fieldCanvas, cursorTo(4, 1), ColorMode::TrueColor,
                   "\x1b[D"},
        ChangeCase{"CursorLeft", fieldCanvas, cursorTo(3, 1), ColorMode::TrueColor, "\x1b[2D"},
        ChangeCase{"CursorLineStart", fieldCanvas, cursorTo(0, 1), ColorMode::TrueColor, "\r"},
        ChangeCase{"CursorDown", fieldCanvas, cursorTo(5, 2), ColorMode::TrueColor, "\n"},
        ChangeCase{"CursorUp", fieldCanvas, cursorTo(5, 0), ColorMode::TrueColor, "\x1b[A"},
        ChangeCase{"CursorHome", fieldCanvas, cursorTo(0, 0), ColorMode::TrueColor, "\x1b[H"},
        ChangeCase{"CursorHidden", fieldCanvas, [](Canvas& c) { c.cursor.reset(); },
                   ColorMode::TrueColor, "\x1b[?25l"},
        ChangeCase{"CursorOffCanvasIsHidden", fieldCanvas, cursorTo(10, 1), ColorMode::TrueColor,
                   "\x1b[?25l"},
        // Drawing in the last column leaves the cursor's place unknown: an absolute move follows.
        ChangeCase{"LastColumnTrueColor", fieldCanvas, farCellGreen(), ColorMode::TrueColor,
                   "\n\x1b[4C\x1b[48;2;0;128;0m \x1b[2;6H"},
        ChangeCase{"LastColumnIndexed256", fieldCanvas, farCellGreen(), ColorMode::Indexed256,
                   "\n\x1b[4C\x1b[48;5;28m \x1b[2;6H"},
        ChangeCase{"LastColumnBasic16", fieldCanvas, farCellGreen(), ColorMode::Basic16,
                   "\n\x1b[4C\x1b[42m \x1b[2;6H"},
        // A colour that maps to what the terminal already shows needs no redraw.
        ChangeCase{"SameAfterMapping", fieldCanvas,
                   [](Canvas& c) { c.setBackground(3, 1, Color::rgb(0, 0, 230)); },
                   ColorMode::Basic16, ""},
        // A blank shows no foreground, so changing only that sends nothing.
        ChangeCase{"BlankForeground", fieldCanvas,
                   [](Canvas& c) { c.print(6, 1, " ", Red, colors::Blue); }, ColorMode::TrueColor,
                   ""},
        // Narrow text over the left half of a wide character redraws the right half too.
        ChangeCase{"WideCharOverwritten", wideCanvas,
                   [](Canvas& c) { c.put(1, 0, U'x', colors::Default, colors::Default); },
                   ColorMode::TrueColor, "\rax "},
        ChangeCase{"NextToWideChar", wideCanvas,
                   [](Canvas& c) { c.put(3, 0, U'c', colors::Default, colors::Default); },
                   ColorMode::TrueColor, "\x1b[Dc"},
        ChangeCase{"WideCharInserted", wideCanvas,
                   [](Canvas& c) { c.put(3, 0, U'あ', colors::Default, colors::Default); },
                   ColorMode::TrueColor, "\x1b[Dあ"},
        // The right half takes its colour from the left half on the terminal.
        ChangeCase{"WideCharRightHalfBackground", wideCanvas,
                   [](Canvas& c) { c.setBackground(2, 0, colors::Blue); }, ColorMode::TrueColor,
                   ""},
        ChangeCase{"SizeChangeRepaints", fieldCanvas,
                   [](Canvas& c) {
                       Canvas wider(3, 1);
                       wider.print(0, 0, "ok", colors::White, colors::Blue);
                       c = wider;
                   },
                   ColorMode::TrueColor, "\x1b[m\x1b[H\x1b[2J\x1b[37;44mok\x1b[?25l"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST(RendererBytes, PenCarriesAcrossFrames) {
    Canvas a(4, 1);
    a.print(0, 0, "ab", colors::White, colors::Blue);
    Canvas b = a;
    b.print(3, 0, "c", colors::White, colors::Blue);
    Canvas c = b;
    c.print(2, 0, "d", colors::White, colors::Blue);
    Renderer r(ColorMode::TrueColor);
    r.frame(nullptr, a);
    // After "c" in the last column, the cursor's place is unknown.
    EXPECT_EQ(escaped(r.frame(&a, b)), escaped("\x1b[Cc"));
    EXPECT_EQ(escaped(r.frame(&b, c)), escaped("\x1b[1;3Hd"));
}

TEST(RendererBytes, ClearScreenThenFullFrameDoesNotClearTwice) {
    Renderer r(ColorMode::TrueColor);
    EXPECT_EQ(escaped(r.hideCursor() + r.clearScreen()), escaped("\x1b[?25l\x1b[m\x1b[H\x1b[2J"));
    Canvas c(3, 1);
    c.print(0, 0, "x", colors::Default, colors::Default);
    EXPECT_EQ(escaped(r.frame(nullptr, c)), "x");
    r.forget();
    EXPECT_EQ(escaped(r.frame(&c, c)), escaped("\x1b[?25l"));
}

// Outside UTF-8 and ASCII locales: lines from the DEC special graphics set, double lines as
// single ones, the ellipsis as a tilde, anything else past ASCII as '?' per column; the set is
// chosen only when it changes, the terminal left in ASCII after each frame, and a move by
// reprinting only over cells the set in use can show.
TEST(RendererBytes, LineDrawingOutsideUtf8) {
    Canvas c(12, 2);
    c.print(0, 0, "╔═┬x…é中", colors::Default, colors::Default);
    c.print(0, 1, "│a", colors::Default, colors::Default);
    Renderer r(ColorMode::TrueColor, TextEncoding::AsciiLineDrawing);
    EXPECT_EQ(escaped(r.frame(nullptr, c)),
              escaped("\x1b[m\x1b[H\x1b[2J\x1b(0lqw\x1b(Bx~???\r\n\x1b(0x\x1b(Ba\x1b[?25l"));
    Canvas d = c;
    d.print(2, 0, "─", colors::Default, colors::Default);
    d.print(4, 1, "b", colors::Default, colors::Default);
    // The blank at (3, 1) is not reprinted while the graphics set is in use.
    EXPECT_EQ(escaped(r.frame(&c, d)), escaped("\x1b[A\x1b(0q\n\x1b[C\x1b(Bb"));
}

TEST(ColorModeFromEnvironment, ReadsTermAndColorterm) {
    struct Case {
        const char* term;
        const char* colorterm;
        ColorMode expected;
    };
    const Case cases[] = {
        {"xterm-256color", "truecolor", ColorMode::TrueColor},
        {"xterm", "24bit", ColorMode::TrueColor},
        {"xterm-direct", nullptr, ColorMode::TrueColor},
        {"xterm-256color", nullptr, ColorMode::Indexed256},
        {"screen-256color", "", ColorMode::Indexed256},
        {"xterm", nullptr, ColorMode::Basic16},
        {"linux", "yes", ColorMode::Basic16},
        {nullptr, nullptr, ColorMode::Basic16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorModeFromEnvironment(c.term, c.colorterm), c.expected)
            << (c.term ? c.term : "(none)") << " / " << (c.colorterm ? c.colorterm : "(none)");
    }
}

TEST(ColorMapping, NearestPaletteEntries) {
    struct Case {
        std::uint8_t r, g, b;
        int indexed256;
        int basic16;
    };
    const Case cases[] = {
        // The button colours stay green and red, the focused ones bright.
        {0, 128, 0, 28, 2},
        {0, 255, 0, 46, 10},
        {128, 0, 0, 88, 1},
        {255, 0, 0, 196, 9},
        {255, 255, 255, 231, 15},
        {0, 0, 0, 16, 0},
        // Greys fall on the grey ramp, not the cube.
        {128, 128, 128, 244, 8},
        {10, 10, 10, 232, 0},
        {20, 20, 20, 233, 0},
        {238, 238, 238, 255, 7},
        {95, 135, 175, 67, 8},
        {0, 0, 230, 20, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearestIndexed256(c.r, c.g, c.b), c.indexed256)
            << +c.r << "," << +c.g << "," << +c.b;
        EXPECT_EQ(nearestBasic16(c.r, c.g, c.b), c.basic16) << +c.r << "," << +c.g << "," << +c.b;
    }
}

// --- Round trip through libvterm ---------------------------------------------------------

class Emulator {
public:
    Emulator(int width, int height) : vt_(vterm_new(height, width), vterm_free) {
        vterm_set_utf8(vt_.get(), 1);
        screen_ = vterm_obtain_screen(vt_.get());
        vterm_screen_set_callbacks(screen_, &callbacks(), this);
        vterm_screen_reset(screen_, 1);
    }

    void feed(const std::string& bytes) {
        vterm_input_write(vt_.get(), bytes.data(), bytes.size());
        vterm_screen_flush_damage(screen_);
    }
    void resize(int width, int height) { vterm_set_size(vt_.get(), height, width); }

    // Every way the emulated screen differs from the canvas, one line per cell.
    std::string differences(const Canvas& canvas, const Renderer& renderer) const {
        std::ostringstream out;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                std::string d = cellDifference(canvas.at(x, y), x, y, renderer);
                if (!d.empty()) out << "(" << x << ", " << y << "): " << d << "\n";
            }
        }
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
        bool shown = canvas.cursor && canvas.inside(*canvas.cursor);
        if (shown != cursorVisible_) out << "cursor visible " << cursorVisible_ << "\n";
        if (shown && (pos.col != canvas.cursor->x || pos.row != canvas.cursor->y)) {
            out << "cursor at (" << pos.col << ", " << pos.row << ")\n";
        }
        return out.str();
    }

private:
    static const VTermScreenCallbacks& callbacks() {
        static const VTermScreenCallbacks c = {
            .damage = nullptr,
            .moverect = nullptr,
            .movecursor = nullptr,
            .settermprop = &Emulator::onTermProp,
            .bell = nullptr,
            .resize = nullptr,
            .sb_pushline = nullptr,
            .sb_popline = nullptr,
        };
        return c;
    }
    static int onTermProp(VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE)
            static_cast<Emulator*>(user)->cursorVisible_ = value->boolean;
        return 1;
    }

    // The colour the terminal should show for `want`, compared as RGB unless it is a default.
    std::string colorDifference(Color want, VTermColor got, bool foreground,
                                const Renderer& renderer) const {
        bool gotDefault =
            foreground ? VTERM_COLOR_IS_DEFAULT_FG(&got) : VTERM_COLOR_IS_DEFAULT_BG(&got);
        Renderer::Ink ink = renderer.ink(want);
        if (ink.kind == Renderer::Ink::Kind::Default) return gotDefault ? "" : "not default";
        if (gotDefault) return "default";
        VTermColor expected;
        if (ink.kind == Renderer::Ink::Kind::Rgb) {
            vterm_color_rgb(&expected, ink.r, ink.g, ink.b);
        } else {
            vterm_color_indexed(&expected, ink.index);
        }
        vterm_screen_convert_color_to_rgb(screen_, &expected);
        vterm_screen_convert_color_to_rgb(screen_, &got);
        if (expected.rgb.red == got.rgb.red && expected.rgb.green == got.rgb.green &&
            expected.rgb.blue == got.rgb.blue) {
            return "";
        }
        std::ostringstream out;
        out << +got.rgb.red << "," << +got.rgb.green << "," << +got.rgb.blue << " instead of "
            << +expected.rgb.red << "," << +expected.rgb.green << "," << +expected.rgb.blue;
        return out.str();
    }

    std::string cellDifference(const Cell& want, int x, int y, const Renderer& renderer) const {
        VTermScreenCell got;
        vterm_screen_get_cell(screen_, VTermPos{y, x}, &got);
        if (want.width == 0)
            return got.chars[0] == static_cast<uint32_t>(-1) ? "" : "not a wide tail";
        char32_t ch = got.chars[0] == 0 ? U' ' : static_cast<char32_t>(got.chars[0]);
        std::string d;
        if (ch != want.ch || got.width != want.width) {
            std::string text;
            appendUtf8(text, ch);
            d += "char '" + text + "' width " + std::to_string(got.width) + "; ";
        }
        std::string bg = colorDifference(want.bg, got.bg, false, renderer);
        if (!bg.empty()) d += "bg " + bg + "; ";
        if (want.ch != U' ') {
            std::string fg = colorDifference(want.fg, got.fg, true, renderer);
            if (!fg.empty()) d += "fg " + fg + "; ";
        }
        return d;
    }

    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    VTermScreen* screen_ = nullptr;
    bool cursorVisible_ = true;
};

Color randomColor(std::mt19937& rng) {
    switch (rng() % 4) {
        case 0:
            return colors::Default;
        case 1:
            return Color::standard(static_cast<std::uint8_t>(rng() % 8));
        case 2:
            return DarkGreen;
        default:
            return Color::rgb(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                              static_cast<std::uint8_t>(rng()));
    }
}

// A few edits of the kinds widgets make: text runs (wide characters among them), filled
// areas, single recoloured cells (halves of wide characters too), and a cursor.
void scribble(Canvas& c, std::mt19937& rng, int edits) {
    static const char* const Texts[] = {"a",  "ab", " ",   "中",     "xあy",
                                        "═║", "é",  "3.5", "中文字", "  "};
    auto coord = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n + 1)) - 1; };
    for (int i = 0; i < edits; ++i) {
        switch (rng() % 4) {
            case 0:
            case 1:
                c.print(coord(c.width()), coord(c.height()), Texts[rng() % std::size(Texts)],
                        randomColor(rng), randomColor(rng));
                break;
            case 2:
                c.fill({coord(c.width()), coord(c.height()), static_cast<int>(rng() % 5),
                        static_cast<int>(rng() % 3)},
                       randomColor(rng), randomColor(rng));
                break;
            default:
                c.setBackground(coord(c.width()), coord(c.height()), randomColor(rng));
                break;
        }
    }
    if (rng() % 3 == 0) {
        c.cursor.reset();
    } else {
        c.cursor = Point{static_cast<int>(rng() % static_cast<unsigned>(c.width())),
                         static_cast<int>(rng() % static_cast<unsigned>(c.height()))};
    }
}

// A chain of frames, each a few edits (now and then a new size) after the one before, goes
// through one renderer into one emulated terminal; each frame is also painted in full by a
// fresh renderer into a fresh terminal. Both must show the canvas.
TEST(RendererRoundTrip, RandomFramesReproduceCanvas) {
    for (ColorMode mode : {ColorMode::TrueColor, ColorMode::Indexed256, ColorMode::Basic16}) {
        for (unsigned seed = 0; seed < 150; ++seed) {
            std::mt19937 rng(seed);
            int width = 1 + static_cast<int>(rng() % 14);
            int height = 1 + static_cast<int>(rng() % 5);
            Renderer renderer(mode);
            Emulator incremental(width, height);
            Canvas shown;
            bool first = true;
            for (int step = 0; step < 12; ++step) {
                Canvas next = shown;
                if (step > 0 && rng() % 10 == 0) {
                    width = 1 + static_cast<int>(rng() % 14);
                    height = 1 + static_cast<int>(rng() % 5);
                    next = Canvas(width, height);
                    incremental.resize(width, height);
                    // As the tty does: after a size change nothing on the screen is known.
                    renderer.forget();
                } else if (first) {
                    next = Canvas(width, height);
                }
                scribble(next, rng, first ? 12 : 1 + static_cast<int>(rng() % 4));
                std::string bytes = renderer.frame(first ? nullptr : &shown, next);
                incremental.feed(bytes);
                ASSERT_EQ(incremental.differences(next, renderer), "")
                    << "mode " << static_cast<int>(mode) << " seed " << seed << " step " << step
                    << "\nbytes " << escaped(bytes);

                Renderer fresh(mode);
                Emulator full(width, height);
                std::string repaint = fresh.frame(nullptr, next);
                full.feed(repaint);
                ASSERT_EQ(full.differences(next, fresh), "")
                    << "mode " << static_cast<int>(mode) << " seed " << seed << " step " << step
                    << "\nbytes " << escaped(repaint);
                shown = next;
                first = false;
            }
        }
    }
}

}  // namespace
}  // namespace mixer::tui
