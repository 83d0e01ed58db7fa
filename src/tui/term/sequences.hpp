// Every fixed control sequence the terminal layer sends, named once (ECMA-48 and the private
// modes of xterm's control sequences); numbered ones are built from `Csi` by the renderer.
#pragma once

#include <string_view>

namespace mixer::tui::sequences {

inline constexpr std::string_view Csi = "\x1b[";

// Pen and screen.
inline constexpr std::string_view ResetPen = "\x1b[m";           // SGR 0: default colours
inline constexpr std::string_view CursorHome = "\x1b[H";         // CUP without parameters
inline constexpr std::string_view EraseScreen = "\x1b[2J";       // ED 2
inline constexpr std::string_view EraseLine = "\x1b[2K";         // EL 2
inline constexpr std::string_view EraseToLineEnd = "\x1b[K";     // EL 0
inline constexpr std::string_view HideCursor = "\x1b[?25l";      // DECTCEM reset
inline constexpr std::string_view ShowCursor = "\x1b[?25h";      // DECTCEM set
inline constexpr std::string_view SelectLineDrawing = "\x1b(0";  // G0: DEC special graphics
inline constexpr std::string_view SelectAscii = "\x1b(B";        // G0: ASCII

// Modes switched on for a screen run, each with its undo.
inline constexpr std::string_view MouseOn = "\x1b[?1000h\x1b[?1006h";  // press/release, SGR form
inline constexpr std::string_view MouseOff = "\x1b[?1006l\x1b[?1000l";
// Bracketed paste: the terminal marks pasted text, so that it never acts as keys.
inline constexpr std::string_view PasteOn = "\x1b[?2004h";
inline constexpr std::string_view PasteOff = "\x1b[?2004l";
// The progressive keyboard protocol's "disambiguate escape codes" flag, pushed and popped.
inline constexpr std::string_view PushKeyboardFlags = "\x1b[>1u";
inline constexpr std::string_view PopKeyboardFlags = "\x1b[<u";
// Synchronized output (private mode 2026): the terminal holds its display while it lasts.
inline constexpr int SynchronizedMode = 2026;
inline constexpr std::string_view BeginSynchronizedUpdate = "\x1b[?2026h";
inline constexpr std::string_view EndSynchronizedUpdate = "\x1b[?2026l";

// Asked once per program run: the keyboard protocol's flags, then whether mode 2026 is known
// (DECRQM), then the primary device attributes, which every terminal answers and answers last.
inline constexpr std::string_view Queries = "\x1b[?u\x1b[?2026$p\x1b[c";

}  // namespace mixer::tui::sequences
