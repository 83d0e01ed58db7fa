// Device-link figures: the real program against the controller simulator in an 80x25
// pseudo-terminal, over a pseudo-terminal line (Modbus RTU) and over TCP on the loopback: start
// to the first complete frame against the same start without a device, and Apply to the end of
// the process with the write and its read-back; then the work of many units against the wire's
// floor: a scan of a paced 19200-baud line, Apply on it, and --save of 64 servers side by side;
// and Apply and a scan through an RTU gateway, and the scan's two waits on the paced line.
// Medians of several runs, all in one run.
// Usage: mixer_device_figures [runs]   (10 by default)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/scan.hpp"
#include "figures.hpp"
#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"
#include "support/simulator.hpp"

namespace mixer::bench {
namespace {

using test::PtySession;
using test::ScreenPicture;
using test::Simulator;
using test::Timeout;

constexpr Timeout Wait{10000};
constexpr Timeout LongWait{120000};

// A serial line at 19200 baud as the simulator's --line-rate paces it: 11 bits a character
// (start, 8 data, parity or a second stop bit, stop), 3.5 characters of silence before a frame.
constexpr double LineBaud = 19200;
constexpr double CharacterMs = 11 * 1000 / LineBaud;
constexpr double SilenceMs = 3.5 * CharacterMs;

// A frame of `bytes` on that line, with the silence before it.
double frameMs(int bytes) {
    return bytes * CharacterMs + SilenceMs;
}

// Modbus RTU frame sizes: a Read Holding Registers request; its answer for `registers`; a Write
// Multiple Registers request for `registers`; its answer.
constexpr int ReadRequest = 8;
constexpr int readAnswer(int registers) {
    return 5 + 2 * registers;
}
constexpr int writeRequest(int registers) {
    return 9 + 2 * registers;
}
constexpr int WriteAnswer = 8;

constexpr int ApplyX = 53;
constexpr int ButtonsLine = 22;

struct Series {
    std::vector<double> firstFrame;
    std::vector<double> applyToExit;
};

class Measurement {
public:
    Measurement()
        : form_(test::loadPicture(MIXER_FORM_PICTURE ".txt", MIXER_FORM_PICTURE ".colours")) {}

    // One start to the first frame, and with a device an edit, Apply and the time to the exit.
    bool session(const std::vector<std::string>& argv, Series& series, bool apply) {
        const auto start = Clock::now();
        test::PtyOptions options;
        options.environment = benchEnvironment();
        PtySession program(argv, options);
        if (!program.started()) return fail(program.error());
        if (!program.waitFor([&](const ScreenPicture& p) { return test::looksSame(form_, p); },
                             Wait))
            return fail("no form from " + argv.back());
        series.firstFrame.push_back(millisecondsSince(start));
        if (!apply) {
            program.send("q");
            return program.waitExit(Wait).has_value() || fail("the program did not end");
        }
        // Measure time 3.5 -> 3.6: a change, so Apply writes and reads back.
        program.send(
            "\t\x15"
            "3.6");
        if (!program.waitFor(
                [](const ScreenPicture& p) { return p.line(4).find("│3.6 ") != std::string::npos; },
                Wait))
            return fail("the edit did not show");
        const auto applied = Clock::now();
        program.click(ApplyX, ButtonsLine);
        const auto status = program.waitExit(Wait);
        if (!status || *status != test::ExitStatus::exited(0))
            return fail("Apply did not end with status 0: " + program.streamOutput());
        series.applyToExit.push_back(millisecondsSince(applied));
        return true;
    }

    bool fail(const std::string& what) {
        error_ = what;
        return false;
    }
    const std::string& error() const { return error_; }

private:
    ScreenPicture form_;
    std::string error_;
};

void row(const char* name, double value, const char* goal, std::optional<bool> met) {
    std::printf("| %s | %.2f | %s | %s |\n", name, value, goal,
                met ? (*met ? "yes" : "**no**") : "");
}

bool timedRuns(const std::vector<std::string>& argv, int runs, std::vector<double>& into) {
    for (int i = 0; i < runs; ++i) {
        const double took = timedRun(argv, LongWait);
        if (took < 0) return false;
        into.push_back(took);
    }
    return true;
}

void floorRow(const char* name, double value, double floor, double goal) {
    const double ratio = value / floor;
    std::printf("| %s | %.1f | %.1f | %.2f | <= %.2f | %s |\n", name, value, floor, ratio, goal,
                ratio <= goal ? "yes" : "**no**");
}

// A scan of units 1-247 with three present, on a pseudo-terminal paced at 19200 baud, each unit
// given 20 ms; and Apply of a changed form on the same line.
bool lineFigures(int runs, Measurement& measurement) {
    constexpr int TimeoutMs = 20;
    constexpr int Present = 3;
    Simulator line(MIXER_SIM_BINARY, {"--pty", "--line-rate", "19200", "--units", "1,100,247"},
                   Wait);
    if (!line.started()) return measurement.fail(line.error());
    std::vector<double> scans;
    if (!timedRuns({MIXER_BINARY, "--device", line.device(), "--parity", "none", "--scan",
                    "--timeout", std::to_string(TimeoutMs)},
                   std::min(runs, 3), scans))
        return false;
    const double silent = (247 - Present) * (frameMs(ReadRequest) + TimeoutMs);
    const double answered = Present * (frameMs(ReadRequest) + frameMs(readAnswer(2)));

    Series apply;
    for (int i = 0; i < runs; ++i) {
        Simulator unit(MIXER_SIM_BINARY, {"--pty", "--line-rate", "19200"}, Wait);
        if (!unit.started()) return measurement.fail(unit.error());
        if (!measurement.session(
                {MIXER_BINARY, "--device", unit.device(), "--parity", "none", "--no-backup"}, apply,
                true))
            return false;
    }
    // The read before writing, the write and the read-back, 54 registers written of 56 read.
    const double applyFloor = 2 * (frameMs(ReadRequest) + frameMs(readAnswer(56))) +
                              frameMs(writeRequest(54)) + frameMs(WriteAnswer);

    std::printf(
        "| Figure | Median, ms | Floor, ms | Ratio | Goal | Met |\n"
        "|---|---:|---:|---:|---:|---|\n");
    floorRow("scan of units 1-247, 3 present, 19200 baud, --timeout 20", median(scans),
             silent + answered, 1.15);
    floorRow("Apply to exit on the same line (read, write, read-back)", median(apply.applyToExit),
             applyFloor, 1.10);
    return true;
}

// The line itself: Apply and a scan of 1-247 with 3 units present and a 20 ms wait through an RTU
// gateway on the loopback (the simulator's --rtu-tcp), and the same scan on the paced 19200-baud
// line with --timeout 20 and with the scan's own wait (100 ms on a line with no latency timer).
// Apply through the gateway stands beside the same Apply over Modbus TCP, whose exchanges are
// the same three; a scan's floor is the frames and the waits, as in lineFigures().
bool gatewayAndWaitFigures(int runs, Measurement& measurement) {
    constexpr int Present = 3;
    const std::vector<std::string> units{"--units", "1,100,247"};
    const auto scanFloor = [&](double waitMs, bool paced) {
        const double request = paced ? frameMs(ReadRequest) : 0;
        const double answer = paced ? frameMs(readAnswer(2)) : 0;
        return (247 - Present) * (request + waitMs) + Present * (request + answer);
    };

    Series gatewayApply, tcpApply;
    for (int i = 0; i < runs; ++i) {
        Simulator gateway(MIXER_SIM_BINARY, {"--rtu-tcp", "127.0.0.1:0"}, Wait);
        Simulator server(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0"}, Wait);
        if (!gateway.started() || !server.started())
            return measurement.fail(gateway.error() + server.error());
        if (!measurement.session({MIXER_BINARY, "--device", gateway.device(), "--no-backup"},
                                 gatewayApply, true) ||
            !measurement.session({MIXER_BINARY, "--device", server.device(), "--no-backup"},
                                 tcpApply, true))
            return false;
    }

    std::vector<std::string> gatewayArguments{"--rtu-tcp", "127.0.0.1:0"};
    gatewayArguments.insert(gatewayArguments.end(), units.begin(), units.end());
    Simulator gateway(MIXER_SIM_BINARY, gatewayArguments, Wait);
    std::vector<std::string> lineArguments{"--pty", "--line-rate", "19200"};
    lineArguments.insert(lineArguments.end(), units.begin(), units.end());
    Simulator line(MIXER_SIM_BINARY, lineArguments, Wait);
    if (!gateway.started() || !line.started())
        return measurement.fail(gateway.error() + line.error());
    const std::vector<std::string> onLine{MIXER_BINARY, "--device", line.device(),
                                          "--parity",   "none",     "--scan"};
    std::vector<std::string> lineShortWait = onLine;
    lineShortWait.insert(lineShortWait.end(), {"--timeout", "20"});
    std::vector<double> gatewayScans, shortScans, defaultScans;
    const int scanRuns = std::min(runs, 3);
    if (!timedRuns({MIXER_BINARY, "--device", gateway.device(), "--scan", "--timeout", "20"},
                   scanRuns, gatewayScans) ||
        !timedRuns(lineShortWait, scanRuns, shortScans) ||
        !timedRuns(onLine, scanRuns, defaultScans))
        return measurement.fail("a scan failed");

    std::printf(
        "\n| Figure | Median, ms | Floor, ms | Ratio | Goal | Met |\n"
        "|---|---:|---:|---:|---:|---|\n");
    floorRow("Apply to exit through an RTU gateway (floor: the same over Modbus TCP)",
             median(gatewayApply.applyToExit), median(tcpApply.applyToExit), 1.10);
    floorRow("scan of units 1-247, 3 present, through an RTU gateway, --timeout 20",
             median(gatewayScans), scanFloor(20, false), 1.10);
    floorRow("scan of units 1-247, 3 present, 19200 baud, --timeout 20", median(shortScans),
             scanFloor(20, true), 1.10);
    floorRow("scan of units 1-247, 3 present, 19200 baud, the scan's own wait (100 ms)",
             median(defaultScans), scanFloor(device::ScanTimeoutMs, true), 1.10);
    return true;
}

// --save of 64 servers over TCP on the loopback, each answering after 50 ms, with --jobs 8 (the
// default), 1 and 64, against one unit alone.
bool plantFigures(int runs) {
    constexpr int Servers = 64;
    std::vector<std::unique_ptr<Simulator>> servers;
    std::vector<std::string> many{MIXER_BINARY};
    for (int i = 0; i < Servers; ++i) {
        servers.push_back(std::make_unique<Simulator>(
            MIXER_SIM_BINARY, std::vector<std::string>{"--tcp", "127.0.0.1:0", "--delay", "50"},
            Wait));
        if (!servers.back()->started()) {
            std::fprintf(stderr, "mixer_device_figures: %s\n", servers.back()->error().c_str());
            return false;
        }
        many.push_back("--device");
        many.push_back(servers.back()->device());
    }
    const std::string folder = test::testStateHome() + "/plant";
    std::vector<double> one, jobs8, jobs1, jobs64;
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = many;
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };
    if (!timedRuns({MIXER_BINARY, "--device", servers[0]->device(), "--save",
                    test::testStateHome() + "/one.settings"},
                   runs, one) ||
        !timedRuns(with({"--save", folder}), runs, jobs8) ||
        !timedRuns(with({"--save", folder, "--jobs", "64"}), runs, jobs64) ||
        !timedRuns(with({"--save", folder, "--jobs", "1"}), std::min(runs, 3), jobs1))
        return false;
    const double alone = median(one);
    const double bound = 1.5 * std::ceil(Servers / 8.0) * alone;
    std::printf("\n| Figure | Median, ms | Bound, ms | Met |\n|---|---:|---:|---|\n");
    std::printf("| --save of one unit alone (answers after 50 ms) | %.1f | | |\n", alone);
    std::printf("| --save of 64 servers, --jobs 8 (default) | %.1f | %.1f (1.5 x 8 x one) | %s |\n",
                median(jobs8), bound, median(jobs8) <= bound ? "yes" : "**no**");
    // Beside the goal: no bound of their own, the time in units of one alone.
    std::printf("| --save of 64 servers, --jobs 64 | %.1f | (%.1f x one) | |\n", median(jobs64),
                median(jobs64) / alone);
    std::printf("| --save of 64 servers, --jobs 1 | %.1f | (%.1f x one) | |\n", median(jobs1),
                median(jobs1) / alone);
    return true;
}

}  // namespace
}  // namespace mixer::bench

int main(int argc, char** argv) {
    using namespace mixer::bench;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    Measurement measurement;
    Series none, pty, tcp;
    for (int i = 0; i < runs; ++i) {
        // A fresh simulator each run: the write of the run before changed its values.
        Simulator line(MIXER_SIM_BINARY, {"--pty"}, Wait);
        Simulator server(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0"}, Wait);
        if (!line.started() || !server.started()) {
            std::fprintf(stderr, "mixer_device_figures: %s%s\n", line.error().c_str(),
                         server.error().c_str());
            return 1;
        }
        if (!measurement.session({MIXER_BINARY}, none, false) ||
            !measurement.session({MIXER_BINARY, "--device", line.device(), "--parity", "none"}, pty,
                                 true) ||
            !measurement.session({MIXER_BINARY, "--device", server.device()}, tcp, true)) {
            std::fprintf(stderr, "mixer_device_figures: %s\n", measurement.error().c_str());
            return 1;
        }
    }
    const double base = median(none.firstFrame);
    const double ptyAbove = median(pty.firstFrame) - base;
    const double tcpAbove = median(tcp.firstFrame) - base;
    std::printf(
        "Medians of %d runs, each run starting the program without a device, over a\n"
        "pseudo-terminal and over TCP, one after the other.\n\n",
        runs);
    std::printf("| Figure | Median, ms | Goal, ms | Met |\n|---|---:|---:|---|\n");
    row("start to first frame, no device", base, "", std::nullopt);
    row("start to first frame, device on a pseudo-terminal", median(pty.firstFrame), "",
        std::nullopt);
    row("start to first frame, device over TCP", median(tcp.firstFrame), "", std::nullopt);
    row("the same above no device, pseudo-terminal", ptyAbove, "5", ptyAbove <= 5);
    row("the same above no device, TCP", tcpAbove, "5", tcpAbove <= 5);
    const double ptyApply = median(pty.applyToExit);
    const double tcpApply = median(tcp.applyToExit);
    row("Apply to exit with the read-back, pseudo-terminal", ptyApply, "5", ptyApply <= 5);
    row("Apply to exit with the read-back, TCP", tcpApply, "5", tcpApply <= 5);

    std::printf("\n### Many units, against the wire's floor\n\n");
    if (!lineFigures(runs, measurement)) {
        std::fprintf(stderr, "mixer_device_figures: %s\n", measurement.error().c_str());
        return 1;
    }
    if (!plantFigures(runs)) return 1;

    std::printf("\n### The line itself: a gateway, and the scan's two waits\n");
    if (!gatewayAndWaitFigures(runs, measurement)) {
        std::fprintf(stderr, "mixer_device_figures: %s\n", measurement.error().c_str());
        return 1;
    }
    return 0;
}
