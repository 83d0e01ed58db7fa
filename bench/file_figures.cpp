// Settings-file figures: the real program against the controller simulator over TCP on the
// loopback, from start to exit. --save FILE beside --save - (the same read, the file on stdout:
// no file on disk), and --write FILE beside --write FILE --no-backup (the same read, write and
// read-back with no backup saved); apart from them, what the flushes to disk of one atomic save
// cost. Medians of several runs, all in one run.
// Usage: mixer_file_figures [runs]   (10 by default)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.hpp"
#include "settings/settings_file.hpp"
#include "store/atomic_file.hpp"
#include "support/pty_session.hpp"
#include "support/simulator.hpp"
#include "support/state_home.hpp"

namespace mixer::bench {
namespace {

using test::Timeout;

constexpr Timeout Wait{10000};

std::string fileWithMeasureTime(std::int64_t tenths) {
    Settings settings = factoryDefaults();
    settings.measureTime = tenths;
    return writeSettingsFile(settings, {"0.0.0", "bench values", {}}).value();
}

void row(const char* what, double with, double without) {
    std::printf("| %s | %.2f ms | %.2f ms | %+.2f ms |\n", what, with, without, with - without);
}

}  // namespace
}  // namespace mixer::bench

int main(int argc, char** argv) {
    using namespace mixer;
    using namespace mixer::bench;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    test::Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0"}, Wait);
    if (!sim.started()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", sim.error().c_str());
        return 1;
    }
    const std::string folder = test::testStateHome() + "/files";
    ::mkdir(folder.c_str(), 0700);
    const std::string saved = folder + "/unit1.settings";
    // Two files of different values, taken in turn, so that every --write writes.
    const std::string files[] = {folder + "/a.settings", folder + "/b.settings"};
    store::writeFileAtomically(files[0], fileWithMeasureTime(40));
    store::writeFileAtomically(files[1], fileWithMeasureTime(50));
    const std::vector<std::string> device{MIXER_BINARY, "--device", sim.device()};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> line = device;
        line.insert(line.end(), extra.begin(), extra.end());
        return line;
    };

    std::vector<double> save, saveToStdout, write, writeNoBackup;
    for (int i = 0; i < runs; ++i) {
        save.push_back(timedRun(with({"--save", saved}), Wait));
        saveToStdout.push_back(timedRun(with({"--save", "-"}), Wait));
        write.push_back(timedRun(with({"--write", files[0]}), Wait));
        writeNoBackup.push_back(timedRun(with({"--write", files[1], "--no-backup"}), Wait));
    }
    for (const auto* series : {&save, &saveToStdout, &write, &writeNoBackup}) {
        if (std::any_of(series->begin(), series->end(), [](double t) { return t < 0; })) return 1;
    }

    // One atomic save of a settings file, with its two flushes and with them left out.
    const std::string text = fileWithMeasureTime(40);
    store::FileCalls noFlush;
    noFlush.fsync = [](int) { return 0; };
    std::vector<double> flushed, unflushed;
    for (int i = 0; i < runs * 10; ++i) {
        auto start = Clock::now();
        store::writeFileAtomically(saved, text);
        flushed.push_back(millisecondsSince(start));
        start = Clock::now();
        store::writeFileAtomically(saved, text, noFlush);
        unflushed.push_back(millisecondsSince(start));
    }

    std::printf("Medians of %d runs, start to exit, over TCP on the loopback (%s):\n\n", runs,
                sim.device().c_str());
    std::printf("| Command | With the file | Baseline | Above |\n|---|---|---|---|\n");
    row("`--save FILE` (baseline `--save -`)", median(save), median(saveToStdout));
    row("`--write FILE` with its backup (baseline `--no-backup`)", median(write),
        median(writeNoBackup));
    std::printf("\nOne atomic save of a settings file (medians of %d, in the state folder):\n\n",
                runs * 10);
    std::printf("| Save | Time |\n|---|---|\n");
    std::printf("| flushed (file and folder, fsync) | %.3f ms |\n", median(flushed));
    std::printf("| the same, fsync left out | %.3f ms |\n", median(unflushed));
    return 0;
}
