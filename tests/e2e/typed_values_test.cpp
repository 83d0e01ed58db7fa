// The program against the controller simulator and on files, where what the technician types is
// at stake: a comma typed is the point the unit gets, a value that would be cut is refused, and
// Quit, q or Ctrl-C on a changed form keeps its record and says where in one line.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/device_steps.hpp"
#include "support/record_checks.hpp"

namespace mixer::test {
namespace {

// Every wait in this file gives up after this long, whether for the form to show, a dialog to
// appear or the program to exit.
constexpr Timeout Wait{15000};

// Port 0 lets the system choose a free port, so each test gets a simulator of its own and writes()
// sees only that test's writes; a failed start is recorded here, and later steps then fail on it.
std::unique_ptr<Simulator> serve() {
    auto sim = std::make_unique<Simulator>(
        MIXER_SIM_BINARY, std::vector<std::string>{"--tcp", "127.0.0.1:0"}, SimulatorStart);
    EXPECT_TRUE(sim->started()) << sim->error();
    return sim;
}

// The file name part of a record for unit 1 of `sim`: "tcp-127.0.0.1-PORT-unit1.settings".
std::string recordName(const Simulator& sim) {
    std::string link = sim.device();
    std::replace(link.begin(), link.end(), ':', '-');
    return link + "-unit1.settings";
}

auto measureTimeShows(const std::string& text) {
    return [text](const ScreenPicture& p) {
        return p.line(4).find("│" + text + std::string(7 - text.size(), ' ') + "│") !=
               std::string::npos;
    };
}

// The result of mkdir is not checked, so a folder left by an earlier test is used again; the mode
// keeps it private to the user.
std::string filesFolder() {
    const std::string folder = testStateHome() + "/typed";
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

// The form of `session`, `keys` typed once it shows, then left by `quit`; the exit status.
std::optional<ExitStatus> leaveForm(PtySession& session, const std::string& keys,
                                    const Answer& quit) {
    // Returns no status if the program did not start, the form never showed, or the keys or the
    // quit answer could not be sent, so the caller's EXPECT_EQ against an exit status fails
    // instead of going on.
    if (!session.started() || !session.waitFor(showsForm, Wait)) return std::nullopt;
    if (!session.send(keys) || !give(session, quit)) return std::nullopt;
    return session.waitExit(Wait);
}

// Quit is a click at QuitX on the buttons line with no keys; q and Ctrl-C are only sent as keys.
const Answer Quits[] = {
    {"Quit", "", QuitX, ButtonsLine},
    {"q", "q"},
    {"Ctrl-C", "\x03"},
};

TEST(TypedValues, ACommaTypedIsThePointTheUnitGets) {
    auto sim = serve();
    PtySession session({MIXER_BINARY, "--device", sim->device()}, separateStreams());
    ASSERT_TRUE(session.started()) << session.error();
    ASSERT_TRUE(session.waitFor(showsForm, Wait));
    // The comma typed must show as a point on the form before Apply is clicked.
    ASSERT_TRUE(session.send(ToMeasureTime + "4,5"));
    ASSERT_TRUE(session.waitFor(measureTimeShows("4.5"), Wait)) << describe(session.picture());
    ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
    EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0)) << session.streamOutput();
    // The unit holds tenths of a second: 4.5 s is 45, which is 0x002D.
    EXPECT_EQ(registerLine(*sim, 5), "0x002D");  // 4.5 s
}

TEST(TypedValues, AValueTheUnitCannotHoldAsTypedIsRefused) {
    const struct {
        const char* typed;
        std::string words;
    } cases[] = {
        {"4.36", "Measure time, s: \"4.36\" has more than one decimal; the unit keeps tenths"},
        {"38\x1b[De",  // 3e8, the e put in last
         "Measure time, s: \"3e8\" is beyond the controller's range, -214748364.8 to "
         "214748364.7"},
    };
    // A fresh simulator for each case, so a write left by one case cannot show in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        auto sim = serve();
        PtySession session({MIXER_BINARY, "--device", sim->device()}, separateStreams());
        ASSERT_TRUE(session.started()) << session.error();
        ASSERT_TRUE(session.waitFor(showsForm, Wait));
        ASSERT_TRUE(session.send(ToMeasureTime + c.typed));
        ASSERT_TRUE(session.click(ApplyX, ButtonsLine));
        // The refusal must come before anything is sent, and there must still be no write after
        // the dialog is closed with Enter and the form with Ctrl-C.
        EXPECT_TRUE(session.waitFor(shows("Nothing was written: " + c.words), Wait))
            << describe(session.picture());
        EXPECT_EQ(writes(*sim), std::vector<std::string>{});
        ASSERT_TRUE(session.send("\r"));
        ASSERT_TRUE(session.waitFor(showsForm, Wait));
        ASSERT_TRUE(session.send("\x03"));
        EXPECT_EQ(session.waitExit(Wait), ExitStatus::exited(0));
        EXPECT_EQ(writes(*sim), std::vector<std::string>{});
    }
}

// "YYYYMMDDTHHMMSSZ-" and `end`, "-2", "-3"... before the extension when the name was taken.
bool isRecordName(std::string name, const std::string& end) {
    // A counter such as "-2" before the extension is removed first, so
    // "20260101T000000Z-edit-quit-2.settings" is checked as "20260101T000000Z-edit-quit.settings".
    // The dash must be followed by at least one digit, and by nothing but digits up to the
    // extension.
    const std::string shape = "########T######Z-";
    const std::size_t extension = name.rfind('.');
    const std::size_t dash = name.rfind('-', extension);
    if (extension != std::string::npos && dash != std::string::npos && dash + 1 < extension &&
        name.find_first_not_of("0123456789", dash + 1) == extension)
        name.erase(dash, extension - dash);
    // The name must be the stamp followed by `end` and nothing else; `end` carries the extension.
    if (name.size() != shape.size() + end.size() || name.compare(shape.size(), end.size(), end))
        return false;
    // Each '#' in the shape must be a digit, and every other character must match exactly.
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (shape[i] == '#' ? !digit : name[i] != shape[i]) return false;
    }
    return true;
}

// The one line Quit leaves, `start` and the record it names: a file in the unsent folder that
// this run added, named "YYYYMMDDTHHMMSSZ-" and `nameEnd` (a pattern), and holding
// `measureTime`. Its text, or empty.
std::string expectKeptInOneLine(const std::string& output, const std::string& start,
                                const std::set<std::string>& before, const std::string& nameEnd,
                                const std::string& measureTime) {
    const std::string kept = namedIn(output, start, ".");
    // The whole output must be that single line, and exactly one record must have been added that
    // was not there before the run.
    EXPECT_EQ(output, start + kept + ".\n");
    EXPECT_EQ(keptRecords().size(), before.size() + 1);
    EXPECT_FALSE(before.count(kept)) << kept;
    // An empty return makes the caller's checks on the text fail rather than read a file outside
    // the unsent folder.
    if (kept.rfind(unsentFolder(), 0) != 0) {
        ADD_FAILURE() << "no record in the unsent folder named: " << output;
        return "";
    }
    const std::string name = kept.substr(unsentFolder().size());
    EXPECT_TRUE(isRecordName(name, nameEnd)) << name;
    Result<std::string> text = store::readFile(kept);
    EXPECT_TRUE(text.ok()) << text.error().message();
    if (!text.ok()) return "";
    // The value is kept as typed, "4.25" with its second decimal, not rounded to the tenths the
    // unit keeps.
    EXPECT_NE(text.value().find("\nMeasure time, s: " + measureTime + "\n"), std::string::npos)
        << text.value();
    return text.value();
}

TEST(QuitOnADevice, AChangedFormIsKeptAndNamedInOneLine) {
    // Three ways to quit, each with and without changes, gives six runs, each against its own
    // simulator.
    for (const Answer& quit : Quits) {
        for (const bool changed : {true, false}) {
            SCOPED_TRACE(std::string(quit.name) + (changed ? ", values changed" : ", as read"));
            auto sim = serve();
            const std::set<std::string> before = keptRecords();
            PtySession session({MIXER_BINARY, "--device", sim->device()}, separateStreams());
            // The checkbox marked and a value with more decimals than the unit keeps.
            const std::string keys = changed ? " " + ToMeasureTime + "4.25" : "";
            EXPECT_EQ(leaveForm(session, keys, quit), ExitStatus::exited(0))
                << session.streamOutput();
            EXPECT_EQ(writes(*sim), std::vector<std::string>{});
            // A form left as read writes nothing to stderr and keeps no record.
            if (!changed) {
                EXPECT_EQ(session.streamOutput(), "");
                EXPECT_EQ(keptRecords(), before);
                continue;
            }
            expectKeptInOneLine(session.streamOutput(),
                                "Nothing was written to unit 1 on " + sim->device() +
                                    "; the form held 2 changed fields, kept in ",
                                before, recordName(*sim), "4.25");
        }
    }
}

// With --load the form opens on the file, which differs from the unit: Quit keeps those values.
TEST(QuitOnADevice, AfterLoadTheFilesValuesAreKept) {
    auto sim = serve();
    Settings restore = factoryDefaults();
    // 40 tenths, 4.0 s, differs from the factory value on the unit, so Quit finds one changed
    // field, recorded as "4.0".
    restore.measureTime = 40;
    const std::string path = filesFolder() + "/restore.settings";
    ASSERT_TRUE(
        store::writeFileAtomically(path, writeSettingsFile(restore, {"0.0.0", "test", {}}).value())
            .empty());
    const std::set<std::string> before = keptRecords();
    PtySession session({MIXER_BINARY, "--device", sim->device(), "--load", path},
                       separateStreams());
    EXPECT_EQ(leaveForm(session, "", Quits[0]), ExitStatus::exited(0));
    EXPECT_EQ(writes(*sim), std::vector<std::string>{});
    expectKeptInOneLine(session.streamOutput(),
                        "Nothing was written to unit 1 on " + sim->device() +
                            "; the form held 1 changed field, kept in ",
                        before, recordName(*sim), "4.0");
}

TEST(QuitOnAFile, AChangedFormIsKeptAndTheFileLeftAsItWas) {
    const std::string path = filesFolder() + "/quit.settings";
    const std::string body = writeSettingsFile(factoryDefaults(), {"0.0.0", "test", {}}).value();
    // The first line of the written file is replaced by a fixed header, so the kept record can be
    // checked for that header's read note.
    const std::string original =
        "# mixer-settings 0.1.0: factory defaults, read 2026-01-01T00:00:00Z\n" +
        body.substr(body.find('\n') + 1);
    for (const Answer& quit : Quits) {
        for (const bool changed : {true, false}) {
            SCOPED_TRACE(std::string(quit.name) + (changed ? ", values changed" : ", as read"));
            ASSERT_TRUE(store::writeFileAtomically(path, original).empty());
            const std::set<std::string> before = keptRecords();
            PtySession session({MIXER_BINARY, "--edit", path}, separateStreams());
            // A field emptied: kept as typed, as it reads as no number.
            const std::string keys = changed ? ToMeasureTime + "5,5\t\x15" : "";
            EXPECT_EQ(leaveForm(session, keys, quit), ExitStatus::exited(0))
                << session.streamOutput();
            // Quit must leave the edited file byte for byte as it was, whether or not the form
            // changed.
            EXPECT_EQ(store::readFile(path).value(), original);
            if (!changed) {
                EXPECT_EQ(session.streamOutput(), "");
                EXPECT_EQ(keptRecords(), before);
                continue;
            }
            const std::string text = expectKeptInOneLine(
                session.streamOutput(),
                "Nothing was written to " + path + "; the form held 2 changed fields, kept in ",
                before, "edit-quit.settings", "5.5");
            // The kept record's header carries the program's own version and keeps the read note
            // of the file it came from.
            EXPECT_EQ(text.rfind("# mixer-settings " MIXER_VERSION
                                 ": factory defaults, read 2026-01-01T00:00:00Z, edited with no "
                                 "device, kept ",
                                 0),
                      0u)
                << text;
            // The emptied field is kept empty, not replaced by a default.
            EXPECT_NE(text.find("\nLoad timeout, s: \n"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace mixer::test
