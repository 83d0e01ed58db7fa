// Names from outside holding terminal controls (a file, a folder, a serial port, a TCP host):
// every line that names them, on stdout and stderr, shows them escaped, once, and sends the
// terminal no control byte.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings_file.hpp"
#include "store/atomic_file.hpp"
#include "support/device_steps.hpp"
#include "support/state_home.hpp"

namespace mixer::test {
namespace {

constexpr Timeout Wait{15000};
// A title change ended by BEL: what a terminal would act on if the name came through raw.
const std::string Title = "\x1b]0;T\x07";
const std::string TitleShown = "\\x1B]0;T\\x07";

bool holdsControl(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
    }
    return false;
}

std::string caseFolder(const std::string& name) {
    const std::string folder = testStateHome() + "/" + name;
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

TEST(PrintableNames, ANameHoldingControlsIsShownEscapedOnce) {
    Simulator sim(MIXER_SIM_BINARY, {"--tcp", "127.0.0.1:0", "--units", "1,2"}, SimulatorStart);
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::string files = caseFolder("files" + Title);
    const std::string filesShown = testStateHome() + "/files" + TitleShown;
    Settings other = factoryDefaults();
    other.measureTime = 40;
    const std::string file = files + "/other.settings";
    ASSERT_TRUE(store::writeFileAtomically(
                    file, writeSettingsFile(other, {"0.0.0", "test values", {}}).value())
                    .empty());
    const std::string bad = files + "/bad.settings";
    ASSERT_TRUE(store::writeFileAtomically(bad, "Measure time, s: 5,5\n").empty());
    const std::string device = sim.device();
    const struct {
        const char* name;
        std::vector<std::string> argv;
        int status;
        std::string shown;  // a line of stdout or stderr, whole
    } cases[] = {
        {"a file that cannot be read",
         {MIXER_BINARY, "--diff", "nodir" + Title + "/x"},
         2,
         "mixer-settings: cannot read nodir" + TitleShown + "/x: No such file or directory"},
        {"a file's problems",
         {MIXER_BINARY, "--diff", bad},
         2,
         "mixer-settings: " + filesShown + "/bad.settings:1: "},
        {"the backup's folder",
         {MIXER_BINARY, "--device", device, "--backup-dir", files, "--write", file},
         0,
         "The values it held before are in " + filesShown + "/"},
        {"the folder of many units' files",
         {MIXER_BINARY, "--device", device, "--unit", "1-2", "--save", files},
         0,
         "2 units: 2 saved in " + filesShown},
        // A name with a control byte is no host name: the resolver refuses it unasked.
        {"a TCP host",
         {MIXER_BINARY, "--device", "tcp:ho\x1bst\x07", "--save", "-"},
         1,
         "mixer-settings: cannot find tcp:ho\\x1Bst\\x07:502: "},
        {"a serial port",
         {MIXER_BINARY, "--device", "/dev/no" + Title, "--save", "-"},
         1,
         "mixer-settings: /dev/no" + TitleShown + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DetachedRun run = runDetached(c.argv, Wait, withStateHome(defaultEnvironment()));
        EXPECT_EQ(run.status, ExitStatus::exited(c.status)) << run.err;
        EXPECT_FALSE(holdsControl(run.out + run.err)) << run.out << run.err;
        bool found = false;
        for (const std::string& line : linesOf(run.out + run.err))
            found = found || line.rfind(c.shown, 0) == 0;
        EXPECT_TRUE(found) << "no line starts with " << c.shown << "\n" << run.out << run.err;
    }
}

}  // namespace
}  // namespace mixer::test
