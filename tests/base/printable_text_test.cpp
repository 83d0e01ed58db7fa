// Names from outside made printable: every control byte of any kind escaped, a backslash
// doubled so that the text shown stands for one name only, plain text left as it is.
#include "base/printable_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mixer {
namespace {

TEST(PrintableText, EscapesEveryByteATerminalCouldTakeForAControl) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"plant/ttyM-unit1.settings", "plant/ttyM-unit1.settings"},
        {"", ""},
        {"nodir\x1b]0;T\x07/x", "nodir\\x1B]0;T\\x07/x"},  // a title set by OSC, ended by BEL
        {"ho\x1bst", "ho\\x1Bst"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
        {"\x1f \x7f", "\\x1F \\x7F"},
        {"\x9b"
         "31m",
         "\\x9B31m"},  // C1 CSI as one byte
        {"\xc2\x9b"
         "31m",
         "\\xC2\\x9B31m"},                     // and as UTF-8
        {"M\xc3\xbcller", "M\\xC3\\xBCller"},  // messages stay plain ASCII
        {"a\\x1B", "a\\\\x1B"},                // not to be taken for an escaped ESC
        {"~!\"#$%&'()*+,-./:;<=>?@[]^_`{|}", "~!\"#$%&'()*+,-./:;<=>?@[]^_`{|}"},
    };
    for (const Case& c : cases) EXPECT_EQ(printableText(c.name), c.shown);

    for (int byte = 0; byte < 256; ++byte) {
        const std::string shown = printableText(std::string(1, static_cast<char>(byte)));
        for (const char c : shown) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << byte;
    }
}

}  // namespace
}  // namespace mixer
