// The command line of many units: --unit lists, several --device with the serial options for
// each serial one, --scan and its timeout, --jobs, and what is a usage error with them.
#include "app/cli/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/command_line.hpp"

namespace mixer {
namespace {

using device::LinkOptions;
using device::SerialLine;
using device::TcpServer;
using Endpoint = decltype(LinkOptions::endpoint);

// Joins the arguments with a trailing space each, for the message of a failed expectation.
std::string shown(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& a : arguments) text += a + " ";
    return text;
}

// Rows show the defaults of a many-unit run. --scan without --unit covers units 1 to 247, --jobs
// is 8 unless given, and a scan waits 100 ms per link unless --timeout says otherwise, while other
// runs keep 1000 ms. A list such as "9,1-4,7,3" comes back sorted without repeats: {1, 2, 3, 4, 7,
// 9}.
TEST(ManyUnits, UnitListsAndSeveralDevices) {
    // 9600 comes from --baud, and 'N' with two stop bits from --parity none, although the two
    // options sit on either side of the first --device.
    const LinkOptions usb0{SerialLine{"/dev/ttyUSB0", 9600, 'N', 2}, 1, 1000};
    const LinkOptions usb1{SerialLine{"/dev/ttyUSB1", 9600, 'N', 2}, 1, 1000};
    const LinkOptions plc{TcpServer{"10.0.0.5", 502}, 1, 1000};
    // The units a --scan covers when no --unit narrows it.
    std::vector<int> all(247);
    for (int i = 0; i < 247; ++i) all[i] = i + 1;
    const struct {
        std::vector<std::string> arguments;
        bool scan;
        std::vector<LinkOptions> links;
        std::vector<int> units;
        int jobs;
        int timeoutMs;
    } cases[] = {
        {{"--device", "tcp:10.0.0.5", "--scan"}, true, {plc}, all, 8, 100},
        {{"--device", "tcp:10.0.0.5", "--scan", "--timeout", "20", "--unit", "7-9"},
         true,
         {plc},
         {7, 8, 9},
         8,
         20},
        {{"--device", "tcp:10.0.0.5", "--save", "plant", "--unit", "9,1-4,7,3", "--jobs", "64"},
         false,
         {plc},
         {1, 2, 3, 4, 7, 9},
         64,
         1000},
        // the serial options hold for every serial --device, whatever their order
        {{"--baud", "9600", "--device", "/dev/ttyUSB0", "--device", "tcp:10.0.0.5", "--parity",
          "none", "--device", "/dev/ttyUSB1", "--diff", "f"},
         false,
         {usb0, plc, usb1},
         {1},
         8,
         1000},
        {{"--device", "tcp:10.0.0.5", "--device", "tcp:10.0.0.5:1502", "--write", "f", "--jobs",
          "1", "--unit", "5"},
         false,
         {plc, LinkOptions{TcpServer{"10.0.0.5", 1502}, 5, 1000}},
         {5},
         1,
         1000},
    };
    for (const auto& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        // ASSERT rather than EXPECT, since after a usage error the links cannot be indexed as the
        // loop below does.
        ASSERT_EQ(line.problem, "") << shown(c.arguments);
        EXPECT_EQ(line.scan, c.scan) << shown(c.arguments);
        EXPECT_EQ(line.units, c.units) << shown(c.arguments);
        EXPECT_EQ(line.jobs, c.jobs) << shown(c.arguments);
        // The sizes must match before the loop indexes both vectors with the same i.
        ASSERT_EQ(line.links.size(), c.links.size()) << shown(c.arguments);
        // Only endpoints are taken from the expected links. Unit and timeout are checked against
        // the row's first unit and its timeoutMs, so the 5 and 1000 written into the last row's
        // second link are not what is compared.
        for (std::size_t i = 0; i < c.links.size(); ++i) {
            EXPECT_EQ(line.links[i].endpoint, c.links[i].endpoint) << shown(c.arguments);
            EXPECT_EQ(line.links[i].timeoutMs, c.timeoutMs) << shown(c.arguments);
            // Every link carries the first unit of the sorted list, e.g. 1 for "9,1-4,7,3" and 7
            // for "7-9".
            EXPECT_EQ(line.links[i].unit, c.units.front()) << shown(c.arguments);
        }
        // Code for a single unit reads line.link, so it must equal the first of the links.
        EXPECT_EQ(line.link, line.links.front()) << "the first link stands for a single unit";
        // True for every row: a scan, a list of several units, or more than one device each makes
        // a run of many units.
        EXPECT_TRUE(line.manyUnits()) << shown(c.arguments);
    }
}

// A gateway, a TCP server and a serial port in one run: the serial options go to the port alone.
TEST(ManyUnits, AGatewayBesideASerialPortLeavesItsOptionsToThePort) {
    // Without a serial --device, --rts would be an error naming the gateway, as the last
    // UsageErrors row shows. Here --rts and --baud go to the serial port, and neither gateway
    // takes them.
    const std::vector<std::string> arguments{
        "--device", "rtu+tcp:gw", "--device", "/dev/ttyUSB0",    "--rts",  "up",
        "--baud",   "9600",       "--device", "rtu+tcp:gw:4001", "--save", "plant"};
    const CommandLine line = parseCommandLine(arguments);
    ASSERT_EQ(line.problem, "") << shown(arguments);
    // Parity and stop bits stay at their defaults, since only --baud and --rts were given.
    SerialLine port{"/dev/ttyUSB0", 9600, 'E', 1};
    port.rts = device::RtsMode::Up;
    ASSERT_EQ(line.links.size(), 3u);
    // Each side is wrapped as Endpoint so the variants are compared. gw and gw:4001 differ in port
    // and so are two lines, unlike gw and gw:502.
    EXPECT_EQ(line.links[0].endpoint, Endpoint(device::RtuTcpGateway{"gw", 502}));
    EXPECT_EQ(line.links[1].endpoint, Endpoint(port));
    EXPECT_EQ(line.links[2].endpoint, Endpoint(device::RtuTcpGateway{"gw", 4001}));
}

// Without --timeout a scan's links carry the wait of a port of unknown latency, and the run
// knows the wait is its to choose once each port is open.
TEST(ManyUnits, TheScanWaitIsLeftOpenUnlessGiven) {
    // `given` tells an explicit `--timeout 100` apart from the scan's own 100 ms default, which
    // the links alone cannot show.
    const struct {
        std::vector<std::string> arguments;
        int timeoutMs;
        bool given;
    } cases[] = {
        {{"--device", "/dev/ttyUSB0", "--scan"}, 100, false},
        {{"--device", "/dev/ttyUSB0", "--scan", "--timeout", "100"}, 100, true},
        {{"--timeout", "35", "--device", "rtu+tcp:gw", "--scan"}, 35, true},
        {{"--device", "/dev/ttyUSB0", "--unit", "1-3", "--save", "plant"}, 1000, false},
    };
    // A --timeout before its --device still applies, as 35 on the gateway in the third row. The
    // last row shows that a many-unit run that is not a scan keeps 1000 ms.
    for (const auto& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        ASSERT_EQ(line.problem, "") << shown(c.arguments);
        EXPECT_EQ(line.links.front().timeoutMs, c.timeoutMs) << shown(c.arguments);
        EXPECT_EQ(line.timeoutGiven, c.given) << shown(c.arguments);
    }
}

// One device with one unit is not a run of many units, even when the unit is written as the range
// 3-3 or given with --save, --write or --jobs. Its one unit sits both in units and in link.
TEST(ManyUnits, OneDeviceAndOneUnitAreASingleUnitAsBefore) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--device", "tcp:h"},
             {"--device", "tcp:h", "--unit", "3"},
             {"--device", "tcp:h", "--unit", "3-3", "--save", "-"},
             {"--device", "tcp:h", "--unit", "3", "--write", "f", "--jobs", "2"},
         }) {
        const CommandLine line = parseCommandLine(arguments);
        EXPECT_EQ(line.problem, "") << shown(arguments);
        EXPECT_FALSE(line.manyUnits()) << shown(arguments);
        EXPECT_EQ(line.units, std::vector<int>{line.link->unit}) << shown(arguments);
        // With no scan, the 1000 ms default holds.
        EXPECT_EQ(line.link->timeoutMs, 1000) << shown(arguments);
    }
}

// Each row must end in Action::Usage with exactly this text. A line counts once whatever its
// spelling: tcp:h:502 repeats tcp:h through the default port, /dev/../dev/null repeats /dev/null,
// and rtu+tcp:gw:502 repeats rtu+tcp:gw. A list of units or several devices needs --scan, --save,
// --diff or --write, and `--save -` takes one unit only.
TEST(ManyUnits, UsageErrors) {
    const struct {
        std::vector<std::string> arguments;
        std::string problem;
    } cases[] = {
        {{"--scan"}, "--scan needs --device"},
        {{"--jobs", "2"}, "--jobs needs --device"},
        {{"--device", "tcp:h", "--scan", "--save", "f"},
         "--scan and --save cannot be used together"},
        {{"--device", "tcp:h", "--diff", "f", "--scan"},
         "--scan and --diff cannot be used together"},
        {{"--device", "tcp:h", "--unit", "1-4,7"},
         "--unit names one unit here; a list is for --scan, --save, --diff and --write"},
        {{"--device", "tcp:h", "--unit", "1,2", "--load", "f"},
         "--unit names one unit here; a list is for --scan, --save, --diff and --write"},
        {{"--device", "/dev/a", "--device", "/dev/b"},
         "--device is given more than once; several are for --scan, --save, --diff and --write"},
        {{"--device", "tcp:h", "--jobs", "3"}, "--jobs is for --scan, --save, --diff and --write"},
        {{"--device", "tcp:h", "--scan", "--jobs", "0"},
         "--jobs '0': expected a number from 1 to 64"},
        {{"--device", "tcp:h", "--scan", "--jobs", "65"},
         "--jobs '65': expected a number from 1 to 64"},
        {{"--device", "tcp:h", "--scan", "--unit", "4-2"},
         "--unit '4-2': the range 4-2 ends below its start"},
        {{"--device", "tcp:h", "--scan", "--unit", "1-300"},
         "--unit '1-300': expected unit numbers from 1 to 247 and ranges, as 1-4,7"},
        {{"--device", "tcp:h", "--scan", "--unit", "1,,2"},
         "--unit '1,,2': expected unit numbers from 1 to 247 and ranges, as 1-4,7"},
        {{"--device", "tcp:h", "--scan", "--unit", "3-"},
         "--unit '3-': expected unit numbers from 1 to 247 and ranges, as 1-4,7"},
        {{"--device", "tcp:h", "--device", "tcp:h:502", "--scan"},
         "--device 'tcp:h:502' names a line given before"},
        {{"--device", "/dev/null", "--device", "/dev/../dev/null", "--save", "d"},
         "--device '/dev/../dev/null' names a line given before"},
        {{"--device", "tcp:h", "--unit", "1,2", "--save", "-"},
         "--save - takes one unit; for several, --save names a folder"},
        {{"--device", "tcp:a", "--device", "tcp:b", "--save", "-"},
         "--save - takes one unit; for several, --save names a folder"},
        {{"--device", "tcp:a", "--device", "tcp:b", "--baud", "9600", "--scan"},
         "--baud is for a serial port, not 'tcp:a'"},
        // the units behind one gateway are one bus, whatever the spelling of its port
        {{"--device", "rtu+tcp:gw", "--device", "rtu+tcp:gw:502", "--scan"},
         "--device 'rtu+tcp:gw:502' names a line given before"},
        {{"--device", "rtu+tcp:gw", "--device", "tcp:h", "--rts", "up", "--scan"},
         "--rts is for a serial port, not 'rtu+tcp:gw': the gateway sets its serial line itself"},
    };
    // When a serial option meets only network lines, the problem names the first device given,
    // 'tcp:a' or 'rtu+tcp:gw', not a later one.
    for (const auto& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.action, CommandLine::Action::Usage) << shown(c.arguments);
        EXPECT_EQ(line.problem, c.problem) << shown(c.arguments);
    }
}

}  // namespace
}  // namespace mixer
