// The emulated terminal: libvterm's screen layer, read back cell by cell into a picture.
#include "support/virtual_terminal.hpp"

#include <string>
#include <utility>

#include <vterm.h>

namespace mixer::test {

// Static callbacks libvterm calls with the VirtualTerminal as its user pointer, registered in the
// constructor.
struct VirtualTerminal::Callbacks {
    static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
        auto& self = *static_cast<VirtualTerminal*>(user);
        switch (prop) {
            case VTERM_PROP_CURSORVISIBLE:
                self.cursorVisible_ = value->boolean != 0;
                break;
            case VTERM_PROP_MOUSE:
                self.mouseMode_ = value->number;
                break;
            case VTERM_PROP_ALTSCREEN:
                self.altScreen_ = value->boolean != 0;
                break;
            default:
                break;
        }
        // Returns 1 for every property, followed here or not.
        return 1;
    }

    // Bytes libvterm sends back, such as answers to queries, collect in replies_ until
    // takeReplies().
    static void output(const char* bytes, std::size_t length, void* user) {
        static_cast<VirtualTerminal*>(user)->replies_.append(bytes, length);
    }

    // Only the fourth slot, settermprop, is set; picture() reads cells on demand instead of
    // following damage.
    static constexpr VTermScreenCallbacks Screen = {
        nullptr, nullptr, nullptr, &setTermProp, nullptr, nullptr, nullptr, nullptr,
    };
};

namespace {

// Palette entries 0..7 are the standard colours whatever RGB this terminal shows them in.
SeenColour seenFromIndex(const VTermScreen* screen, VTermColor colour) {
    // Indices 0, 4 and 7 give fixed colours and 1..7 give Other; index 8 and above is converted to
    // RGB, so index 12 becomes whatever RGB the palette holds.
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        switch (colour.indexed.idx) {
            case 0:
                return SeenColour::Black;
            case 4:
                return SeenColour::Blue;
            case 7:
                return SeenColour::White;
            default:
                if (colour.indexed.idx < 8) return SeenColour::Other;
                break;
        }
    }
    vterm_screen_convert_color_to_rgb(screen, &colour);
    return seenColour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

std::pair<SeenColour, SeenColour> seenPair(const VTermScreen* screen, const VTermScreenCell& cell) {
    SeenColour fg =
        VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? SeenColour::Default : seenFromIndex(screen, cell.fg);
    SeenColour bg =
        VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? SeenColour::Default : seenFromIndex(screen, cell.bg);
    // Reverse video swaps after mapping, so red on the default background reads as a Default
    // foreground on red.
    if (cell.attrs.reverse) std::swap(fg, bg);
    return {fg, bg};
}

}  // namespace

// vterm_new takes rows before columns, hence height before width; vterm_free releases it with vt_.
VirtualTerminal::VirtualTerminal(int width, int height)
    : width_(width), height_(height), vt_(vterm_new(height, width), &vterm_free) {
    // Without UTF-8 mode the bytes of line-drawing characters would read as C1 controls.
    vterm_set_utf8(vt_.get(), 1);
    // Registered so that libvterm's own answers land in replies_ alongside the model's.
    vterm_output_set_callback(vt_.get(), &Callbacks::output, this);
    screen_ = vterm_obtain_screen(vt_.get());
    // Enabled so the altscreen property, and with it altScreen_, follows the program's switches.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, &Callbacks::Screen, this);
    vterm_screen_reset(screen_, 1);
}

VirtualTerminal::~VirtualTerminal() = default;

void VirtualTerminal::setModel(const TerminalModel& model) {
    model_ = model;
    // Takes effect for bytes fed after the call.
    vterm_set_utf8(vt_.get(), model.utf8 ? 1 : 0);
}

void VirtualTerminal::pass(std::string_view bytes) {
    // Only queued: libvterm gets the bytes at the end of feed() or before an answer is added.
    chunk_ += bytes;
}

void VirtualTerminal::feed(std::string_view bytes) {
    // Control sequences are gathered, so the model can take the ones it answers; everything
    // else goes to libvterm in order, so the answers keep the order of the queries.
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Outside a sequence only ESC begins one; every other byte goes straight to the queue.
        if (sequence_.empty()) {
            if (byte == 0x1b) {
                sequence_ = c;
            } else {
                chunk_ += c;
            }
            continue;
        }
        sequence_ += c;
        // Only CSI (ESC [) is gathered further; ESC with any other byte, e.g. "\x1b(", goes to
        // libvterm as it is.
        if (sequence_.size() == 2) {
            if (byte != '[') pass(std::exchange(sequence_, {}));
            continue;
        }
        // For example "\x1b[?2026" stays open until the final "h" arrives, maybe in a later feed.
        if (byte >= 0x20 && byte < 0x40) continue;  // parameters and intermediates
        std::string done = std::exchange(sequence_, {});
        // A final byte 0x40..0x7e ends the sequence and may be intercepted; any other byte, a
        // control say, ends it too and everything gathered goes to libvterm unchanged.
        if (byte >= 0x40 && byte < 0x7f && intercept(done)) continue;
        pass(done);
    }
    // A sequence still open stays in sequence_; only the queued bytes are written.
    if (!chunk_.empty()) {
        vterm_input_write(vt_.get(), chunk_.data(), chunk_.size());
        chunk_.clear();
    }
}

bool VirtualTerminal::intercept(const std::string& sequence) {
    // Flushing the queue first puts libvterm's answers to earlier queries ahead of this one in
    // replies_.
    auto answer = [this](std::string_view reply) {
        // What libvterm was given before answers first.
        vterm_input_write(vt_.get(), chunk_.data(), chunk_.size());
        chunk_.clear();
        replies_ += reply;
    };
    const std::string_view s = sequence;
    // Followed here, and passed on to libvterm all the same.
    if (s == "\x1b[?2004h" || s == "\x1b[?2004l") bracketedPaste_ = s.back() == 'h';
    // At least three bytes guarantees s[2] exists.
    if (model_.keyboardProtocol && s.ends_with('u') && s.size() >= 3) {
        const char marker = s[2];
        // The digits between marker and final u: "\x1b[>5u" gives "5", "\x1b[>u" gives "".
        const std::string_view number = s.substr(3, s.size() - 4);
        // After "\x1b[>5u" the query gets "\x1b[?5u"; with an empty stack it gets "\x1b[?0u".
        if (s == "\x1b[?u") {
            answer("\x1b[?" + std::to_string(keyboardStack_.empty() ? 0 : keyboardStack_.back()) +
                   "u");
            return true;
        }
        if (marker == '>') {
            // An empty number pushes 0.
            keyboardStack_.push_back(number.empty() ? 0 : std::stoi(std::string(number)));
            ++keyboardPushes_;
            return true;
        }
        if (marker == '<') {
            // A pop on an empty stack still counts, and a number after < is not read: one entry is
            // popped.
            if (!keyboardStack_.empty()) keyboardStack_.pop_back();
            ++keyboardPops_;
            return true;
        }
    }
    if (model_.synchronizedOutput) {
        if (s == "\x1b[?2026$p") {
            // The reply is queued like libvterm's own; begins and ends are only counted and never
            // reach libvterm.
            answer("\x1b[?2026;2$y");
            return true;
        }
        if (s == "\x1b[?2026h") {
            ++syncBegins_;
            return true;
        }
        if (s == "\x1b[?2026l") {
            ++syncEnds_;
            return true;
        }
    }
    // Any other sequence, including other CSI ... u forms, goes on to libvterm.
    return false;
}

void VirtualTerminal::resize(int width, int height) {
    width_ = width;
    height_ = height;
    // Rows before columns, as in vterm_new.
    vterm_set_size(vt_.get(), height, width);
}

tui::Point VirtualTerminal::cursorPosition() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    // VTermPos holds row then column; the point is built column first.
    return {pos.col, pos.row};
}

ScreenPicture VirtualTerminal::picture() const {
    ScreenPicture picture = blankPicture(width_, height_);
    for (int y = 0; y < height_; ++y) {
        // The wide flag reaches only the next cell of the same row and is reset for each row.
        bool wide = false;
        auto& text = picture.text[static_cast<std::size_t>(y)];
        auto& colours = picture.colours[static_cast<std::size_t>(y)];
        for (int x = 0; x < width_; ++x) {
            auto at = static_cast<std::size_t>(x);
            // The right half of a wide character keeps no colours of its own here.
            if (wide) {
                text[at] = WideTail;
                // The tail takes the colours of the left half before it; wide is set only after a
                // cell has been read, so at is at least 1.
                colours[at] = colours[at - 1];
                wide = false;
                continue;
            }
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
            // An erased cell holds no character; only the first of combined characters counts.
            char32_t ch = cell.chars[0] == 0 ? U' ' : char32_t{cell.chars[0]};
            wide = cell.width == 2;
            auto [fg, bg] = seenPair(screen_, cell);
            text[at] = ch;
            colours[at] = colourLetter(fg, bg, ch == U' ');
        }
    }
    // A hidden cursor leaves the cursor blankPicture gave.
    if (cursorVisible_) picture.cursor = cursorPosition();
    return picture;
}

std::string VirtualTerminal::takeReplies() {
    std::string replies = std::exchange(replies_, {});
    // Replies are taken even when the model answers nothing, so none pile up for later.
    if (!model_.answers) replies.clear();
    return replies;
}

}  // namespace mixer::test
