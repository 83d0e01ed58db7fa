// The bytes the renderer sends for the settings form, step by step as a user goes: pinned, so a
// change in output size shows at once, and played into an emulated terminal to show they are
// still the right ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/screens/settings_form.hpp"
#include "settings/no_device_source.hpp"
#include "support/screen_picture.hpp"
#include "support/virtual_terminal.hpp"
#include "tui/term/renderer.hpp"
#include "tui/testing/memory_terminal.hpp"

namespace mixer {
namespace {

using tui::Canvas;
using tui::MemoryTerminal;

// The form's frame after `keys`, on a terminal of `size`.
Canvas formAfter(const std::string& keys, tui::Size size = {80, 25}) {
    MemoryTerminal terminal(size);
    terminal.type(keys + "\x03");
    EXPECT_TRUE(
        showForm(getSettings().value(), [&] { return tui::borrowTerminal(terminal); }).ok());
    return terminal.lastFrame();
}

struct Step {
    const char* name;
    std::string keys;  // typed from the start
    std::size_t bytes;
};

TEST(FormFrameBytes, EachStepSendsNoMoreThanItChanges) {
    // The fewest a renderer could send is about 4075 bytes for the whole form, 25 for the first
    // Tab, 2 for a Tab between fields and 1 to 6 for a typed character.
    const std::vector<Step> steps = {
        {"first frame, clearing the screen and hiding the cursor", "", 4124},
        {"Tab from the checkbox to the measure time field", "\t", 23},
        {"Tab from field to field", "\t\t", 2},
        {"a character typed into the field", "\t\t1", 1},
        {"Tab from the field to the next row's first field", "\t\t1\t", 7},
        {"Backtab past the first checkbox round to Quit", "\t\t1\t\x1b[Z\x1b[Z\x1b[Z\x1b[Z", 63},
    };
    tui::Renderer renderer(tui::ColorMode::TrueColor);
    test::VirtualTerminal terminal(80, 25);
    std::optional<Canvas> shown;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const Canvas next = formAfter(step.keys);
        const std::string bytes = renderer.frame(shown ? &*shown : nullptr, next);
        EXPECT_EQ(bytes.size(), step.bytes);
        terminal.feed(bytes);
        EXPECT_TRUE(test::samePicture(test::fromCanvas(next), terminal.picture()));
        shown = next;
    }
}

TEST(FormFrameBytes, RepaintAfterASizeChangeIsAsSmallAsTheFirstFrame) {
    tui::Renderer renderer(tui::ColorMode::TrueColor);
    const Canvas form = formAfter("");
    renderer.frame(nullptr, form);
    // A size change may move the cursor and reflow the screen: the renderer assumes nothing.
    renderer.forget();
    const Canvas grown = formAfter("", {100, 30});
    const std::string bytes = renderer.frame(&form, grown);
    EXPECT_EQ(bytes.size(), 4124u);
    test::VirtualTerminal terminal(100, 30);
    terminal.feed("\x1b#8");  // garbage everywhere: the repaint must cover it
    terminal.feed(bytes);
    EXPECT_TRUE(test::samePicture(test::fromCanvas(grown), terminal.picture()));
}

}  // namespace
}  // namespace mixer
