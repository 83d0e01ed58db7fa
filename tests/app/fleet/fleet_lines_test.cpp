// The lines of many units as the fleet opens them: on ports whose adapters have a latency timer,
// what a high timer costs said once on stderr before the link's lines and the scan's wait chosen
// from the latency once the port is open, unless --timeout gave one; behind a gateway that
// answers for every unit, the scan's note on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command_line.hpp"
#include "app/fleet/many_units.hpp"
#include "device/fake_line.hpp"
#include "device/register_map.hpp"
#include "store/temp_folder.hpp"

namespace mixer {
namespace {

using device::PortLatency;

// The waits the program set on the lines, in milliseconds, in the order set.
struct Seen {
    std::vector<long> timeoutsMs;
};

// A line with every unit present, whose port shows `latency` once it is open.
class LatencyLine : public device::test::FakeLine {
public:
    LatencyLine(std::optional<PortLatency> latency, Seen& seen)
        : FakeLine(device::encodeRegisters(factoryDefaults()).value(), 100, {}),
          latency_(std::move(latency)),
          seen_(seen) {}

    void setTimeout(std::chrono::milliseconds timeout) override {
        seen_.timeoutsMs.push_back(static_cast<long>(timeout.count()));
    }
    std::optional<PortLatency> portLatency() const override {
        return isOpen() ? latency_ : std::nullopt;
    }

private:
    std::optional<PortLatency> latency_;
    Seen& seen_;
};

PortLatency timerAt(const std::string& port, int nowMs) {
    PortLatency latency;
    latency.port = port;
    latency.timerMs = 16;
    latency.nowMs = nowMs;
    return latency;
}

std::string contents(std::FILE* file) {
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

struct Ran {
    std::string out, err;
    Seen seen;
};

// The run `arguments` ask for, each line's port showing `latency`.
Ran runWith(const std::vector<std::string>& arguments, const std::optional<PortLatency>& latency) {
    const CommandLine command = parseCommandLine(arguments);
    EXPECT_EQ(command.problem, "");
    Ran ran;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    JobsOptions options;
    options.out = out;
    options.err = err;
    options.takeSignal = [] { return 0; };
    (void)runManyUnits(command, RecordKeeping{}, options, [&](const device::LinkOptions& link) {
        std::optional<PortLatency> shown = latency;
        if (const auto* line = std::get_if<device::SerialLine>(&link.endpoint); line && shown)
            shown->port = line->path.substr(line->path.rfind('/') + 1);
        return std::make_unique<LatencyLine>(shown, ran.seen);
    });
    ran.out = contents(out);
    ran.err = contents(err);
    std::fclose(out);
    std::fclose(err);
    return ran;
}

const std::string SlowNote =
    "mixer-settings: ttyUSB0's latency timer is 16 ms: a scan takes about 5 times longer; see "
    "mixer-settings(1), LATENCY\n";

TEST(LineLatency, TheScanWaitsAsTheLatencyAllowsAndSaysOnceWhatAHighTimerCosts) {
    const std::vector<std::string> scan{"--device", "/dev/ttyUSB0", "--scan", "--unit", "1-3"};
    std::vector<std::string> given = scan;
    given.insert(given.end(), {"--timeout", "300"});
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<PortLatency> latency;
        std::vector<long> waits;
        std::string err;
    } cases[] = {
        {"a 16 ms timer", scan, timerAt("", 16), {100}, SlowNote},
        {"lowered to 1 ms", scan, timerAt("", 1), {20}, ""},
        {"2 ms is low too", scan, timerAt("", 2), {20}, ""},
        {"no timer: a pseudo-terminal", scan, std::nullopt, {100}, ""},
        {"--timeout given stays", given, timerAt("", 16), {}, SlowNote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = runWith(c.arguments, c.latency);
        EXPECT_EQ(ran.seen.timeoutsMs, c.waits);
        EXPECT_EQ(ran.err, c.err);
        EXPECT_EQ(ran.out.rfind("unit 1: mixer controller, map 0x4D58 version 1\n", 0), 0u)
            << ran.out;
    }
}

// Each port says it once, before the lines of its link; no wait is chosen for a job's read.
class LineLatencyFiles : public store::TempFolderTest {};

TEST_F(LineLatencyFiles, EachSlowPortIsNamedOnceBeforeItsLinesAndKeepsItsWait) {
    const Ran ran = runWith({"--device", "/dev/ttyUSB0", "--device", "/dev/ttyUSB1", "--unit",
                             "1-2", "--save", path("plant"), "--jobs", "1"},
                            timerAt("", 16));
    EXPECT_EQ(ran.seen.timeoutsMs, std::vector<long>{});
    std::string second = SlowNote;
    second.replace(second.find("ttyUSB0"), 7, "ttyUSB1");
    EXPECT_EQ(ran.err, SlowNote + second);
    EXPECT_NE(ran.out.find("unit 2 on /dev/ttyUSB1: saved in "), std::string::npos) << ran.out;
}

// The same registers from every unit asked behind a gateway: one controller answering for all.
TEST(GatewayScan, AGatewayThatIgnoresUnitNumbersIsNamed) {
    const Ran ran = runWith({"--device", "rtu+tcp:gw:4001", "--scan", "--unit", "1-3"}, {});
    EXPECT_NE(ran.out.find("\nrtu+tcp:gw:4001: every unit asked answered with the same "
                           "registers: the gateway ignores unit numbers, so one controller may "
                           "be answering for all\n3 of 3 units answered"),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(ran.seen.timeoutsMs, std::vector<long>{100}) << "no latency timer behind a gateway";
}

}  // namespace
}  // namespace mixer
