// Fixtures shared by the end-to-end tests: the golden form and terminals of a given size.
#pragma once

#include <string>

#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"

namespace mixer::test {

// The form for the factory defaults at 80 by 25, as drawn in `dataDir`'s golden files.
inline ScreenPicture goldenForm(const std::string& dataDir) {
    return loadPicture(dataDir + "/form_80x25.txt", dataDir + "/form_80x25.colours");
}

inline PtyOptions ofSize(int width, int height) {
    PtyOptions options;
    options.width = width;
    options.height = height;
    return options;
}

}  // namespace mixer::test
