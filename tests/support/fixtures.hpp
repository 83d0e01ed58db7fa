// Fixtures shared by the end-to-end tests: the golden form and terminals of a given size.
#pragma once

#include <string>

#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"
#include "support/state_home.hpp"

namespace mixer::test {

// The form for the factory defaults at 80 by 25, as drawn in `dataDir`'s golden files.
inline ScreenPicture goldenForm(const std::string& dataDir) {
    return loadPicture(dataDir + "/form_80x25.txt", dataDir + "/form_80x25.colours");
}

// The program's backups and unsent records go to the test's own state folder.
inline PtyOptions ofSize(int width, int height) {
    PtyOptions options;
    options.width = width;
    options.height = height;
    options.environment = withStateHome(options.environment);
    return options;
}

// A terminal of that size whose standard streams are not it: what the program prints there is
// read apart from the screen.
inline PtyOptions separateStreams(int width = 80, int height = 25) {
    PtyOptions options = ofSize(width, height);
    options.stdStreamsOnTerminal = false;
    return options;
}

// What a terminal given back looks like: blank in the default colours, the cursor shown at the
// top-left.
inline ScreenPicture givenBackScreen(int width, int height) {
    ScreenPicture blank = blankPicture(width, height);
    blank.cursor = tui::Point{0, 0};
    return blank;
}

// A way of answering a screen: keys typed, or a left click on (x, y) when x is not negative.
struct Answer {
    const char* name;
    std::string keys;
    int clickX = -1;
    int clickY = -1;
};

inline bool give(PtySession& session, const Answer& answer) {
    return answer.clickX >= 0 ? session.click(answer.clickX, answer.clickY)
                              : session.send(answer.keys);
}

// Tab from the first checkbox into the measure time field, waiting until the cursor stands at
// the end of its text: the sign that the form took the key.
inline bool tabIntoMeasureTime(PtySession& session, Timeout wait) {
    return session.send("\t") && session.waitFor(
                                     [](const ScreenPicture& p) {
                                         return p.cursor == tui::Point{34, 4};
                                     },
                                     wait);
}

}  // namespace mixer::test
