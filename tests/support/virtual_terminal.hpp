// An emulated xterm-like terminal (libvterm) that takes a program's output bytes and shows the
// resulting screen as a ScreenPicture.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/screen_picture.hpp"

struct VTerm;
struct VTermScreen;

namespace mixer::test {

// What the emulated terminal does beyond libvterm's own answers: the keyboard and output
// protocols of the newer terminals, a terminal that answers nothing, one that decodes no UTF-8.
struct TerminalModel {
    // Answers CSI ? u with the flags on top of a stack that CSI > flags u pushes and CSI < u
    // pops.
    bool keyboardProtocol = false;
    // Answers DECRQM for private mode 2026 as known (reset), and keeps count of the updates.
    bool synchronizedOutput = false;
    // False: no answer at all reaches the program, libvterm's own included.
    bool answers = true;
    // False: an 8-bit terminal (Latin-1, say), whose G0 set may be DEC line drawing.
    bool utf8 = true;
};

class VirtualTerminal {
public:
    VirtualTerminal(int width, int height);
    ~VirtualTerminal();
    VirtualTerminal(const VirtualTerminal&) = delete;
    VirtualTerminal& operator=(const VirtualTerminal&) = delete;

    void setModel(const TerminalModel& model);
    // Bytes as a program writes them to its terminal, UTF-8 text and control sequences.
    void feed(std::string_view bytes);
    // Changes the size as a window resize does; the contents are kept where they fit.
    void resize(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    ScreenPicture picture() const;
    // Where the cursor stands, shown or not.
    tui::Point cursorPosition() const;
    bool cursorVisible() const { return cursorVisible_; }
    // Whether the program has asked for mouse reports (clicks or more).
    bool mouseReporting() const { return mouseMode_ != 0; }
    bool altScreen() const { return altScreen_; }
    // Whether the program has bracketed paste on: a paste then comes between markers.
    bool bracketedPaste() const { return bracketedPaste_; }

    // What the terminal answers to the program's queries (cursor position, device attributes);
    // a caller connected to a program passes these bytes on as the program's input.
    std::string takeReplies();

    // With the model's protocols: keyboard flags pushed and popped so far, synchronized
    // updates begun and ended.
    int keyboardPushes() const { return keyboardPushes_; }
    int keyboardPops() const { return keyboardPops_; }
    int synchronizedBegins() const { return syncBegins_; }
    int synchronizedEnds() const { return syncEnds_; }

private:
    struct Callbacks;

    // Whether the model takes the control sequence `sequence` instead of libvterm.
    bool intercept(const std::string& sequence);
    void pass(std::string_view bytes);

    int width_;
    int height_;
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    VTermScreen* screen_ = nullptr;
    bool cursorVisible_ = true;
    int mouseMode_ = 0;
    bool altScreen_ = false;
    bool bracketedPaste_ = false;
    std::string replies_;
    TerminalModel model_;
    std::string sequence_;  // a control sequence begun in one feed, to be ended in a later one
    std::string chunk_;     // bytes on their way to libvterm
    std::vector<int> keyboardStack_;
    int keyboardPushes_ = 0;
    int keyboardPops_ = 0;
    int syncBegins_ = 0;
    int syncEnds_ = 0;
};

}  // namespace mixer::test
