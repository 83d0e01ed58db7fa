// Whole-program figures: runs the real program in an 80x25 pseudo-terminal under an emulated
// terminal and reports, over several runs, the bytes of each step of a short session, start-up
// time and peak memory above a program that only says it is ready, linked and hardened as the
// package is (with the shell and a waiting C++ program beside it, all started in the same runs),
// Escape in the fault dialog (on a terminal with the progressive keyboard protocol and on one
// without), frames on a terminal with synchronized output, what the program does while idle, and
// long pastes.
// Usage: mixer_program_figures [runs [program [comparison]]]   (10 runs of the program built here
// by default; a comparison program, another build of it, has its start and memory measured in
// the same runs, interleaved with the others)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"

namespace mixer::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::PtySession;
using test::ScreenPicture;
using test::Timeout;

// Far beyond what any step takes; reaching it means the measurement failed.
constexpr Timeout Wait{10000};
// A step's bytes are counted once the program has written nothing more for this long.
constexpr Timeout Quiet{40};
constexpr auto IdleSpan = std::chrono::seconds(3);
constexpr int PasteRuns = 3;
constexpr std::size_t PastePiece = 4096;

const std::vector<std::string> ShellCommand = {"/bin/sh", "-c", "echo ready; exec cat"};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Samples {
public:
    void add(double value) { values_.push_back(value); }
    bool empty() const { return values_.empty(); }
    double median() const {
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double min() const { return *std::min_element(values_.begin(), values_.end()); }
    double max() const { return *std::max_element(values_.begin(), values_.end()); }

private:
    std::vector<double> values_;
};

// Reads the program's output until `done` holds for the screen, then until it has been quiet.
bool settle(PtySession& session, const std::function<bool(const ScreenPicture&)>& done) {
    if (!session.waitFor(done, Wait)) return false;
    session.waitFor([](const ScreenPicture&) { return false; }, Quiet);
    return true;
}

bool cursorAt(const ScreenPicture& picture, int x, int y) {
    return picture.cursor && *picture.cursor == tui::Point{x, y};
}

// The characters of `count` cells from (x, y), as ASCII.
std::string cellsAt(const ScreenPicture& picture, int x, int y, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += static_cast<char>(picture.charAt(x + i, y) & 0x7F);
    return out;
}

// The running child of this process started from `path`: sessions run one at a time.
std::optional<pid_t> runningChild(const std::string& path) {
    char wanted[4096];
    const ssize_t length = ::readlink(path.c_str(), wanted, sizeof wanted - 1);
    const std::string target =
        length > 0 ? std::string(wanted, static_cast<std::size_t>(length)) : std::string();
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) return std::nullopt;
    while (dirent* entry = ::readdir(proc.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the command's closing parenthesis: state, then the parent's pid.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent != ::getpid() || state == 'Z') continue;
        char exe[4096];
        const ssize_t n = ::readlink(("/proc/" + name + "/exe").c_str(), exe, sizeof exe - 1);
        const std::string image = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : "";
        char resolved[4096];
        if (::realpath(path.c_str(), resolved) && image == resolved) return std::stoi(name);
        if (!target.empty() && image == target) return std::stoi(name);
    }
    return std::nullopt;
}

// What /proc says a process has used so far.
struct Usage {
    long cpuTicks = 0;         // user and system time, in clock ticks
    long switches = 0;         // voluntary and involuntary context switches: wakeups
    long readsAndWrites = 0;   // read- and write-type system calls
    long peakResidentKiB = 0;  // VmHWM
};

long statusField(const std::string& status, const std::string& name) {
    const std::size_t at = status.find(name + ":");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + name.size() + 1);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Usage usageOf(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    Usage usage;
    const std::string stat = readFile(dir + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    // utime and stime are fields 14 and 15 of stat, 12 and 13 after the command.
    if (f.size() > 12) usage.cpuTicks = std::atol(f[11].c_str()) + std::atol(f[12].c_str());
    const std::string status = readFile(dir + "/status");
    usage.switches = statusField(status, "voluntary_ctxt_switches") +
                     statusField(status, "nonvoluntary_ctxt_switches");
    usage.peakResidentKiB = statusField(status, "VmHWM");
    const std::string io = readFile(dir + "/io");
    usage.readsAndWrites = statusField(io, "syscr") + statusField(io, "syscw");
    return usage;
}

struct Figures {
    Samples firstFrame, tabToField, fieldToField, typed, resize, leave;
    Samples spawn, shellSpawn, readySpawn, waitingSpawn, escape, escapeEnhanced;
    Samples peak, readyPeak, waitingPeak;
    Samples comparisonSpawn, comparisonPeak;
    Samples tabSynchronized, resizeSynchronized;
    Samples paste10k, paste100k;
    std::optional<Usage> idle;
};

class Measurement {
public:
    Measurement(ScreenPicture form, std::string program, std::string comparison)
        : form_(std::move(form)),
          program_(std::move(program)),
          comparison_(std::move(comparison)) {}

    bool run(int runs) {
        for (int i = 0; i < runs; ++i) {
            if (!readyStart(ShellCommand, "the shell", figures_.shellSpawn, nullptr) ||
                !readyStart({MIXER_READY_BINARY}, "the ready program", figures_.readySpawn,
                            &figures_.readyPeak) ||
                !session() || !comparisonStart() || !dialogEscape(false, figures_.escape) ||
                !dialogEscape(true, figures_.escapeEnhanced) || !synchronizedSession() ||
                !readyStart({MIXER_IDLE_BINARY}, "the waiting C++ program", figures_.waitingSpawn,
                            &figures_.waitingPeak))
                return false;
        }
        for (int i = 0; i < PasteRuns; ++i) {
            if (!paste(10'000, figures_.paste10k) || !paste(100'000, figures_.paste100k))
                return false;
        }
        return idle();
    }

    const Figures& figures() const { return figures_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what) {
        error_ = what;
        return false;
    }

    // A baseline that writes "ready" at the top of the screen and then waits for input: its
    // start timed as the program's is, from the session's fork; its peak memory, when asked for,
    // read while it waits. The end of input ends each of them.
    bool readyStart(const std::vector<std::string>& command, const std::string& what,
                    Samples& spawn, Samples* peak) {
        PtySession baseline(command);
        if (!baseline.started()) return fail(baseline.error());
        if (!baseline.waitFor(
                [](const ScreenPicture& p) { return p.line(0).rfind("ready", 0) == 0; }, Wait)) {
            return fail(what + " did not say ready");
        }
        spawn.add(millisecondsSince(baseline.startedAt()));
        if (peak) {
            const std::optional<pid_t> pid = runningChild(command.front());
            if (!pid) return fail("cannot find the process of " + what);
            peak->add(static_cast<double>(usageOf(*pid).peakResidentKiB));
        }
        baseline.send("\x04");
        baseline.waitExit(Wait);
        return true;
    }

    // From the session's fork (just before it is made) to the complete form, then until the
    // program has been quiet.
    bool timedStart(PtySession& program, Samples& spawn) {
        if (!program.started()) return fail(program.error());
        if (!program.waitFor([&](const ScreenPicture& p) { return test::looksSame(form_, p); },
                             Wait)) {
            return fail("the form did not appear");
        }
        spawn.add(millisecondsSince(program.startedAt()));
        settle(program, [](const ScreenPicture&) { return true; });
        return true;
    }

    // One session: the first frame, two Tabs, a typed character, a resize, and q to leave.
    bool session() {
        PtySession program({program_});
        if (!timedStart(program, figures_.spawn)) return false;
        figures_.firstFrame.add(static_cast<double>(program.bytesWritten()));

        auto step = [&](const std::string& keys, Samples& bytes, const char* what,
                        const std::function<bool(const ScreenPicture&)>& done) {
            const std::size_t before = program.bytesWritten();
            if (!program.send(keys) || !settle(program, done)) return fail(what);
            bytes.add(static_cast<double>(program.bytesWritten() - before));
            return true;
        };
        if (!step("\t", figures_.tabToField, "Tab did not reach the measure time field",
                  [](const ScreenPicture& p) { return cursorAt(p, 34, 4); }) ||
            !step("\t", figures_.fieldToField, "Tab did not reach the load timeout field",
                  [](const ScreenPicture& p) { return cursorAt(p, 34, 6); }) ||
            !step("1", figures_.typed, "the typed character did not show",
                  [](const ScreenPicture& p) {
                      return cursorAt(p, 35, 6) && p.line(6).find("4.51") != std::string::npos;
                  })) {
            return false;
        }

        // Garbage on the emulated screen shows that the repaint after the resize is complete.
        const ScreenPicture edited = program.picture();
        const ScreenPicture grown = test::withSize(edited, 100, 30);
        const std::size_t beforeResize = program.bytesWritten();
        program.feedTerminal("\x1b#8");
        program.resize(100, 30);
        if (!settle(program, [&](const ScreenPicture& p) { return test::looksSame(grown, p); })) {
            return fail("the form was not repainted after the resize");
        }
        figures_.resize.add(static_cast<double>(program.bytesWritten() - beforeResize));

        const std::optional<pid_t> pid = runningChild(program_);
        if (!pid) return fail("cannot find the program's process");
        figures_.peak.add(static_cast<double>(usageOf(*pid).peakResidentKiB));

        const std::size_t beforeLeaving = program.bytesWritten();
        if (!program.send("q")) return fail("cannot type q");
        const std::optional<test::ExitStatus> status = program.waitExit(Wait);
        if (status != test::ExitStatus::exited(0)) return fail("q did not end the program");
        figures_.leave.add(static_cast<double>(program.bytesWritten() - beforeLeaving));
        return true;
    }

    // The comparison program's start and memory at the form, measured as the program's are.
    bool comparisonStart() {
        if (comparison_.empty()) return true;
        PtySession other({comparison_});
        if (!timedStart(other, figures_.comparisonSpawn)) return false;
        const std::optional<pid_t> pid = runningChild(comparison_);
        if (!pid) return fail("cannot find the comparison program's process");
        figures_.comparisonPeak.add(static_cast<double>(usageOf(*pid).peakResidentKiB));
        other.send("q");
        other.waitExit(Wait);
        return true;
    }

    // With the keyboard protocol, Escape arrives as CSI 27 u once the program has pushed the
    // flag; without it, as a lone ESC that the program must wait out.
    bool dialogEscape(bool enhanced, Samples& samples) {
        test::PtyOptions options;
        options.model.keyboardProtocol = enhanced;
        PtySession program({MIXER_FAULT_BINARY}, options);
        if (!program.started()) return fail(program.error());
        if (!settle(program, [&](const ScreenPicture& p) {
                return p.contains("Fault: x") && p.contains("Close") &&
                       program.terminal().keyboardPushes() == (enhanced ? 1 : 0);
            })) {
            return fail("the fault dialog did not appear");
        }
        const auto start = Clock::now();
        if (!program.send(enhanced ? "\x1b[27u" : "\x1b")) return fail("cannot type Escape");
        const std::optional<test::ExitStatus> status = program.waitExit(Wait);
        const double elapsed = millisecondsSince(start);
        if (status != test::ExitStatus::exited(1)) return fail("Escape did not end the dialog");
        samples.add(elapsed);
        return true;
    }

    // On a terminal with synchronized output: a Tab and a repaint after a resize, each one
    // update (the first frame goes out before the answer, so as it does elsewhere).
    bool synchronizedSession() {
        test::PtyOptions options;
        options.model.synchronizedOutput = true;
        PtySession program({program_}, options);
        if (!program.started()) return fail(program.error());
        if (!settle(program, [&](const ScreenPicture& p) { return test::looksSame(form_, p); })) {
            return fail("the form did not appear");
        }
        std::size_t before = program.bytesWritten();
        if (!program.send("\t") ||
            !settle(program, [](const ScreenPicture& p) { return cursorAt(p, 34, 4); })) {
            return fail("Tab did not reach the measure time field");
        }
        const double tab = static_cast<double>(program.bytesWritten() - before);
        const ScreenPicture grown = test::withSize(program.picture(), 100, 30);
        before = program.bytesWritten();
        program.resize(100, 30);
        if (!settle(program, [&](const ScreenPicture& p) { return test::looksSame(grown, p); })) {
            return fail("the form was not repainted after the resize");
        }
        // A program of before these updates, measured for comparison, leaves the rows empty.
        if (program.terminal().synchronizedBegins() == 2) {
            figures_.tabSynchronized.add(tab);
            figures_.resizeSynchronized.add(static_cast<double>(program.bytesWritten() - before));
        }
        program.send("\x03");
        program.waitExit(Wait);
        return true;
    }

    // Digits pasted at the end of the measure time field, until the screen shows their end.
    bool paste(int length, Samples& seconds) {
        PtySession program({program_});
        if (!program.started()) return fail(program.error());
        if (!settle(program, [&](const ScreenPicture& p) { return test::looksSame(form_, p); }) ||
            !program.send("\t") ||
            !settle(program, [](const ScreenPicture& p) { return cursorAt(p, 34, 4); })) {
            return fail("the measure time field did not take the focus");
        }
        // Digits 0 to 4 and an end of 9s that shows only once the whole text is in: the field's
        // five cells before the insertion point show the last five characters.
        const std::string tail = "99999";
        std::string digits;
        for (int i = 0; i < length - 5; ++i) digits += static_cast<char>('0' + (i * 7 + 3) % 5);
        digits += tail;
        const auto start = Clock::now();
        // In pieces, so that a slow program (a sanitizer build, say) gets each its own wait.
        for (std::size_t at = 0; at < digits.size(); at += PastePiece) {
            if (!program.send(std::string_view(digits).substr(at, PastePiece))) {
                return fail("the program did not take the paste");
            }
        }
        auto shown = [&](const ScreenPicture& p) {
            return cursorAt(p, 36, 4) && cellsAt(p, 31, 4, 5) == tail;
        };
        if (!program.waitFor(shown, Timeout{60000})) {
            return fail("a paste of " + std::to_string(length) + " characters did not show");
        }
        seconds.add(millisecondsSince(start) / 1000);
        program.send("\x03");
        program.waitExit(Wait);
        return true;
    }

    bool idle() {
        PtySession program({program_});
        if (!program.started()) return fail(program.error());
        if (!settle(program, [&](const ScreenPicture& p) { return test::looksSame(form_, p); })) {
            return fail("the form did not appear");
        }
        const std::optional<pid_t> pid = runningChild(program_);
        if (!pid) return fail("cannot find the program's process");
        const Usage before = usageOf(*pid);
        std::this_thread::sleep_for(IdleSpan);
        const Usage after = usageOf(*pid);
        figures_.idle = Usage{after.cpuTicks - before.cpuTicks, after.switches - before.switches,
                              after.readsAndWrites - before.readsAndWrites, 0};
        program.send("\x03");
        program.waitExit(Wait);
        return true;
    }

    ScreenPicture form_;
    std::string program_;
    std::string comparison_;
    Figures figures_;
    std::string error_;
};

std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void row(const std::string& name, const Samples& samples, int decimals, const std::string& goal,
         std::optional<bool> met) {
    if (samples.empty()) {
        std::printf("| %s | – | | %s | |\n", name.c_str(), goal.c_str());
        return;
    }
    std::printf("| %s | %s | %s to %s | %s | %s |\n", name.c_str(),
                number(samples.median(), decimals).c_str(), number(samples.min(), decimals).c_str(),
                number(samples.max(), decimals).c_str(), goal.c_str(),
                met ? (*met ? "yes" : "**no**") : "");
}

// A figure of one value, such as a difference of two samples' medians.
void single(const std::string& name, const std::string& value, const std::string& goal,
            std::optional<bool> met) {
    std::printf("| %s | %s | | %s | %s |\n", name.c_str(), value.c_str(), goal.c_str(),
                met ? (*met ? "yes" : "**no**") : "");
}

std::string difference(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.*f", decimals, value);
    return text;
}

void report(const Figures& f, int runs) {
    std::printf(
        "Medians of %d runs (pastes: %d runs), 80x25, TERM=xterm-256color, "
        "COLORTERM=truecolor.\n\n",
        runs, PasteRuns);
    std::printf("| Figure | Median | Range | Goal | Met |\n|---|---:|---:|---:|---|\n");
    auto atMost = [](const Samples& s, double limit) { return !s.empty() && s.median() <= limit; };
    row("first frame, bytes (taking the terminal over included)", f.firstFrame, 0, "4500",
        atMost(f.firstFrame, 4500));
    row("Tab from the first checkbox to the measure time field, bytes", f.tabToField, 0, "35",
        atMost(f.tabToField, 35));
    row("Tab from field to field, bytes", f.fieldToField, 0, "12", atMost(f.fieldToField, 12));
    row("one typed character, bytes", f.typed, 0, "12", atMost(f.typed, 12));
    row("repaint after a resize to 100x30, bytes", f.resize, 0, "4500", atMost(f.resize, 4500));
    row("leaving the program, bytes", f.leave, 0, "40", atMost(f.leave, 40));
    // Start-up and memory are held to the ready program, which loads what the program loads;
    // the shell and the waiting C++ program stand beside it as figures. The fastest start of
    // each tells a program's own cost best: what is slower was held up by something else.
    row("spawn to first complete frame, ms", f.spawn, 2, "", std::nullopt);
    row("the ready program (the package's libraries, hardened), to ready, ms", f.readySpawn, 2, "",
        std::nullopt);
    row("`sh -c 'echo ready; exec cat'` to ready, ms", f.shellSpawn, 2, "", std::nullopt);
    row("the C++ program that only waits, to ready, ms", f.waitingSpawn, 2, "", std::nullopt);
    const double fastest = f.spawn.min() - f.readySpawn.min();
    single("fastest start above the fastest ready program, ms", difference(fastest, 2), "0.3",
           fastest <= 0.3);
    single("the same, difference of medians, ms",
           difference(f.spawn.median() - f.readySpawn.median(), 2), "", std::nullopt);
    single("fastest start above the fastest shell, ms",
           difference(f.spawn.min() - f.shellSpawn.min(), 2), "", std::nullopt);
    single("the ready program: fastest start above the fastest shell, ms",
           difference(f.readySpawn.min() - f.shellSpawn.min(), 2), "", std::nullopt);
    if (!f.comparisonSpawn.empty()) {
        row("the comparison program: spawn to first complete frame, ms", f.comparisonSpawn, 2, "",
            std::nullopt);
        single("the comparison program: fastest start above the fastest ready program, ms",
               difference(f.comparisonSpawn.min() - f.readySpawn.min(), 2), "", std::nullopt);
    }
    row("Escape in a dialog to exit, ms", f.escape, 1, "60", atMost(f.escape, 60));
    row("Escape in a dialog to exit with the keyboard protocol on, ms", f.escapeEnhanced, 1, "5",
        atMost(f.escapeEnhanced, 5));
    row("with synchronized output: Tab to the measure time field, bytes", f.tabSynchronized, 0, "",
        std::nullopt);
    row("with synchronized output: repaint after a resize to 100x30, bytes", f.resizeSynchronized,
        0, "", std::nullopt);
    row("peak resident memory, KiB", f.peak, 0, "", std::nullopt);
    row("peak resident memory of the ready program, KiB", f.readyPeak, 0, "", std::nullopt);
    row("peak resident memory of the C++ program that only waits, KiB", f.waitingPeak, 0, "",
        std::nullopt);
    const double more = f.peak.median() - f.readyPeak.median();
    single("peak resident memory above the ready program, KiB", difference(more, 0), "1024",
           more <= 1024);
    single("peak resident memory above the waiting program, KiB",
           difference(f.peak.median() - f.waitingPeak.median(), 0), "", std::nullopt);
    if (!f.comparisonPeak.empty()) {
        row("the comparison program: peak resident memory, KiB", f.comparisonPeak, 0, "",
            std::nullopt);
    }
    if (f.idle) {
        const Usage& u = *f.idle;
        const bool still = u.cpuTicks == 0 && u.switches == 0 && u.readsAndWrites == 0;
        std::printf(
            "| idle for 3 s: CPU ticks, wakeups (context switches), read and write "
            "calls | %ld, %ld, %ld | | 0, 0, 0 | %s |\n",
            u.cpuTicks, u.switches, u.readsAndWrites, still ? "yes" : "**no**");
    }
    row("paste of 10,000 characters until shown, s", f.paste10k, 3, "0.1", atMost(f.paste10k, 0.1));
    row("paste of 100,000 characters until shown, s", f.paste100k, 3, "3", atMost(f.paste100k, 3));
}

}  // namespace
}  // namespace mixer::bench

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string form = MIXER_FORM_PICTURE;
    mixer::bench::Measurement measurement(
        mixer::test::loadPicture(form + ".txt", form + ".colours"),
        argc > 2 ? argv[2] : MIXER_BINARY, argc > 3 ? argv[3] : "");
    if (!measurement.run(runs)) {
        std::fprintf(stderr, "mixer_program_figures: %s\n", measurement.error().c_str());
        return 1;
    }
    mixer::bench::report(measurement.figures(), runs);
    return 0;
}
