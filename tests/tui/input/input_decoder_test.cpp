// Tests for the input decoder and key names: bytes from real terminals in, events out, however
// the bytes are split across reads.
#include "tui/input/input_decoder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mixer::tui {
namespace {

std::string modPrefix(Mod mods) {
    std::string text;
    if (has(mods, Mod::Shift)) text += "Shift+";
    if (has(mods, Mod::Alt)) text += "Alt+";
    if (has(mods, Mod::Meta)) text += "Meta+";
    if (has(mods, Mod::Ctrl)) text += "Ctrl+";
    return text;
}

// Bytes as C would write them, all of them when `limit` allows.
std::string printable(std::string_view bytes, std::size_t limit = 60) {
    std::string out;
    for (const unsigned char c : bytes.substr(0, limit)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static constexpr char Hex[] = "0123456789abcdef";
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 0xF];
        }
    }
    return bytes.size() > limit ? out + "..." : out;
}

std::string describe(const Event& event) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) return keyName(*key);
    if (const auto* paste = std::get_if<PasteEvent>(&event)) {
        return "Paste[" + printable(paste->text, 200) + "]" + (paste->whole ? "" : "+cut");
    }
    const auto& mouse = std::get<MouseEvent>(event);
    static constexpr const char* Buttons[] = {"Left",    "Middle",    "Right",     "None",
                                              "WheelUp", "WheelDown", "WheelLeft", "WheelRight"};
    static constexpr const char* Actions[] = {"Press", "Release", "Motion"};
    return modPrefix(mouse.mods) + "Mouse[" + Actions[static_cast<int>(mouse.action)] + " " +
           Buttons[static_cast<int>(mouse.button)] + " " + std::to_string(mouse.x) + "," +
           std::to_string(mouse.y) + "]";
}

std::vector<std::string> describe(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(describe(event));
    return out;
}

void append(std::vector<Event>& to, const std::vector<Event>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Feeds the chunks one after another, then lets the Escape wait run out.
std::vector<Event> decode(const std::vector<std::string_view>& chunks) {
    InputDecoder decoder;
    std::vector<Event> events;
    for (const auto chunk : chunks) append(events, decoder.feed(chunk));
    append(events, decoder.expire());
    EXPECT_FALSE(decoder.pending());
    return events;
}

struct Case {
    std::string bytes;
    std::vector<std::string> events;
};

std::string repeat(std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Text and C0 controls.
        {"q", {"Rune[q]"}},
        {"Q", {"Rune[Q]"}},
        {"a b", {"Rune[a]", "Rune[ ]", "Rune[b]"}},
        {"\xc3\xa9", {"Rune[\xc3\xa9]"}},
        {"\xe2\x82\xac", {"Rune[\xe2\x82\xac]"}},
        {"\xf0\x9f\x98\x80", {"Rune[\xf0\x9f\x98\x80]"}},
        {"\t", {"Tab"}},
        {"\r", {"Enter"}},
        {"\x7f", {"Backspace"}},
        {"\x08", {"Ctrl+H"}},
        {std::string(1, '\0'), {"Ctrl+Rune[ ]"}},
        {"\n", {"Ctrl+J"}},
        {"\x03", {"Ctrl+C"}},
        {"\x11", {"Ctrl+Q"}},
        {"\x1c\x1d", {"Ctrl+\\", "Ctrl+]"}},
        {"\x1b", {"Esc"}},
        // ESC as the Alt prefix.
        {"\x1bq", {"Alt+Rune[q]"}},
        {"\x1b\x01", {"Alt+Ctrl+A"}},
        {"\x1b\x7f", {"Alt+Backspace"}},
        {"\x1b\t", {"Alt+Tab"}},
        {"\x1b\r", {"Alt+Enter"}},
        {"\x1b\x1b", {"Alt+Esc"}},
        {"\x1b\x1b\x1b", {"Alt+Esc", "Esc"}},
        {"\x1b\xc3\xa9", {"Alt+Rune[\xc3\xa9]"}},
        {"\x1b\x1b[A", {"Alt+Up"}},
        // Cursor keys, Home, End and the editing block in every common spelling.
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {"Up", "Down", "Right", "Left"}},
        {"\x1bOA\x1bOB\x1bOC\x1bOD", {"Up", "Down", "Right", "Left"}},
        {"\x1b[H\x1b[F\x1bOH\x1bOF", {"Home", "End", "Home", "End"}},
        {"\x1b[1~\x1b[7~\x1b[4~\x1b[8~", {"Home", "Home", "End", "End"}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {"Insert", "Delete", "PgUp", "PgDn"}},
        // Function keys.
        {"\x1bOP\x1bOQ\x1bOR\x1bOS", {"F1", "F2", "F3", "F4"}},
        {"\x1b[1;5P\x1b[1;2Q\x1b[1;3R\x1b[1;5S", {"Ctrl+F1", "Shift+F2", "Alt+F3", "Ctrl+F4"}},
        {"\x1b[11~\x1b[14~", {"F1", "F4"}},
        {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~", {"F5", "F6", "F7", "F8"}},
        {"\x1b[20~\x1b[21~\x1b[23~\x1b[24~", {"F9", "F10", "F11", "F12"}},
        {"\x1b[24;5~", {"Ctrl+F12"}},
        // Modifier parameters: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
        {"\x1b[1;3C", {"Alt+Right"}},
        {"\x1b[1;2A", {"Shift+Up"}},
        {"\x1b[1;5D", {"Ctrl+Left"}},
        {"\x1b[1;9F", {"Meta+End"}},
        {"\x1b[1;8H", {"Shift+Alt+Ctrl+Home"}},
        {"\x1b[1;16B", {"Shift+Alt+Meta+Ctrl+Down"}},
        {"\x1b[3;5~", {"Ctrl+Delete"}},
        {"\x1bO5A", {"Ctrl+Up"}},
        // Back-tab: Shift is the key itself, other modifiers stay.
        {"\x1b[Z", {"Backtab"}},
        {"\x1b[1;2Z", {"Backtab"}},
        {"\x1b[1;5Z", {"Ctrl+Backtab"}},
        {"\x1b[1;6Z", {"Ctrl+Backtab"}},
        {"\x1b[27;2;9~", {"Backtab"}},
        {"\x1b[9;2u", {"Backtab"}},
        {"\x1b[9;6u", {"Ctrl+Backtab"}},
        {"\x1b[27;6;9~", {"Ctrl+Backtab"}},
        // Keys reported with their code: the same events as the plain bytes.
        {"\x1b[9;5u", {"Ctrl+Tab"}},
        {"\x1b[27;5;9~", {"Ctrl+Tab"}},
        {"\x1b[9;3u", {"Alt+Tab"}},
        {"\x1b[27;3;9~", {"Alt+Tab"}},
        {"\x1b[9u", {"Tab"}},
        {"\x1b[113;5u", {"Ctrl+Q"}},
        {"\x1b[27;5;113~", {"Ctrl+Q"}},
        {"\x1b[81;6u", {"Ctrl+Q"}},
        {"\x1b[113;7u", {"Alt+Ctrl+Q"}},
        {"\x1b[113;3u", {"Alt+Rune[q]"}},
        {"\x1b[27;3;113~", {"Alt+Rune[q]"}},
        {"\x1b[113;2u", {"Rune[Q]"}},
        {"\x1b[97:65;2u", {"Rune[A]"}},
        {"\x1b[49:33;2u", {"Rune[!]"}},
        {"\x1b[105;5u", {"Tab"}},
        {"\x1b[91;5u", {"Esc"}},
        {"\x1b[13;5u\x1b[27;3u\x1b[127;3u", {"Ctrl+Enter", "Alt+Esc", "Alt+Backspace"}},
        {"\x1b[32;5u\x1b[64;5u", {"Ctrl+Rune[ ]", "Ctrl+Rune[ ]"}},
        {"\x1b[233u", {"Rune[\xc3\xa9]"}},
        {"\x1b[113;5:3u", {}},  // a key release
        {"\x1b[57399u", {}},    // a keypad key in the private use area
        {"\x1b[133u", {}},      // a C1 control is no character
        // SGR mouse reports: 1-based cells in the report, 0-based in the event.
        {"\x1b[<0;5;3M\x1b[<0;5;3m", {"Mouse[Press Left 4,2]", "Mouse[Release Left 4,2]"}},
        {"\x1b[<1;1;1M\x1b[<2;80;25M", {"Mouse[Press Middle 0,0]", "Mouse[Press Right 79,24]"}},
        {"\x1b[<2;7;8m", {"Mouse[Release Right 6,7]"}},
        {"\x1b[<64;10;20M\x1b[<65;10;20M",
         {"Mouse[Press WheelUp 9,19]", "Mouse[Press WheelDown 9,19]"}},
        {"\x1b[<66;1;2M\x1b[<67;1;2M",
         {"Mouse[Press WheelLeft 0,1]", "Mouse[Press WheelRight 0,1]"}},
        {"\x1b[<4;1;1M\x1b[<8;1;1M\x1b[<16;1;1M",
         {"Shift+Mouse[Press Left 0,0]", "Alt+Mouse[Press Left 0,0]",
          "Ctrl+Mouse[Press Left 0,0]"}},
        {"\x1b[<32;3;4M\x1b[<35;3;4M", {"Mouse[Motion Left 2,3]", "Mouse[Motion None 2,3]"}},
        {"\x1b[<0;300;1M", {"Mouse[Press Left 299,0]"}},
        {"\x1b[<0;0;1M\x1b[<0;1M\x1b[<128;1;1M", {}},
        // X10 mouse reports: three raw bytes offset by 32.
        {"\x1b[M !!\x1b[M#!!", {"Mouse[Press Left 0,0]", "Mouse[Release None 0,0]"}},
        {"\x1b[M`+&", {"Mouse[Press WheelUp 10,5]"}},
        {"\x1b[M0\xff\xff", {"Ctrl+Mouse[Press Left 222,222]"}},
        {"\x1b[M  !q", {"Rune[q]"}},     // coordinate 0 does not exist
        {"\x1b[M !\x1bq", {"Rune[q]"}},  // the ESC is a coordinate byte, not a new sequence
        // Any other control is no report byte: a report that never was ends, the key stands.
        {"\x1b[M \x03", {"Ctrl+C"}},
        {"\x1b[M\x03q", {"Ctrl+C", "Rune[q]"}},
        // Replies and unknown sequences are consumed whole and yield nothing.
        {"\x1b[99~q", {"Rune[q]"}},
        {"\x1b[1;5Xq", {"Rune[q]"}},
        {"\x1b[?1;2cq", {"Rune[q]"}},
        {"\x1b[12;40Rq", {"Rune[q]"}},
        {"\x1b[2 qq", {"Rune[q]"}},
        {"\x1b[Iq\x1b[O", {"Rune[q]"}},
        // No control string is ever asked for: ESC ], P, _, ^ and X are Alt with that key, and
        // the bytes after them are keys of their own.
        {"\x1bP5", {"Alt+Rune[P]", "Rune[5]"}},
        {"\x1b]q", {"Alt+Rune[]]", "Rune[q]"}},
        {"\x1b_\x03", {"Alt+Rune[_]", "Ctrl+C"}},
        {"\x1b^1\x1bX2", {"Alt+Rune[^]", "Rune[1]", "Alt+Rune[X]", "Rune[2]"}},
        {"\x1b]0;t\x07\x1b\\",
         {"Alt+Rune[]]", "Rune[0]", "Rune[;]", "Rune[t]", "Ctrl+G", "Alt+Rune[\\]"}},
        {"\x1bP\x1b[A", {"Alt+Rune[P]", "Up"}},
        {"\x1b[1;\xc3\xa9"
         "5Aq",
         {"Rune[q]"}},
        // CAN and SUB abort a sequence; other controls inside one are keys of their own.
        {"\x1b[1;5\x18"
         "A",
         {"Rune[A]"}},
        {"\x1b[<0;1\x1a;1M", {"Rune[;]", "Rune[1]", "Rune[M]"}},
        {"\x1b\x18q", {"Rune[q]"}},
        {"\x1b[1;\x03"
         "5A",
         {"Ctrl+C", "Ctrl+Up"}},
        {"\x1b[1;5\x1b[B", {"Down"}},
        // Invalid UTF-8 yields no text; the bytes after it are read afresh.
        {"\xff\xfe", {}},
        {"\x80q", {"Rune[q]"}},
        {"\xc3q", {"Rune[q]"}},
        {"\xe2\x82q", {"Rune[q]"}},
        {"\xc0\xaf\xe0\x80\xaf", {}},  // overlong forms of '/'
        {"\xed\xa0\x80", {}},          // a surrogate
        {"\xf4\x90\x80\x80", {}},      // past U+10FFFF
        {"\xc2\x85\xc2\x9b", {}},      // C1 controls
        {"\xc3\x1b[A", {"Up"}},
        // Oversized numbers and parameter lists are bounded and mean nothing.
        {"\x1b[1;" + repeat("9", 2000) + "Aq", {"Rune[q]"}},
        {"\x1b[" + repeat("9", 2000) + "uq", {"Rune[q]"}},
        {"\x1b[" + repeat("1;", 1000) + "Aq", {"Rune[q]"}},
        {"\x1b[<0;" + repeat("7", 2000) + ";1Mq", {"Rune[q]"}},
        {"\x1b[" + repeat(":", 2000) + "uq", {"Rune[q]"}},
        // Bracketed paste: everything between the markers is one event of text, controls,
        // ESC and marker look-alikes included; a paste whose end never came ends at the wait.
        {"\x1b[200~4.0\tq\x1b[201~", {"Paste[4.0\\x09q]"}},
        {"\x1b[200~\x1b[201~", {"Paste[]"}},
        {"\x1b[200~a\r\nb\x03\x7f\x1b[201~q", {"Paste[a\\x0d\\x0ab\\x03\\x7f]", "Rune[q]"}},
        {"\x1b[200~\x1b[A\x1b\x1b[201~\x1b[A", {"Paste[\\x1b[A\\x1b]", "Up"}},
        {"\x1b[200~\x1b[20\x1b[201\x1b[201x\x1b[201~", {"Paste[\\x1b[20\\x1b[201\\x1b[201x]"}},
        {"\x1b[200~\x1b[200~1\x1b[201~\x1b[201~", {"Paste[\\x1b[200~1]"}},
        {"\x1b[200~\xc3\xa9\xff\xc3\x1b[201~", {"Paste[\\xc3\\xa9\\xff\\xc3]"}},
        {"\x1b\x1b[200~7\x1b[201~", {"Paste[7]"}},
        {"\x1b[200~\x1b[201~\x1b[200~2\x1b[201~", {"Paste[]", "Paste[2]"}},
        {"\x1b[200~12", {"Paste[12]"}},
        {"\x1b[200~12\x1b[20", {"Paste[12]"}},
        {"\x1b[201~q\x1b[200;5~\x1b[?200~", {"Rune[q]"}},
    };
    return table;
}

TEST(InputDecoder, DecodesTerminalBytes) {
    for (const auto& c : cases()) {
        EXPECT_EQ(describe(decode({c.bytes})), c.events) << "bytes: " << printable(c.bytes);
    }
}

TEST(InputDecoder, SplitDoesNotChangeEvents) {
    for (const auto& c : cases()) {
        const std::string_view bytes = c.bytes;
        const auto whole = decode({bytes});
        // The long cases are split at a few boundaries only: every one would add nothing new.
        const std::size_t stride = bytes.size() > 64 ? bytes.size() / 7 : 1;
        for (std::size_t at = 1; at < bytes.size(); at += stride) {
            EXPECT_EQ(decode({bytes.substr(0, at), bytes.substr(at)}), whole)
                << "bytes: " << printable(bytes) << " split at " << at;
        }
        std::vector<std::string_view> single;
        for (std::size_t i = 0; i < bytes.size(); ++i) single.push_back(bytes.substr(i, 1));
        EXPECT_EQ(decode(single), whole) << "bytes one at a time: " << printable(bytes);
    }
}

TEST(InputDecoder, LoneEscapeWaitsForExpire) {
    InputDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b").empty());
    EXPECT_TRUE(decoder.pending());
    EXPECT_EQ(describe(decoder.expire()), std::vector<std::string>{"Esc"});
    EXPECT_FALSE(decoder.pending());
    EXPECT_TRUE(decoder.expire().empty());
}

// The caller feeds each read as it comes; only when no byte came during the wait does it
// call expire(). A report cut at any point must still come out as the one mouse event.
TEST(InputDecoder, ReportSplitAcrossReadsIsNeverEscape) {
    struct Split {
        std::string_view head;
        std::string_view rest;
    };
    const Split splits[] = {
        {"\x1b", "[<0;5;3M"}, {"\x1b[", "<0;5;3M"}, {"\x1b[<0;5", ";3M"},
        {"\x1b[<0;5;3", "M"}, {"\x1b[M", " %#"},    {"\x1b[M %", "#"},
    };
    for (const auto& split : splits) {
        InputDecoder decoder;
        EXPECT_TRUE(decoder.feed(split.head).empty()) << printable(split.head);
        EXPECT_TRUE(decoder.pending()) << printable(split.head);
        EXPECT_EQ(describe(decoder.feed(split.rest)),
                  std::vector<std::string>{"Mouse[Press Left 4,2]"})
            << printable(split.head);
        EXPECT_FALSE(decoder.pending()) << printable(split.head);
    }
}

TEST(InputDecoder, ExpireDropsIncompleteSequenceWithoutText) {
    for (const std::string_view head :
         {"\x1b[", "\x1b[1;5", "\x1bO", "\x1b[<0;5", "\x1b[M!", "\xe2\x82", "\x1b\xc3",
          "\x1b["
          "123456789012345678901234567890"}) {
        InputDecoder decoder;
        EXPECT_TRUE(decoder.feed(head).empty()) << printable(head);
        EXPECT_TRUE(decoder.pending()) << printable(head);
        EXPECT_TRUE(decoder.expire().empty()) << printable(head);
        EXPECT_FALSE(decoder.pending()) << printable(head);
        EXPECT_EQ(describe(decoder.feed("x")), std::vector<std::string>{"Rune[x]"})
            << printable(head);
    }
}

// What a slow link does: the bytes of one key or mouse report arrive in two parts with a pause
// longer than the Escape wait between them. The caller waits, and expires, only while the
// decoder asks for the wait.
std::vector<Event> decodeWithPause(std::string_view head, std::string_view rest) {
    InputDecoder decoder;
    std::vector<Event> events = decoder.feed(head);
    if (decoder.wantsEscapeWait()) append(events, decoder.expire());
    append(events, decoder.feed(rest));
    if (decoder.wantsEscapeWait()) append(events, decoder.expire());
    return events;
}

TEST(InputDecoder, SequenceUnderWayWaitsForItsRestHoweverLong) {
    struct Case {
        std::string bytes;
        std::string event;
    };
    const Case cases[] = {
        {"\x1b[<0;33;5M", "Mouse[Press Left 32,4]"},
        {"\x1b[<0;233;125m", "Mouse[Release Left 232,124]"},
        {"\x1b[<64;10;20M", "Mouse[Press WheelUp 9,19]"},
        {"\x1b[M !!", "Mouse[Press Left 0,0]"},
        {"\x1b[1;5A", "Ctrl+Up"},
        {"\x1b[3~", "Delete"},
        {"\x1b[15;2~", "Shift+F5"},
        {"\x1b[27;5;9~", "Ctrl+Tab"},
        {"\x1bO5P", "Ctrl+F1"},
        {"\x1b[Z", "Backtab"},
        {"\x1b[99;5u", "Ctrl+C"},
        {"\x1b[113;3u", "Alt+Rune[q]"},
        {"\x1b[27u", "Esc"},
        {"\x1b[97:65;2u", "Rune[A]"},
        {"\x1b\x1b[1;2B", "Shift+Alt+Down"},
    };
    for (const Case& c : cases) {
        const std::string_view bytes = c.bytes;
        // Under way from the byte after the introducer: ESC [ x, or ESC ESC [ x for Alt.
        const std::size_t first = bytes.find_first_not_of('\x1b') + 2;
        for (std::size_t at = first; at < bytes.size(); ++at) {
            EXPECT_EQ(describe(decodeWithPause(bytes.substr(0, at), bytes.substr(at))),
                      std::vector<std::string>{c.event})
                << printable(bytes) << " paused after " << at << " bytes";
        }
    }
}

TEST(InputDecoder, WaitsOnlyWhileAKeyOfItsOwnMayBePending) {
    struct Case {
        std::string_view head;
        bool wait;
    };
    const Case cases[] = {
        // Escape, Alt+Escape, Alt+[ and the like, a character cut short: the wait decides.
        {"\x1b", true},
        {"\x1b\x1b", true},
        {"\x1b[", true},
        {"\x1bO", true},
        {"\xe2\x82", true},
        {"\x1b[1;5\x1b", true},  // a new ESC ended the sequence
        // Under way: no time limit.
        {"\x1b[<", false},
        {"\x1b[1", false},
        {"\x1bO5", false},
        {"\x1b[M", false},
        {"\x1b[M!", false},
        // Alt with a key that once began a control string: a key at once, nothing pending.
        {"\x1b]", false},
        {"\x1bP", false},
        {"\x1b_", false},
        {"\x1b^", false},
        {"\x1bX", false},
        {"\x1b]0;x\x1b", true},  // only the last ESC is pending
        // A paste waits for its end marker without the Escape wait.
        {"\x1b[200~", false},
        {"\x1b[200~1\x1b", false},
        {"q", false},
    };
    for (const Case& c : cases) {
        InputDecoder decoder;
        decoder.feed(c.head);
        EXPECT_EQ(decoder.wantsEscapeWait(), c.wait) << printable(c.head);
    }
}

// What the caller waits before expire(): the Escape wait while a key of its own may be pending,
// the paste wait while a paste is open, else nothing (the rest comes however late).
TEST(InputDecoder, ExpireWaitIsTheEscapeWaitOrThePasteWait) {
    struct Case {
        std::string_view head;
        std::optional<int> wait;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"\x1b", EscapeWaitMs},
        {"\x1b[", EscapeWaitMs},
        {"\x1b[2", std::nullopt},
        {"\x1b[200~", PasteWaitMs},
        {"\x1b[200~12\x1b[20", PasteWaitMs},
        {"\x1b[200~12\x1b[201~", std::nullopt},
        {"\x1b[200~12\x1b[201~\x1b", EscapeWaitMs},
    };
    for (const Case& c : cases) {
        InputDecoder decoder;
        decoder.feed(c.head);
        EXPECT_EQ(decoder.expireAfterMs(), c.wait) << printable(c.head);
    }
}

// Keys typed `gapMs` apart, decoded as the event loop does: keys typed at once come in one
// read; otherwise each read is followed by the wait the decoder asks for, and expire() comes
// only when the next key is later than that wait.
std::vector<Event> typedApart(const std::vector<std::string_view>& keys, int gapMs) {
    InputDecoder decoder;
    std::vector<Event> events;
    if (gapMs == 0) {
        std::string together;
        for (const auto key : keys) together += key;
        append(events, decoder.feed(together));
    } else {
        for (const auto key : keys) {
            const std::optional<int> wait = decoder.expireAfterMs();
            if (wait && *wait <= gapMs) append(events, decoder.expire());
            append(events, decoder.feed(key));
        }
    }
    append(events, decoder.expire());
    return events;
}

// Alt with any printable key but [ and O (whose Escape forms begin the cursor and function
// keys) is a key of its own, and a digit, q or Ctrl-C typed within the Escape wait after it
// acts as it does alone: nothing opens that would swallow the keys after it.
TEST(InputDecoder, AltWithAnyPrintableKeyLeavesTheNextKeyAlone) {
    const std::string_view nextKeys[] = {"0", "7", "q", "\x03"};
    for (int gapMs : {0, 10, EscapeWaitMs - 1}) {
        for (char c = ' '; c <= '~'; ++c) {
            if (c == '[' || c == 'O') continue;
            const std::string alt = std::string("\x1b") + c;
            for (const std::string_view next : nextKeys) {
                std::vector<std::string> expected = describe(decode({alt}));
                ASSERT_EQ(expected.size(), 1u) << printable(alt);
                EXPECT_EQ(expected[0], "Alt+" + describe(decode({std::string(1, c)}))[0]);
                expected.push_back(describe(decode({next}))[0]);
                EXPECT_EQ(describe(typedApart({alt, next}, gapMs)), expected)
                    << printable(alt) << " then " << printable(next) << ", " << gapMs
                    << " ms apart";
            }
        }
    }
}

// A paste longer than what is kept is read to its end all the same, marker look-alikes and all,
// and what follows it is keys again; its event says it is not whole. However it is split.
TEST(InputDecoder, LongPasteIsKeptUpToItsLimitAndReadToItsEnd) {
    std::string megabyte;
    while (megabyte.size() < (1u << 20)) megabyte += "0123456789.-\x1b[20\x1b[201;\r\n\t";
    struct Case {
        const char* name;
        std::string text;
        bool whole;
    };
    const Case cases[] = {
        {"as long as is kept", std::string(MaxPasteBytes, '7'), true},
        {"one byte more", std::string(MaxPasteBytes + 1, '7'), false},
        {"a megabyte", megabyte, false},
    };
    for (const Case& c : cases) {
        const std::string bytes = "\x1b[200~" + c.text + "\x1b[201~q";
        const std::string_view view = bytes;
        for (const std::size_t chunk : {bytes.size(), std::size_t{4096}, std::size_t{5}}) {
            SCOPED_TRACE(std::string(c.name) + ", in reads of " + std::to_string(chunk));
            std::vector<std::string_view> reads;
            for (std::size_t at = 0; at < view.size(); at += chunk) {
                reads.push_back(view.substr(at, chunk));
            }
            const auto events = decode(reads);
            ASSERT_EQ(events.size(), 2u);
            const auto* paste = std::get_if<PasteEvent>(&events[0]);
            ASSERT_NE(paste, nullptr);
            EXPECT_EQ(paste->whole, c.whole);
            EXPECT_TRUE(paste->text == std::string_view(c.text).substr(0, MaxPasteBytes));
            EXPECT_EQ(describe(events[1]), "Rune[q]");
        }
    }
}

// Under the progressive keyboard protocol's first flag the terminal reports Escape and the Ctrl
// and Alt combinations as CSI u: each acts exactly as the bytes a legacy terminal sends.
TEST(InputDecoder, KeyboardProtocolKeysDecodeAsTheirLegacyBytes) {
    struct Case {
        std::string_view enhanced;
        std::string_view legacy;
    };
    const Case cases[] = {
        {"\x1b[27u", "\x1b"},
        {"\x1b[99;5u", "\x03"},
        {"\x1b[113;5u", "\x11"},
        {"\x1b[113;3u", "\x1bq"},
        {"\x1b[81;4u", "\x1bQ"},
        {"\x1b[108;5u", "\x0c"},
        {"\x1b[9;5u", "\x1b[27;5;9~"},
        {"\x1b[98;3u",
         "\x1b"
         "b"},
        {"\x1b[107;5u", "\x0b"},
        {"\x1b[119;5u", "\x17"},
        {"\x1b[104;5u", "\x08"},
        {"\x1b[13u", "\r"},
        {"\x1b[9u", "\t"},
        {"\x1b[127u", "\x7f"},
        {"\x1b[32;5u", std::string_view("\0", 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(decode({c.enhanced})), describe(decode({c.legacy})))
            << printable(c.enhanced);
    }
}

// The quit letter must reach the form as a character from q, Shift-q and Alt-q in any spelling,
// and never from Ctrl-q, whose event carries control code 17 instead.
TEST(InputDecoder, OnlyUnControlledQCarriesTheLetter) {
    struct Spelling {
        std::string_view bytes;
        KeyEvent key;
    };
    const Spelling spellings[] = {
        {"q", {Key::Rune, U'q', Mod::None}},
        {"Q", {Key::Rune, U'Q', Mod::None}},
        {"\x1bq", {Key::Rune, U'q', Mod::Alt}},
        {"\x1b[113;3u", {Key::Rune, U'q', Mod::Alt}},
        {"\x1b[113;2u", {Key::Rune, U'Q', Mod::None}},
        {"\x11", {Key::Control, 17, Mod::Ctrl}},
        {"\x1b[113;5u", {Key::Control, 17, Mod::Ctrl}},
        {"\x1b[27;5;113~", {Key::Control, 17, Mod::Ctrl}},
        {"\x1b\x11", {Key::Control, 17, Mod::Alt | Mod::Ctrl}},
    };
    for (const auto& s : spellings) {
        const auto events = decode({s.bytes});
        ASSERT_EQ(events.size(), 1u) << printable(s.bytes);
        EXPECT_EQ(std::get<KeyEvent>(events[0]), s.key) << printable(s.bytes);
    }
}

TEST(KeyName, ModifierWordsInFixedOrderBeforeOwnName) {
    struct NameCase {
        KeyEvent key;
        std::string_view name;
    };
    const NameCase names[] = {
        {{Key::Tab, 0, Mod::None}, "Tab"},
        {{Key::Backtab, 0, Mod::None}, "Backtab"},
        {{Key::Tab, 0, Mod::Ctrl}, "Ctrl+Tab"},
        {{Key::Tab, 0, Mod::Alt}, "Alt+Tab"},
        {{Key::Backtab, 0, Mod::Ctrl}, "Ctrl+Backtab"},
        {{Key::Enter, 0, Mod::None}, "Enter"},
        {{Key::Escape, 0, Mod::None}, "Esc"},
        {{Key::Backspace, 0, Mod::None}, "Backspace"},
        {{Key::Insert, 0, Mod::None}, "Insert"},
        {{Key::Delete, 0, Mod::None}, "Delete"},
        {{Key::PageUp, 0, Mod::None}, "PgUp"},
        {{Key::PageDown, 0, Mod::None}, "PgDn"},
        {{Key::F1, 0, Mod::None}, "F1"},
        {{Key::F10, 0, Mod::None}, "F10"},
        {{Key::F12, 0, Mod::Shift}, "Shift+F12"},
        {{Key::Right, 0, Mod::Ctrl | Mod::Meta | Mod::Alt | Mod::Shift},
         "Shift+Alt+Meta+Ctrl+Right"},
        {{Key::Up, 0, Mod::Ctrl | Mod::Alt}, "Alt+Ctrl+Up"},
        {{Key::Rune, U'q', Mod::None}, "Rune[q]"},
        {{Key::Rune, U'q', Mod::Alt}, "Alt+Rune[q]"},
        {{Key::Rune, U'\u00e9', Mod::None}, "Rune[\xc3\xa9]"},
        {{Key::Rune, U'\U0001F600', Mod::None}, "Rune[\xf0\x9f\x98\x80]"},
        {{Key::Control, 17, Mod::Ctrl}, "Ctrl+Q"},
        {{Key::Control, 1, Mod::Ctrl | Mod::Alt}, "Alt+Ctrl+A"},
        {{Key::Control, 8, Mod::None}, "Ctrl+H"},
        {{Key::Control, 31, Mod::Ctrl}, "Ctrl+_"},
        {{Key::Control, 0, Mod::Ctrl}, "Ctrl+Space"},
    };
    for (const auto& n : names) EXPECT_EQ(keyName(n.key), n.name);
}

}  // namespace
}  // namespace mixer::tui
