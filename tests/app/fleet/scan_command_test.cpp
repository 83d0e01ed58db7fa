// The scan's printing over scripted lines: one line a unit that answers, in unit order, a late
// answer credited to its unit though that unit's job had ended, the answers still on their way
// after the last unit, and the closing line that says how long a wait hears them all.
#include "app/fleet/scan_command.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/fake_line.hpp"

namespace mixer {
namespace {

using device::test::Answers;
using device::test::FakeLine;
using device::test::Keeps;
using device::test::Reply;
using device::test::Step;

constexpr int TimeoutMs = 100;

Step lateBy(int ms) {
    return {Reply::Late, Keeps::All, {}, ms};
}

// A line of units present, each request of theirs meeting the next step of its script.
struct Line {
    device::LinkOptions link;
    std::vector<Step> script;
    std::vector<int> present;
};

struct Scanned {
    Ending ending;
    std::vector<std::string> out;
    std::string err;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Scans `units` of every line, with the summary's time cut off ("... answered (4 mixer
// controllers)"): the scripted lines take no time of the clock.
Scanned scan(const std::vector<Line>& lines, const std::vector<int>& units) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    char* outBuffer = nullptr;
    char* errBuffer = nullptr;
    std::size_t outSize = 0, errSize = 0;
    JobsOptions options;
    options.out = open_memstream(&outBuffer, &outSize);
    options.err = open_memstream(&errBuffer, &errSize);
    options.takeSignal = [] { return 0; };
    std::vector<device::LinkOptions> links;
    for (const Line& line : lines) links.push_back(line.link);
    const device::Registers mixer = device::encodeRegisters(factoryDefaults()).value();
    Scanned scanned;
    scanned.ending = runScan(links, units, options, [&](const device::LinkOptions& link) {
        for (const Line& line : lines) {
            if (device::describeEndpoint(line.link) != device::describeEndpoint(link)) continue;
            auto fake = std::make_unique<FakeLine>(device::Registers{}, TimeoutMs, line.script);
            for (const int unit : line.present) fake->present(unit, mixer);
            return std::unique_ptr<device::Transport>(std::move(fake));
        }
        return std::unique_ptr<device::Transport>();
    });
    std::fclose(options.out);
    std::fclose(options.err);
    scanned.out = linesOf(std::string(outBuffer, outSize));
    scanned.err.assign(errBuffer, errSize);
    std::free(outBuffer);
    std::free(errBuffer);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (std::string& line : scanned.out) {
        const std::size_t in = line.find(" in ");
        if (line.rfind("unit ", 0) != 0 && in != std::string::npos) line.erase(in);
    }
    return scanned;
}

device::LinkOptions serialLine(const char* path) {
    return {device::SerialLine{path}, device::DefaultUnit, TimeoutMs};
}

const std::string Mixer = "mixer controller, map 0x4D58 version 1";

std::string late(int ms) {
    return Mixer + " (answered after " + std::to_string(ms) + " ms, later than the 100 ms wait)";
}

TEST(ScanCommand, LateAnswersComeInUnitOrderAndTheLastLineSaysWhatWaitHearsThem) {
    const struct {
        const char* name;
        // For the requests to the units present, in the order they come: a unit whose wait went
        // on another's late answer is asked twice.
        std::vector<Step> script;
        std::vector<int> present;
        std::vector<std::string> out;
    } cases[] = {
        {"none late",
         {},
         {2, 3},
         {"unit 2: " + Mixer, "unit 3: " + Mixer, "2 of 4 units answered (2 mixer controllers)"}},
        {"an answer read before the next request, one taking the next one's wait, one after the "
         "last unit",
         {lateBy(50), lateBy(150), Answers, Answers, lateBy(150)},
         {1, 2, 3, 4},
         {"unit 1: " + late(50), "unit 2: " + late(150), "unit 3: " + Mixer, "unit 4: " + late(150),
          "4 of 4 units answered (4 mixer controllers)",
          "3 answered later than the 100 ms wait: --timeout 250 waits long enough"}},
        {"late answers behind silent units, the line held back until they come",
         {lateBy(150), Answers, lateBy(190)},
         {1, 3, 4},
         {"unit 1: " + late(150), "unit 3: " + Mixer, "unit 4: " + late(190),
          "3 of 4 units answered (3 mixer controllers)",
          "2 answered later than the 100 ms wait: --timeout 300 waits long enough"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Scanned scanned =
            scan({{serialLine("/dev/ttyUSB0"), c.script, c.present}}, {1, 2, 3, 4});
        EXPECT_EQ(scanned.ending.status, ExitOk) << scanned.err;
        EXPECT_EQ(scanned.out, c.out);
        EXPECT_EQ(scanned.err, "");
    }
}

// With several lines each line's units come under its name, lines in the order given.
TEST(ScanCommand, SeveralLinesEachInUnitOrderUnderItsName) {
    const Scanned scanned = scan({{serialLine("/dev/ttyA"), {lateBy(150)}, {1, 3}},
                                  {serialLine("/dev/ttyB"), {Answers, lateBy(120)}, {2, 3}}},
                                 {1, 2, 3});
    EXPECT_EQ(scanned.out,
              (std::vector<std::string>{
                  "unit 1 on /dev/ttyA: " + late(150),
                  "unit 3 on /dev/ttyA: " + Mixer,
                  "unit 2 on /dev/ttyB: " + Mixer,
                  "unit 3 on /dev/ttyB: " + late(120),
                  "4 of 6 units answered (4 mixer controllers)",
                  "2 answered later than the 100 ms wait: --timeout 250 waits long enough",
              }));
}

}  // namespace
}  // namespace mixer
