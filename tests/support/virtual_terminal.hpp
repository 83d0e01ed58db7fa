// An emulated xterm-like terminal (libvterm) that takes a program's output bytes and shows the
// resulting screen as a ScreenPicture.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/screen_picture.hpp"

struct VTerm;
struct VTermScreen;

namespace mixer::test {

class VirtualTerminal {
public:
    VirtualTerminal(int width, int height);
    ~VirtualTerminal();
    VirtualTerminal(const VirtualTerminal&) = delete;
    VirtualTerminal& operator=(const VirtualTerminal&) = delete;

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

    // What the terminal answers to the program's queries (cursor position, device attributes);
    // a caller connected to a program passes these bytes on as the program's input.
    std::string takeReplies();

private:
    struct Callbacks;

    int width_;
    int height_;
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    VTermScreen* screen_ = nullptr;
    bool cursorVisible_ = true;
    int mouseMode_ = 0;
    bool altScreen_ = false;
    std::string replies_;
};

}  // namespace mixer::test
