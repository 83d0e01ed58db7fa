// How a link is named: in full in messages, by its short name in the lines of many units, and
// by its part of a record's file name.
#include <gtest/gtest.h>

#include <string>

#include "device/link_options.hpp"

namespace mixer::device {
namespace {

TEST(LinkNames, InMessagesLinesAndFileNames) {
    const struct {
        LinkOptions link;
        std::string described;  // describeLink
        std::string unitOn;     // unitOnLink
        std::string recordName;
    } cases[] = {
        {{SerialLine{"/dev/ttyUSB0", 19200, 'E', 1}, 3, 1000},
         "unit 3 on /dev/ttyUSB0 (19200 8E1)",
         "unit 3 on /dev/ttyUSB0",
         "ttyUSB0"},
        {{SerialLine{"/dev/serial/by-id/usb-x-if00/", 9600, 'N', 2}, 1, 1000},
         "unit 1 on /dev/serial/by-id/usb-x-if00/ (9600 8N2)",
         "unit 1 on /dev/serial/by-id/usb-x-if00/",
         "usb-x-if00"},
        {{SerialLine{"ttyS0", 19200, 'E', 1}, 7, 1000},
         "unit 7 on ttyS0 (19200 8E1)",
         "unit 7 on ttyS0",
         "ttyS0"},
        {{TcpServer{"10.0.0.5", 502}, 247, 1000},
         "unit 247 on tcp:10.0.0.5:502",
         "unit 247 on tcp:10.0.0.5:502",
         "tcp-10.0.0.5-502"},
        {{TcpServer{"::1", 1502}, 1, 1000},
         "unit 1 on tcp:[::1]:1502",
         "unit 1 on tcp:[::1]:1502",
         "tcp-::1-1502"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeLink(c.link), c.described);
        EXPECT_EQ(unitOnLink(c.link), c.unitOn);
        EXPECT_EQ(recordLinkName(c.link), c.recordName) << c.described;
    }
}

}  // namespace
}  // namespace mixer::device
