// The scan's exchange over a scripted line of several units: one request a unit on a flushed
// line, no retry, a late answer credited to its unit and making it ask the unit it cut short
// again, how each answer reads, the wait suggested after late answers, and the faults of the
// link itself.
#include "device/scan.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/fake_line.hpp"

namespace mixer::device::test {
namespace {

// This is the scanner's wait for each answer; the transcripts below show it as "wait 100 ms", and
// late answers are described against it.
constexpr int TimeoutMs = 100;

Registers withHead(std::uint16_t identifier, std::uint16_t version) {
    // Starts from the encoded factory defaults, then puts the identifier in register 0 and the
    // version in register 1; value() assumes the encoding succeeds.
    Registers block = encodeRegisters(factoryDefaults()).value();
    block[0] = identifier;
    block[1] = version;
    return block;
}

LinkOptions serialLine() {
    // The endpoint reappears in the fault wording expected below as "/dev/ttyUSB0 (19200 8E1)".
    return {SerialLine{"/dev/ttyUSB0"}, DefaultUnit, TimeoutMs};
}

LinkOptions tcpServer() {
    return {TcpServer{"127.0.0.1", 1502}, DefaultUnit, TimeoutMs};
}

// Asks units 1 to `last`, then reads for the late answers still to come, and gives one line a
// unit that answered, in unit order, as "3: words", or the fault that ended the scan as
// "fault: words".
struct ScanRun {
    ScanRun(const LinkOptions& options, std::vector<Step> script, std::map<int, Registers> units) {
        auto fake = std::make_unique<FakeLine>(Registers{}, options.timeoutMs, std::move(script));
        for (const auto& [unit, held] : units) fake->present(unit, held);
        // The raw pointer is taken before ownership moves into the Scanner, and it stays valid
        // while scanner holds the fake; the lambda copies that pointer to report signals.
        line = fake.get();
        scanner = std::make_unique<Scanner>(
            options, [line = line] { return line->signalled(); }, std::move(fake));
    }

    std::vector<std::string> upTo(int last) {
        // Keyed by unit, so the lines come out in unit order however late an answer arrives, and a
        // late answer replaces any earlier line for its unit.
        std::map<int, std::string> answered;
        const auto take = [&] {
            for (const UnitAnswer& late : scanner->takeLateAnswers())
                answered[late.unit] = describeScanAnswer(late.answer);
        };
        std::string fault;
        for (int unit = 1; unit <= last; ++unit) {
            // A failed ask is a fault of the link itself and ends the loop; an ask that succeeded
            // but heard nothing adds no line.
            Result<ScanAnswer> answer = scanner->ask(unit);
            if (!answer.ok()) {
                fault = "fault: " + answer.error().message();
                break;
            }
            if (answer.value().answered()) answered[unit] = describeScanAnswer(answer.value());
            // Collects the late answers picked up during this ask, such as unit 1's answer
            // arriving while unit 2 is asked.
            take();
        }
        // finish and the last take run even after a fault, so late answers gathered before it are
        // still listed, and the fault line always comes last.
        scanner->finish();
        take();
        std::vector<std::string> lines;
        for (const auto& [unit, words] : answered)
            lines.push_back(std::to_string(unit) + ": " + words);
        if (!fault.empty()) lines.push_back(fault);
        return lines;
    }

    FakeLine* line;
    std::unique_ptr<Scanner> scanner;
};

TEST(Scan, EachAnswerReadsAsWhatItSaysOfTheUnit) {
    const Registers mixer = withHead(MapIdentifier, MapVersion);
    const struct {
        const char* name;
        std::vector<Step> script;  // for the units present (2 and 4) only
        std::map<int, Registers> units;
        std::vector<std::string> lines;
    } cases[] = {
        {"a mixer controller, another version, another device",
         {},
         {{2, mixer}, {3, withHead(MapIdentifier, 2)}, {4, withHead(0x1234, 7)}},
         {"2: mixer controller, map 0x4D58 version 1",
          "3: mixer controller, map 0x4D58 version 2 (this program knows version 1)",
          "4: answers, but is not a mixer controller (register 0 holds 0x1234)"}},
        {"exceptions: a refusal is an answer, a gateway's 10 and 11 are none",
         {failing(LineFault::Exception, 2), failing(LineFault::Exception, 11)},
         {{2, mixer}, {4, mixer}},
         {"2: answers with exception 2 (illegal data address)"}},
        {"a gateway's path unavailable, and an exception without a name",
         {failing(LineFault::Exception, 10), failing(LineFault::Exception, 19)},
         {{2, mixer}, {4, mixer}},
         {"4: answers with exception 19"}},
        {"damaged answers are answers, not retried",
         {failing(LineFault::BadCrc), failing(LineFault::WrongLength)},
         {{2, mixer}, {4, mixer}},
         {"2: answers, but the answer was damaged (bad CRC)",
          "4: answers, but the answer was damaged (wrong length)"}},
        {"a unit present that misses the request is silent: no retry",
         {Silent, Answers},
         {{2, mixer}, {4, mixer}},
         {"4: mixer controller, map 0x4D58 version 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanRun run(serialLine(), c.script, c.units);
        // Units 1 and 5 are absent in every case and must add no line.
        EXPECT_EQ(run.upTo(5), c.lines);
        // The count is fixed at 12 whatever each unit does, which shows that damaged, refused and
        // silent units are not asked twice.
        EXPECT_EQ(run.line->transcript().size(), 1u + 2u * 5u + 1u)
            << "one flush and one request each, and a wait for late answers at the end";
    }
}

TEST(Scan, ALateAnswerCountsForItsUnitAndTheUnitItCutShortIsAskedAgain) {
    const Registers mixer = withHead(MapIdentifier, MapVersion);
    // At 150 ms this answer is past the 100 ms wait, so it arrives 50 ms into the next unit's
    // request.
    const std::string late150 =
        "mixer controller, map 0x4D58 version 1 (answered after 150 ms, later than the 100 ms "
        "wait)";
    const struct {
        const char* name;
        std::vector<Step> script;
        std::map<int, Registers> units;
        std::vector<std::string> lines;
        std::vector<std::string> transcript;
    } cases[] = {
        {"a late answer read before the next request",
         {{Reply::Late, Keeps::All, {}, 50}},
         {{1, mixer}, {2, mixer}},
         {"1: mixer controller, map 0x4D58 version 1 (answered after 50 ms, later than the 100 ms "
          "wait)",
          "2: mixer controller, map 0x4D58 version 1"},
         {"connect", "flush", "unit 1 read 0-1: no answer", "flush: a late answer kept",
          "unit 2 read 0-1: answered"}},
        {"a late answer during the next request: the unit it cut short once more",
         {{Reply::Late, Keeps::All, {}, 150}},
         {{1, mixer}, {2, mixer}},
         {"1: " + late150, "2: mixer controller, map 0x4D58 version 1"},
         {"connect", "flush", "unit 1 read 0-1: no answer", "flush",
          "unit 2 read 0-1: kept the late answer of unit 1", "flush", "unit 2 read 0-1: answered"}},
        {"a late answer before a silent unit",
         {{Reply::Late, Keeps::All, {}, 150}},
         {{1, mixer}},
         {"1: " + late150},
         {"connect", "flush", "unit 1 read 0-1: no answer", "flush",
          "unit 2 read 0-1: kept the late answer of unit 1", "flush", "unit 2 read 0-1: no answer",
          "wait 150 ms"}},
        {"the last unit's late answer, read after the last request",
         {Answers, {Reply::Late, Keeps::All, {}, 150}},
         {{1, mixer}, {2, mixer}},
         {"1: mixer controller, map 0x4D58 version 1", "2: " + late150},
         {"connect", "flush", "unit 1 read 0-1: answered", "flush", "unit 2 read 0-1: no answer",
          "wait: a late answer kept"}},
        {"a silent last unit: one wait for its late answer, then no more",
         {Silent},
         {{1, mixer}},
         {},
         {"connect", "flush", "unit 1 read 0-1: no answer", "flush", "unit 2 read 0-1: no answer",
          "wait 100 ms"}},
        {"a signal: the unit cut short is not asked again, nothing is waited for",
         {withSignal({Reply::Late, Keeps::All, {}, 150})},
         {{1, mixer}, {2, mixer}},
         {"1: " + late150},
         {"connect", "flush", "unit 1 read 0-1: no answer", "flush",
          "unit 2 read 0-1: kept the late answer of unit 1"}},
    };
    // At 50 ms the answer comes during the next flush and unit 2 is asked once; at 150 ms it lands
    // inside unit 2's request, which is then flushed and asked again; with a signal, both that
    // repeat and the final wait are left out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanRun run(serialLine(), c.script, c.units);
        EXPECT_EQ(run.upTo(2), c.lines);
        // Comparing whole transcripts fixes the order of flushes, requests and waits, not only
        // which units answered.
        EXPECT_EQ(run.line->transcript(), c.transcript);
    }
}

TEST(Scan, TheWaitSuggestedAfterLateAnswersIsHalfAsLongAgainInStepsOf50Ms) {
    const struct {
        int slowestMs;
        int suggestedMs;
    } cases[] = {{150, 250}, {100, 150}, {101, 200}, {134, 250}, {1, 50}, {1000, 1500}};
    for (const auto& c : cases) {
        EXPECT_EQ(suggestedScanTimeoutMs(c.slowestMs), c.suggestedMs) << c.slowestMs;
    }
    // Script steps go to the present units 1 and 3 in order, so unit 1 is 150 ms late and unit 3
    // is 120 ms late; only the slowest is kept.
    ScanRun run(
        serialLine(), {{Reply::Late, Keeps::All, {}, 150}, {Reply::Late, Keeps::All, {}, 120}},
        {{1, withHead(MapIdentifier, MapVersion)}, {3, withHead(MapIdentifier, MapVersion)}});
    run.upTo(3);
    EXPECT_EQ(run.scanner->slowestLateMs(), 150);
}

TEST(Scan, AFaultOfTheLinkItselfEndsTheScanAndTcpFaultsAreAskedAgain) {
    const Registers mixer = withHead(MapIdentifier, MapVersion);
    const struct {
        const char* name;
        LinkOptions options;
        std::vector<Step> script;
        std::vector<std::string> lines;
    } cases[] = {
        {"connection refused",
         tcpServer(),
         {failing(LineFault::Refused)},
         {"fault: tcp:127.0.0.1:1502 refused the connection"}},
        {"the port missing",
         serialLine(),
         {failing(LineFault::System, ENOENT)},
         {"fault: /dev/ttyUSB0 (19200 8E1): No such file or directory"}},
        {"a dropped connection is made again for the same unit",
         tcpServer(),
         {failing(LineFault::Dropped), Answers},
         {"1: mixer controller, map 0x4D58 version 1",
          "2: mixer controller, map 0x4D58 version 1"}},
        {"over TCP another unit id answering is asked again on a new connection",
         tcpServer(),
         {failing(LineFault::OtherUnit), Answers},
         {"1: mixer controller, map 0x4D58 version 1",
          "2: mixer controller, map 0x4D58 version 1"}},
        {"another unit id twice: nothing heard from the unit itself",
         tcpServer(),
         {failing(LineFault::OtherUnit), failing(LineFault::OtherUnit)},
         {"2: mixer controller, map 0x4D58 version 1"}},
        {"over TCP a damaged answer is an answer",
         tcpServer(),
         {failing(LineFault::WrongLength), Answers},
         {"1: answers, but the answer was damaged (wrong length)",
          "2: mixer controller, map 0x4D58 version 1"}},
        {"dropped twice",
         tcpServer(),
         {failing(LineFault::Dropped), failing(LineFault::Dropped)},
         {"fault: tcp:127.0.0.1:1502 dropped the connection"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both units are present in every case, so a missing line means nothing was heard from
        // that unit itself: after two other-unit answers unit 1 has none, and unit 2 then answers
        // normally.
        ScanRun run(c.options, c.script, {{1, mixer}, {2, mixer}});
        // Over TCP a drop or an other-unit answer is asked once more on a new connection, and a
        // second drop ends the scan with a fault; the missing serial port ends it at the first
        // unit.
        EXPECT_EQ(run.upTo(2), c.lines);
    }
}

// Links on worker threads, each with its own libmodbus transport: the faults come worded for
// each link, whatever the others do meanwhile.
TEST(Scan, LinksOnSeveralThreadsAtOnceEachWordTheirOwnFaults) {
    constexpr int Lines = 8;
    std::vector<std::string> seen(Lines);
    // Each thread writes only its own element of seen, and join orders those writes before the
    // checks, so seen needs no lock.
    std::vector<std::thread> threads;
    for (int i = 0; i < Lines; ++i) {
        threads.emplace_back([i, &seen] {
            LinkOptions options = serialLine();
            // The paths differ by their number, so a message carrying another thread's path fails
            // the check.
            options.endpoint = SerialLine{"/nonexistent/line" + std::to_string(i)};
            Scanner scanner(options);
            Result<ScanAnswer> answer = scanner.ask(1);
            seen[i] = answer.ok() ? "answered" : answer.error().message();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < Lines; ++i) {
        const std::string path = "/nonexistent/line" + std::to_string(i);
        // 27 is the length of ": No such file or directory", so only the path and that message are
        // compared, and anything after them is ignored.
        EXPECT_EQ(seen[i].substr(0, path.size() + 27), path + ": No such file or directory");
    }
}

}  // namespace
}  // namespace mixer::device::test
