// Device-link figures: the real program against the controller simulator in an 80x25
// pseudo-terminal, over a pseudo-terminal line (Modbus RTU) and over TCP on the loopback: start
// to the first complete frame against the same start without a device, and Apply to the end of
// the process with the write and its read-back. Medians of several runs, all in one run.
// Usage: mixer_device_figures [runs]   (10 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"
#include "support/simulator.hpp"

namespace mixer::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::PtySession;
using test::ScreenPicture;
using test::Simulator;
using test::Timeout;

constexpr Timeout Wait{10000};
constexpr int ApplyX = 53;
constexpr int ButtonsLine = 22;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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
        PtySession program(argv);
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
    return 0;
}
