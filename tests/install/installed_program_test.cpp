// The program as a user gets it: the tree the install rules wrote under a scratch DESTDIR, its
// manual page as man shows it, and the installed binary run in a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/pty_session.hpp"
#include "support/screen_picture.hpp"

namespace mixer::test {
namespace {

namespace fs = std::filesystem;

// Generous, so a loaded machine or a sanitizer build does not fail a test; a working program
// gets there in a fraction of this.
constexpr Timeout Wait{15000};

const fs::path Stage = MIXER_STAGE;
// Installed with --prefix /usr, as the Debian package lays it out.
const std::string InstalledBinary = "usr/bin/mixer-settings";
const std::string InstalledManPage = "usr/share/man/man1/mixer-settings.1.gz";
const std::string InstalledSimulator = "usr/bin/mixer-controller-sim";
const std::string InstalledSimulatorPage = "usr/share/man/man1/mixer-controller-sim.1.gz";
const std::string InstalledCopyright = "usr/share/doc/mixer-settings/copyright";
const std::string InstalledChangelog = "usr/share/doc/mixer-settings/changelog.Debian.gz";
// Where bash-completion looks each command up.
const std::string InstalledCompletion = "usr/share/bash-completion/completions/mixer-settings";
const std::string InstalledSimulatorCompletion =
    "usr/share/bash-completion/completions/mixer-controller-sim";

std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_directory()) files.insert(fs::relative(it->path(), root).string());
    }
    return files;
}

// Whatever else an install rule might add (the static libraries, a test binary) would end up in
// the package too.
TEST(InstalledTree, HoldsTheProgramsTheirManualPagesCompletionsAndThePackageDocumentsOnly) {
    ASSERT_TRUE(fs::is_directory(Stage)) << Stage << " is made by the install_into_stage test";
    EXPECT_EQ(filesUnder(Stage),
              (std::set<std::string>{InstalledBinary, InstalledManPage, InstalledSimulator,
                                     InstalledSimulatorPage, InstalledCopyright, InstalledChangelog,
                                     InstalledCompletion, InstalledSimulatorCompletion}));

    for (const std::string& binary : {InstalledBinary, InstalledSimulator}) {
        const fs::perms mode = fs::status(Stage / binary).permissions();
        constexpr fs::perms everyoneRuns =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        EXPECT_EQ(mode & everyoneRuns, everyoneRuns) << binary << " must be executable by anyone";
    }
    // Sourced by the shell, never run: no execute bit, as Debian wants of them.
    for (const std::string& completion : {InstalledCompletion, InstalledSimulatorCompletion}) {
        const fs::perms mode = fs::status(Stage / completion).permissions();
        EXPECT_EQ(mode & fs::perms::owner_exec, fs::perms::none) << completion;
    }
}

TEST(InstalledTree, ManReadsTheCompressedPage) {
    std::vector<std::string> environment = defaultEnvironment();
    environment.push_back("MANWIDTH=80");
    DetachedRun run =
        runDetached({"/bin/sh", "-c", "man -l \"$1\"", "sh", (Stage / InstalledManPage).string()},
                    Wait, environment);
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_EQ(run.status, ExitStatus::exited(0)) << "stderr: " << run.err;
    EXPECT_NE(run.out.find("view and edit the settings"), std::string::npos)
        << "man shows:\n"
        << run.out.substr(0, 400);
}

TEST(InstalledProgram, ShowsTheFormAndEndsWithStatus0OnCtrlC) {
    const std::string data = MIXER_TEST_DATA;
    const ScreenPicture form = loadPicture(data + "/form_80x25.txt", data + "/form_80x25.colours");

    PtySession session({(Stage / InstalledBinary).string()});
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitForPicture(form, Wait));
    ASSERT_TRUE(session.send("\x03"));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
}

}  // namespace
}  // namespace mixer::test
