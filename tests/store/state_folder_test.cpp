// The state folder from the environment given, and the names of backups and unsent records.
#include "store/state_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace mixer::store {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

TEST(StateFolder, FollowsXdgStateHomeWhenAbsoluteElseTheHome) {
    const std::string passwordHome = ::getpwuid(::getuid())->pw_dir;
    struct Case {
        StateEnvironment environment;
        std::string folder;
    };
    const Case cases[] = {
        {{"/var/state", "/home/ann"}, "/var/state/mixer-settings"},
        {{"/var/state", std::nullopt}, "/var/state/mixer-settings"},
        {{"state", "/home/ann"}, "/home/ann/.local/state/mixer-settings"},  // not absolute
        {{"", "/home/ann"}, "/home/ann/.local/state/mixer-settings"},
        {{std::nullopt, "/home/ann"}, "/home/ann/.local/state/mixer-settings"},
        {{std::nullopt, std::nullopt}, passwordHome + "/.local/state/mixer-settings"},
        {{std::nullopt, ""}, passwordHome + "/.local/state/mixer-settings"},
    };
    for (const Case& c : cases) {
        const Result<std::string> folder = stateFolder(c.environment);
        ASSERT_TRUE(folder.ok()) << folder.error().message();
        EXPECT_EQ(folder.value(), c.folder);
    }
}

TEST(StateFolder, NamesARecordByTimeLinkAndUnitInCharactersSafeForAnyFileSystem) {
    const std::chrono::sys_seconds at = sys_days{2026y / 12 / 7} + 9h + 3min + 5s;
    struct Case {
        std::string link;
        int unit;
        std::string name;
    };
    const Case cases[] = {
        {tcpLinkName("10.0.0.5", 502), 1, "20261207T090305Z-tcp-10.0.0.5-502-unit1.settings"},
        {tcpLinkName("::1", 1502), 247, "20261207T090305Z-tcp-__1-1502-unit247.settings"},
        {tcpLinkName("mixer 2/hall", 502), 3,
         "20261207T090305Z-tcp-mixer_2_hall-502-unit3.settings"},
        {serialLinkName("/dev/ttyUSB0"), 3, "20261207T090305Z-ttyUSB0-unit3.settings"},
        {serialLinkName("/dev/serial/by-id/usb-Ma\xc3\xaft\xc3\xa9_1-if00"), 3,
         "20261207T090305Z-usb-Ma_t__1-if00-unit3.settings"},
        {serialLinkName("ttyS0"), 1, "20261207T090305Z-ttyS0-unit1.settings"},
    };
    for (const Case& c : cases) EXPECT_EQ(recordFileName(at, c.link, c.unit), c.name);
    EXPECT_EQ(recordFileName(sys_days{1999y / 1 / 31} + 23h + 59min + 59s, "x", 1),
              "19990131T235959Z-x-unit1.settings");
}

}  // namespace
}  // namespace mixer::store
