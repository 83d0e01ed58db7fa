// The session's exchange rules over a scripted line: retries and the wait-out of a late answer,
// what each write outcome says after a lost answer, the messages of each line fault, the hook
// before the write, and no further request once a signal has arrived.
#include "device/link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/fake_line.hpp"

namespace mixer::device {

// Drives Link through FakeLine, which plays a list of Steps one per request and records each event
// (connect, read, write, wait, flush, close, signal cut-offs) in a transcript. The expected
// transcript shows which requests were retried, waited out or skipped. Session hands the fake to
// the Link while keeping a pointer to it, and gives the Link a probe that reports the fake's
// signal. Tests read at start first, then write, and compare outcome, fault text and transcript
// from the write on. PrintTo indexes its names by WriteOutcome's underlying value, so their order
// must follow the enum's declaration.
void PrintTo(WriteOutcome outcome, std::ostream* out) {
    // One name per enumerator, in declaration order; a value outside these eight would index past
    // the array.
    static const char* const names[] = {"Written",   "WrittenAnswerLost", "WrittenReadBackLost",
                                        "Unchanged", "NotWritten",        "NotVerified",
                                        "Unknown",   "NotReadBack"};
    *out << names[static_cast<int>(outcome)];
}

namespace test {
namespace {

// Shows in the messages and as the serial wait-out, "wait 1000 ms", before a retry.
constexpr int TimeoutMs = 1000;
// A serial link named with its line settings, 19200 8E1 as SerialLine defaults to here.
const std::string Serial = "unit 1 on /dev/ttyUSB0 (19200 8E1)";
const std::string Tcp = "unit 1 on tcp:127.0.0.1:1502";
// The endpoint without a unit, used where a fault concerns the connection rather than the unit.
const std::string TcpEndpoint = "tcp:127.0.0.1:1502";

LinkOptions serialLine() {
    // DefaultUnit is 1 here, as the expected messages show.
    return {SerialLine{"/dev/ttyUSB0"}, DefaultUnit, TimeoutMs};
}

LinkOptions tcpServer() {
    return {TcpServer{"127.0.0.1", 1502}, DefaultUnit, TimeoutMs};
}

Registers startBlock() {
    return encodeRegisters(factoryDefaults()).value();
}

// The record Apply writes: the measure time 4.0 s instead of 3.5.
Settings edited() {
    Settings settings = factoryDefaults();
    settings.measureTime = 40;
    return settings;
}

// A Link on a fake line that the test keeps a hand on.
struct Session {
    // The fake keeps the timeout so it can tell an answer that comes after it. Its signalled() is
    // polled by the Link, so withSignal steps and signalAt reach the session. Link takes ownership
    // of the fake, and `line` stays valid only while `link` lives.
    Session(const LinkOptions& options, std::vector<Step> script) {
        auto fake = std::make_unique<FakeLine>(startBlock(), options.timeoutMs, std::move(script));
        line = fake.get();
        link = std::make_unique<Link>(
            options, [line = line] { return line->signalled(); }, std::move(fake));
    }

    // The transcript from event `from` on.
    std::vector<std::string> since(std::size_t from) const {
        // A start past the end is clamped, giving an empty list.
        const auto& all = line->transcript();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    FakeLine* line;
    std::unique_ptr<Link> link;
};

// On a serial line a failed request is followed by a wait of one timeout and a flush, then one
// retry. Over TCP the connection is closed and a new one takes the retry. LateBy1500 answers 500
// ms into the wait-out, so the flush throws that answer away instead of crediting it to the retry.
// A signal at 1500 ms cuts the wait-out after 500 ms, and no retry follows.
TEST(LinkRead, RetriesOnceAndWaitsOutALateAnswerOnASerialLine) {
    const struct {
        const char* name;
        LinkOptions options;
        std::vector<Step> script;
        int signalAtMs;  // 0: no signal from the clock
        std::string fault;
        std::vector<std::string> transcript;
    } cases[] = {
        {"answered", serialLine(), {Answers}, 0, "", {"connect", "read 0-55: answered"}},
        {"one timeout, then the answer",
         serialLine(),
         {Silent, Answers},
         0,
         "",
         {"connect", "read 0-55: no answer", "wait 1000 ms", "flush", "read 0-55: answered"}},
        {"two timeouts",
         serialLine(),
         {Silent, Silent, Answers},
         0,
         Serial + " did not answer within 1000 ms",
         {"connect", "read 0-55: no answer", "wait 1000 ms", "flush", "read 0-55: no answer"}},
        {"a late answer is waited out and thrown away, not taken for the retry's",
         serialLine(),
         {LateBy1500, Answers},
         0,
         "",
         {"connect", "read 0-55: no answer", "wait 1000 ms", "flush: a late answer thrown away",
          "read 0-55: answered"}},
        {"a damaged answer, then the answer",
         serialLine(),
         {failing(LineFault::BadCrc), Answers},
         0,
         "",
         {"connect", "read 0-55: failed", "wait 1000 ms", "flush", "read 0-55: answered"}},
        {"an exception is not retried",
         serialLine(),
         {failing(LineFault::Exception, 2), Answers},
         0,
         Serial + " refused the request: illegal data address (exception 2)",
         {"connect", "read 0-55: failed"}},
        {"over TCP a fresh connection takes the retry",
         tcpServer(),
         {Silent, Answers},
         0,
         "",
         {"connect", "read 0-55: no answer", "close", "connect", "read 0-55: answered", "close"}},
        {"over TCP two timeouts",
         tcpServer(),
         {Silent, Silent},
         0,
         Tcp + " did not answer within 1000 ms",
         {"connect", "read 0-55: no answer", "close", "connect", "read 0-55: no answer", "close"}},
        {"a signal during the first request: no wait-out, no retry",
         serialLine(),
         {withSignal(Silent), Answers},
         0,
         Serial + " did not answer within 1000 ms",
         {"connect", "read 0-55: no answer"}},
        {"a signal during the wait-out ends it: no retry",
         serialLine(),
         {Silent, Answers},
         1500,
         Serial + " did not answer within 1000 ms",
         {"connect", "read 0-55: no answer", "wait 500 ms"}},
        {"over TCP a signal during the first request: no new connection",
         tcpServer(),
         {withSignal(Silent), Answers},
         0,
         Tcp + " did not answer within 1000 ms",
         {"connect", "read 0-55: no answer", "close"}},
        {"a signal during an answered request leaves the answer",
         serialLine(),
         {withSignal(Answers)},
         0,
         "",
         {"connect", "read 0-55: answered"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(c.options, c.script);
        // Sets a point on the fake's clock at which the signal arrives.
        if (c.signalAtMs != 0) session.line->signalAt(c.signalAtMs);
        Result<Settings> read = session.link->readSettings();
        EXPECT_EQ(read.ok() ? "" : read.error().message(), c.fault);
        if (read.ok()) {
            EXPECT_EQ(read.value(), factoryDefaults());
        }
        // The whole transcript is compared, so an extra retry or wait fails the row.
        EXPECT_EQ(session.line->transcript(), c.transcript);
    }
}

// Each fault is given twice; a fault that may be transient is retried, so the transcript shows two
// failed reads, otherwise one. Gateway exceptions 10 and 11 count as no answer and are retried;
// other exceptions are not. Connection and system faults name the line without a unit. Exceptions
// 9 and 12 have no name in the text, and 0 is "an unknown exception".
TEST(LinkRead, EachLineFaultHasItsMessageAndRetriesOnlyWhatMayBeTransient) {
    const struct {
        LineStatus status;
        std::string message;
        bool retried;
    } cases[] = {
        {{LineFault::NoAnswer}, Serial + " did not answer within 1000 ms", true},
        {{LineFault::Refused}, "/dev/ttyUSB0 (19200 8E1) refused the connection", true},
        {{LineFault::Dropped}, "/dev/ttyUSB0 (19200 8E1) dropped the connection", true},
        {{LineFault::BadCrc}, "the answer from " + Serial + " was damaged (bad CRC)", true},
        {{LineFault::WrongLength},
         "the answer from " + Serial + " was damaged (wrong length)",
         true},
        {{LineFault::BadExceptionCode},
         "the answer from " + Serial + " was damaged (bad exception code)",
         true},
        {{LineFault::TooManyRegisters},
         "the answer from " + Serial + " was damaged (too many registers)",
         true},
        {{LineFault::OtherUnit}, "the answer to " + Serial + " came from another unit", true},
        {{LineFault::Mismatched},
         "the answer from " + Serial + " was damaged (it does not answer the request)",
         true},
        {{LineFault::Exception, 1},
         Serial + " refused the request: illegal function (exception 1)",
         false},
        {{LineFault::Exception, 2},
         Serial + " refused the request: illegal data address (exception 2)",
         false},
        {{LineFault::Exception, 3},
         Serial + " refused the request: illegal data value (exception 3)",
         false},
        {{LineFault::Exception, 4},
         Serial + " refused the request: server device failure (exception 4)",
         false},
        {{LineFault::Exception, 5},
         Serial + " refused the request: acknowledge, still busy with it (exception 5)",
         false},
        {{LineFault::Exception, 6},
         Serial + " refused the request: server device busy (exception 6)",
         false},
        {{LineFault::Exception, 7},
         Serial + " refused the request: negative acknowledge (exception 7)",
         false},
        {{LineFault::Exception, 8},
         Serial + " refused the request: memory parity error (exception 8)",
         false},
        {{LineFault::Exception, 9}, Serial + " refused the request with exception 9", false},
        {{LineFault::Exception, 10},
         Serial + " did not answer (the gateway reports exception 10: it has no path to the "
                  "target unit)",
         true},
        {{LineFault::Exception, 11},
         Serial + " did not answer (the gateway reports exception 11: the target unit did not "
                  "respond)",
         true},
        {{LineFault::Exception, 12}, Serial + " refused the request with exception 12", false},
        {{LineFault::Exception, 0},
         Serial + " refused the request with an unknown exception",
         false},
        {{LineFault::NotSerialPort}, "/dev/ttyUSB0 (19200 8E1) is not a serial port", false},
        {{LineFault::System, EIO}, "/dev/ttyUSB0 (19200 8E1): Input/output error", false},
        {{LineFault::Described, 0, "the transport's own words"},
         "the transport's own words",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // failing() sets the fault and code; the full status is then copied so that Described
        // carries its own text.
        Step failed = failing(c.status.fault, c.status.code);
        failed.status = c.status;
        // A second failing step lets the retry fail the same way.
        Session session(serialLine(), {failed, failed});
        Result<Settings> read = session.link->readSettings();
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message(), c.message);
        const auto& transcript = session.line->transcript();
        EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "read 0-55: failed"),
                  c.retried ? 2 : 1);
    }
}

// Four answers cover the read at start, the check read, the write and the read-back; every one of
// them must be addressed to unit 7.
TEST(LinkRead, EveryRequestGoesToTheUnitOfTheOptions) {
    LinkOptions options = tcpServer();
    options.unit = 7;
    Session session(options, {Answers, Answers, Answers, Answers});
    ASSERT_TRUE(session.link->readSettings().ok());
    EXPECT_TRUE(session.link->writeSettings(edited(), false).verified());
    EXPECT_EQ(session.line->unitsAddressed(), std::set<int>{7});
}

struct WriteCase {
    const char* name;
    LinkOptions options;
    std::vector<Step> script;  // from the read before the write on
    int signalAtMs;            // 0: no signal from the clock
    WriteOutcome outcome;
    std::string fault;
    std::vector<std::string> transcript;  // from the read before the write on
};

// Prepends the answer to the read at start. The signal point is set after that read, so it can
// only cut into the write. afterRead marks where the write's events begin.
void runWriteCases(const std::vector<WriteCase>& cases) {
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script{Answers};
        script.insert(script.end(), c.script.begin(), c.script.end());
        Session session(c.options, script);
        ASSERT_TRUE(session.link->readSettings().ok());
        const std::size_t afterRead = session.line->transcript().size();
        if (c.signalAtMs != 0) session.line->signalAt(c.signalAtMs);
        const WriteResult result = session.link->writeSettings(edited(), false);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.fault.message(), c.fault);
        // In every row a fault is present exactly when the write is not verified.
        EXPECT_EQ(result.fault.empty(), result.verified());
        EXPECT_EQ(session.since(afterRead), c.transcript);
    }
}

// On a serial line the write starts with a flush before its check read; TCP rows start with a
// connect instead.
const std::string Before = "flush";
const std::string PreRead = "read 0-55: answered";

// What the unit holds after a write that failed, or whose read-back failed, is read once more:
// the outcome says what that read showed, never more.
TEST(LinkWrite, TheOutcomeSaysWhatTheLastReadShowed) {
    // After a failed write or read-back the unit is read once more, and that read decides the
    // outcome. If it shows the values written, the result is WrittenAnswerLost or
    // WrittenReadBackLost; the values from before give NotWritten; other values give NotVerified;
    // no answer gives Unknown or NotReadBack. Two gateway exceptions 10 end the write with no read
    // after it. Auto closing (register 2) read as 5 where 1 was written counts as unchanged, while
    // 0 is a change.
    runWriteCases({
        {"written and read back",
         serialLine(),
         {Answers, Answers, Answers},
         0,
         WriteOutcome::Written,
         "",
         {Before, PreRead, "write 2-55: answered", "read 0-55: answered"}},
        {"the write's answer lost once, the retry answered",
         serialLine(),
         {Answers, AnswerLost, Answers, Answers},
         0,
         WriteOutcome::Written,
         "",
         {Before, PreRead, "write 2-55: no answer", "wait 1000 ms", "flush", "write 2-55: answered",
          "read 0-55: answered"}},
        {"the write taken, both answers lost: a read shows it written",
         serialLine(),
         {Answers, AnswerLost, AnswerLost, Answers},
         0,
         WriteOutcome::WrittenAnswerLost,
         "",
         {Before, PreRead, "write 2-55: no answer", "wait 1000 ms", "flush",
          "write 2-55: no answer", "read 0-55: answered"}},
        {"the write never taken: a read shows the values from before",
         serialLine(),
         {Answers, Silent, Silent, Answers},
         0,
         WriteOutcome::NotWritten,
         Serial + " did not answer within 1000 ms",
         {Before, PreRead, "write 2-55: no answer", "wait 1000 ms", "flush",
          "write 2-55: no answer", "read 0-55: answered"}},
        {"the write's answers lost and the read after them too",
         serialLine(),
         {Answers, AnswerLost, AnswerLost, Silent, Answers},
         0,
         WriteOutcome::Unknown,
         Serial + " did not answer within 1000 ms; what the unit holds now could not be read",
         {Before, PreRead, "write 2-55: no answer", "wait 1000 ms", "flush",
          "write 2-55: no answer", "read 0-55: no answer"}},
        {"the write's answers lost, a read shows other values",
         serialLine(),
         {Answers, {Reply::Silence, Keeps::Other}, Silent, Answers},
         0,
         WriteOutcome::NotVerified,
         Serial + " did not answer within 1000 ms; a read after it shows other values than those "
                  "written: Measure time, s holds 4.1, written 4.0",
         {Before, PreRead, "write 2-55: no answer", "wait 1000 ms", "flush",
          "write 2-55: no answer", "read 0-55: answered"}},
        {"an exception to the write: a read shows the values from before",
         serialLine(),
         {Answers, failing(LineFault::Exception, 3), Answers},
         0,
         WriteOutcome::NotWritten,
         Serial + " refused the request: illegal data value (exception 3)",
         {Before, PreRead, "write 2-55: failed", "read 0-55: answered"}},
        {"a read-back that holds the values from before",
         serialLine(),
         {Answers, Ignores, Answers},
         0,
         WriteOutcome::NotWritten,
         Serial + " kept other values than those written: Measure time, s holds 3.5, written 4.0",
         {Before, PreRead, "write 2-55: answered", "read 0-55: answered"}},
        {"a read-back that holds other values",
         serialLine(),
         {Answers, KeepsOther, Answers},
         0,
         WriteOutcome::NotVerified,
         Serial + " kept other values than those written: Measure time, s holds 4.1, written 4.0",
         {Before, PreRead, "write 2-55: answered", "read 0-55: answered"}},
        {"the read-back lost twice, a read after it shows the values written",
         serialLine(),
         {Answers, Answers, Silent, Silent, Answers},
         0,
         WriteOutcome::WrittenReadBackLost,
         "",
         {Before, PreRead, "write 2-55: answered", "read 0-55: no answer", "wait 1000 ms", "flush",
          "read 0-55: no answer", "read 0-55: answered"}},
        {"the read-back lost twice and the read after it too: the write's answer says it was taken",
         serialLine(),
         {Answers, Answers, Silent, Silent, Silent},
         0,
         WriteOutcome::NotReadBack,
         Serial + " did not answer within 1000 ms; what the unit holds now could not be read",
         {Before, PreRead, "write 2-55: answered", "read 0-55: no answer", "wait 1000 ms", "flush",
          "read 0-55: no answer", "read 0-55: no answer"}},
        {"the values changed on the unit meanwhile",
         serialLine(),
         {ChangedMeanwhile},
         0,
         WriteOutcome::NotWritten,
         "the settings on " + Serial +
             " changed since they were read: Measure time, s is now 3.6, was 3.5; nothing was "
             "written",
         {Before, PreRead}},
        {"the connection dropped in the middle of the write, the retry answered",
         tcpServer(),
         {Answers, failing(LineFault::Dropped), Answers, Answers},
         0,
         WriteOutcome::Written,
         "",
         {"connect", PreRead, "write 2-55: failed", "connect", "write 2-55: answered",
          "read 0-55: answered", "close"}},
        {"the connection dropped in the middle of the write, the server gone then",
         tcpServer(),
         {Answers, Step{Reply::Fail, Keeps::All, {LineFault::Dropped}, 0, false, 3}},
         0,
         WriteOutcome::Unknown,
         TcpEndpoint + " refused the connection; what the unit holds now could not be read",
         {"connect", PreRead, "write 2-55: failed", "connect: refused", "connect: refused"}},
        {"the write's answer lost over TCP, a read on a new connection shows it written",
         tcpServer(),
         {Answers, AnswerLost, AnswerLost, Answers},
         0,
         WriteOutcome::WrittenAnswerLost,
         "",
         {"connect", PreRead, "write 2-55: no answer", "close", "connect", "write 2-55: no answer",
          "close", "connect", "read 0-55: answered", "close"}},
        {"an exception to the write, which the unit carried out: a read shows it written",
         serialLine(),
         {Answers, failing(LineFault::Exception, 4, Keeps::All), Answers},
         0,
         WriteOutcome::WrittenAnswerLost,
         "",
         {Before, PreRead, "write 2-55: failed", "read 0-55: answered"}},
        {"a gateway's exception 11 to the write is no answer: retried, then a read decides",
         tcpServer(),
         {Answers, failing(LineFault::Exception, 11), failing(LineFault::Exception, 11, Keeps::All),
          Answers},
         0,
         WriteOutcome::WrittenAnswerLost,
         "",
         {"connect", PreRead, "write 2-55: failed", "close", "connect", "write 2-55: failed",
          "close", "connect", "read 0-55: answered", "close"}},
        {"a gateway's exception 10 twice: the write never left it, no read after",
         tcpServer(),
         {Answers, failing(LineFault::Exception, 10), failing(LineFault::Exception, 10), Answers},
         0,
         WriteOutcome::NotWritten,
         Tcp + " did not answer (the gateway reports exception 10: it has no path to the target "
               "unit)",
         {"connect", PreRead, "write 2-55: failed", "close", "connect", "write 2-55: failed",
          "close"}},
        {"damaged answers to a write carried out: a read shows it written",
         serialLine(),
         {Answers, failing(LineFault::BadCrc, 0, Keeps::All),
          failing(LineFault::BadCrc, 0, Keeps::All), Answers},
         0,
         WriteOutcome::WrittenAnswerLost,
         "",
         {Before, PreRead, "write 2-55: failed", "wait 1000 ms", "flush", "write 2-55: failed",
          "read 0-55: answered"}},
        {"auto closing read back as 5 after 1 was written is no change",
         serialLine(),
         {Answers, setting(Answers, 2, 5), Answers},
         0,
         WriteOutcome::Written,
         "",
         {Before, PreRead, "write 2-55: answered", "read 0-55: answered"}},
        {"auto closing 5 in the read before the write is no change either",
         serialLine(),
         {setting(Answers, 2, 5), Answers, Answers},
         0,
         WriteOutcome::Written,
         "",
         {Before, PreRead, "write 2-55: answered", "read 0-55: answered"}},
        {"auto closing read back as 0 after 1 was written is a change",
         serialLine(),
         {Answers, setting(Answers, 2, 0), Answers},
         0,
         WriteOutcome::NotVerified,
         Serial + " kept other values than those written: Mixer auto closing disabled holds yes, "
                  "written no",
         {Before, PreRead, "write 2-55: answered", "read 0-55: answered"}},
    });
}

// A write found written by a read after it says how the answer that would have made that read
// needless came.
TEST(LinkWrite, AWriteFoundWrittenSaysHowItsAnswerCame) {
    // Common ending of the texts where a later read found the write carried out.
    const std::string read = "the values read back are those written.";
    // Each row pairs an outcome with the status of the answer that went wrong; the text depends on
    // both.
    const struct {
        WriteOutcome outcome;
        LineStatus answer;
        std::string text;
    } cases[] = {
        {WriteOutcome::WrittenAnswerLost,
         {LineFault::NoAnswer},
         "The unit's answer to the write was lost; " + read},
        {WriteOutcome::WrittenAnswerLost,
         {LineFault::Exception, 4},
         "The unit answered the write with exception 4 (server device failure), but " + read},
        {WriteOutcome::WrittenAnswerLost,
         {LineFault::Exception, 0},
         "The unit answered the write with an unknown exception, but " + read},
        {WriteOutcome::WrittenAnswerLost,
         {LineFault::BadCrc},
         "The unit's answer to the write was damaged (bad CRC); " + read},
        {WriteOutcome::WrittenAnswerLost,
         {LineFault::Exception, 11},
         "The gateway answered the write with exception 11: the target unit did not respond; " +
             read},
        {WriteOutcome::WrittenAnswerLost,
         {LineFault::OtherUnit},
         "The answer to the write came from another unit; " + read},
        {WriteOutcome::WrittenAnswerLost,
         {LineFault::Dropped},
         "The connection dropped before the answer to the write came; " + read},
        {WriteOutcome::WrittenReadBackLost,
         {LineFault::NoAnswer},
         "The unit's answer to the first read-back was lost; a second read shows the values "
         "written."},
        {WriteOutcome::WrittenReadBackLost,
         {LineFault::WrongLength},
         "The unit's answer to the first read-back was damaged (wrong length); a second read "
         "shows the values written."},
        {WriteOutcome::Written, {}, ""},
        {WriteOutcome::NotReadBack, {LineFault::NoAnswer}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Builds a WriteResult from outcome, an empty fault and the answer's status. Written and
        // NotReadBack give no text.
        EXPECT_EQ(verifiedAfterText({c.outcome, {}, c.answer}), c.text);
    }
    // And the link fills it in as the line told it.
    Session session(serialLine(),
                    {Answers, Answers, failing(LineFault::Exception, 4, Keeps::All), Answers});
    // The script is the read at start, the check read, an exception 4 to a write the unit carried
    // out, and the read that finds it.
    ASSERT_TRUE(session.link->readSettings().ok());
    const WriteResult result = session.link->writeSettings(edited(), false);
    EXPECT_EQ(verifiedAfterText(result),
              "The unit answered the write with exception 4 (server device failure), but " + read);
}

// Once a signal has arrived no request is started after the one under way: no retry, no
// wait-out, no read after a lost answer.
TEST(LinkWrite, ASignalStartsNoFurtherRequest) {
    // A signal is checked between requests, never during one. The request under way keeps its
    // answer, but no retry, wait-out, new connection or later read starts. An answered read-back
    // still verifies the write.
    runWriteCases({
        {"during the read before the write: nothing is written",
         serialLine(),
         {withSignal(Answers)},
         0,
         WriteOutcome::NotWritten,
         "a signal arrived, so nothing was written to " + Serial,
         {Before, PreRead}},
        {"during a write whose answer is lost",
         serialLine(),
         {Answers, withSignal(AnswerLost), Answers},
         0,
         WriteOutcome::Unknown,
         Serial +
             " did not answer within 1000 ms; a signal arrived, so the unit was not read again",
         {Before, PreRead, "write 2-55: no answer"}},
        {"during the wait-out after a lost answer",
         serialLine(),
         {Answers, AnswerLost, Answers},
         1500,
         WriteOutcome::Unknown,
         Serial +
             " did not answer within 1000 ms; a signal arrived, so the unit was not read again",
         {Before, PreRead, "write 2-55: no answer", "wait 500 ms"}},
        {"during a write that is answered: no read-back",
         serialLine(),
         {Answers, withSignal(Answers), Answers},
         0,
         WriteOutcome::NotReadBack,
         Serial + " answered the write; a signal arrived, so it was not read back",
         {Before, PreRead, "write 2-55: answered"}},
        {"during a read-back that gets no answer",
         serialLine(),
         {Answers, Answers, withSignal(Silent), Answers},
         0,
         WriteOutcome::NotReadBack,
         Serial +
             " did not answer within 1000 ms; a signal arrived, so the unit was not read again",
         {Before, PreRead, "write 2-55: answered", "read 0-55: no answer"}},
        {"during a read-back that is answered: the write is verified",
         serialLine(),
         {Answers, Answers, withSignal(Answers)},
         0,
         WriteOutcome::Written,
         "",
         {Before, PreRead, "write 2-55: answered", "read 0-55: answered"}},
        {"during a write whose connection dropped: no new connection",
         tcpServer(),
         {Answers, withSignal(failing(LineFault::Dropped, 0, Keeps::All)), Answers},
         0,
         WriteOutcome::Unknown,
         TcpEndpoint + " dropped the connection; a signal arrived, so the unit was not read again",
         {"connect", PreRead, "write 2-55: failed"}},
        {"during an exception to the write",
         serialLine(),
         {Answers, withSignal(failing(LineFault::Exception, 6)), Answers},
         0,
         WriteOutcome::Unknown,
         Serial +
             " refused the request: server device busy (exception 6); a signal arrived, so the "
             "unit was not read again",
         {Before, PreRead, "write 2-55: failed"}},
    });
}

// A signal during the read at start means writeSettings makes no request at all: not even the
// flush or the check read reaches the line.
TEST(LinkWrite, ASignalDuringTheReadAtStartLeavesNothingToBeSent) {
    Session session(serialLine(), {withSignal(Answers), Answers, Answers, Answers});
    ASSERT_TRUE(session.link->readSettings().ok());
    const std::size_t afterRead = session.line->transcript().size();
    const WriteResult result = session.link->writeSettings(edited(), false);
    EXPECT_EQ(result.outcome, WriteOutcome::NotWritten);
    EXPECT_EQ(result.fault.message(), "a signal arrived, so nothing was written to " + Serial);
    EXPECT_EQ(session.since(afterRead), std::vector<std::string>{});
}

// With the settings unchanged, Apply sends nothing and reports Unchanged. A reset still goes
// through all four events: flush, check read, write and read-back.
TEST(LinkWrite, NothingChangedSendsNothingUnlessAskedToWriteAnyway) {
    for (const bool evenIfUnchanged : {false, true}) {
        SCOPED_TRACE(evenIfUnchanged ? "a reset" : "Apply");
        Session session(serialLine(), {});
        ASSERT_TRUE(session.link->readSettings().ok());
        const std::size_t afterRead = session.line->transcript().size();
        const WriteResult result = session.link->writeSettings(factoryDefaults(), evenIfUnchanged);
        EXPECT_EQ(result.outcome,
                  evenIfUnchanged ? WriteOutcome::Written : WriteOutcome::Unchanged);
        EXPECT_TRUE(result.fault.empty());
        EXPECT_EQ(session.since(afterRead).size(), evenIfUnchanged ? 4u : 0u);
    }
}

// No write request leaves without the hook having run on what the read just before it found,
// and that read is judged as the one at start: whatever way it ends, the transcript has the hook
// ("backup") before any write, or neither.
TEST(LinkWrite, NoWriteLeavesWithoutTheHookWhateverWayTheReadBeforeItEnds) {
    // The check read before the write is judged like the read at start: a map or version mismatch,
    // a change since then, or a failure stops the write before the hook. A hook that returns an
    // error stops it after the hook, with that error as the fault.
    const std::string written = "write 2-55: answered";
    const std::string cannotShow = Serial + " now holds settings this program cannot show: ";
    const struct {
        const char* name;
        std::vector<Step> script;  // from the read before the write on
        bool evenIfUnchanged;
        Error hookAnswer;
        WriteOutcome outcome;
        std::string fault;
        std::vector<std::string> transcript;  // from the read before the write on
    } cases[] = {
        {"answered: the hook, then the write",
         {Answers, Answers, Answers},
         false,
         {},
         WriteOutcome::Written,
         "",
         {Before, PreRead, "backup", written, "read 0-55: answered"}},
        {"a reset, which writes what is held: the hook all the same",
         {Answers, Answers, Answers},
         true,
         {},
         WriteOutcome::Written,
         "",
         {Before, PreRead, "backup", written, "read 0-55: answered"}},
        {"answered after a damaged answer",
         {failing(LineFault::BadCrc), Answers, Answers, Answers},
         false,
         {},
         WriteOutcome::Written,
         "",
         {Before, "read 0-55: failed", "wait 1000 ms", "flush", PreRead, "backup", written,
          "read 0-55: answered"}},
        {"the hook refuses",
         {Answers, Answers, Answers},
         false,
         Error::fault("the backup could not be saved"),
         WriteOutcome::NotWritten,
         "the backup could not be saved",
         {Before, PreRead, "backup"}},
        {"changed meanwhile",
         {ChangedMeanwhile},
         false,
         {},
         WriteOutcome::NotWritten,
         "the settings on " + Serial +
             " changed since they were read: Measure time, s is now 3.6, was 3.5; nothing was "
             "written",
         {Before, PreRead}},
        {"a value the map refuses: bits above hopper 6",
         {setting(Answers, 3, 0x8020)},
         false,
         {},
         WriteOutcome::NotWritten,
         cannotShow + "register 3 holds 0x8020: bits above hopper 6 are set; nothing was written",
         {Before, PreRead}},
        {"no longer this map",
         {setting(Answers, 0, 0x1234)},
         false,
         {},
         WriteOutcome::NotWritten,
         Serial + " is no longer a mixer controller: register 0 holds 0x1234, expected 0x4D58; "
                  "nothing was written",
         {Before, PreRead}},
        {"another version of the map",
         {setting(Answers, 1, 2)},
         false,
         {},
         WriteOutcome::NotWritten,
         Serial + " is no longer a mixer controller: register 1 holds 2, expected 1; nothing was "
                  "written",
         {Before, PreRead}},
        {"no answer",
         {Silent, Silent},
         false,
         {},
         WriteOutcome::NotWritten,
         Serial + " did not answer within 1000 ms",
         {Before, "read 0-55: no answer", "wait 1000 ms", "flush", "read 0-55: no answer"}},
        {"a gateway's exception 11",
         {failing(LineFault::Exception, 11), failing(LineFault::Exception, 11)},
         false,
         {},
         WriteOutcome::NotWritten,
         Serial + " did not answer (the gateway reports exception 11: the target unit did not "
                  "respond)",
         {Before, "read 0-55: failed", "wait 1000 ms", "flush", "read 0-55: failed"}},
        {"an exception",
         {failing(LineFault::Exception, 2)},
         false,
         {},
         WriteOutcome::NotWritten,
         Serial + " refused the request: illegal data address (exception 2)",
         {Before, "read 0-55: failed"}},
        {"damaged twice",
         {failing(LineFault::WrongLength), failing(LineFault::WrongLength)},
         false,
         {},
         WriteOutcome::NotWritten,
         "the answer from " + Serial + " was damaged (wrong length)",
         {Before, "read 0-55: failed", "wait 1000 ms", "flush", "read 0-55: failed"}},
        {"another unit's answer twice",
         {failing(LineFault::OtherUnit), failing(LineFault::OtherUnit)},
         false,
         {},
         WriteOutcome::NotWritten,
         "the answer to " + Serial + " came from another unit",
         {Before, "read 0-55: failed", "wait 1000 ms", "flush", "read 0-55: failed"}},
        {"a signal during it",
         {withSignal(Answers)},
         false,
         {},
         WriteOutcome::NotWritten,
         "a signal arrived, so nothing was written to " + Serial,
         {Before, PreRead}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> script{Answers};
        script.insert(script.end(), c.script.begin(), c.script.end());
        Session session(serialLine(), script);
        ASSERT_TRUE(session.link->readSettings().ok());
        const std::size_t afterRead = session.line->transcript().size();
        const WriteResult result =
            session.link->writeSettings(c.evenIfUnchanged ? factoryDefaults() : edited(),
                                        c.evenIfUnchanged, [&](const Settings& heldNow) {
                                            session.line->note("backup");
                                            // The hook receives what the check read found, which
                                            // is the factory defaults in every row.
                                            EXPECT_EQ(heldNow, factoryDefaults());
                                            return c.hookAnswer;
                                        });
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.fault.message(), c.fault);
        const std::vector<std::string> transcript = session.since(afterRead);
        EXPECT_EQ(transcript, c.transcript);
        // If the hook never ran, this is end(), and any write found below then fails the
        // comparison.
        const auto backup = std::find(transcript.begin(), transcript.end(), "backup");
        for (auto event = transcript.begin(); event != transcript.end(); ++event) {
            // Compares from position 0 only, so this matches events that start with "write".
            if (event->rfind("write", 0) == 0) {
                EXPECT_LT(backup, event) << "a write before the hook";
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace mixer::device
