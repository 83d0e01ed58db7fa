// The link over RTU over TCP against the test gateway, which frames on its own: the requests on
// the wire, each kind of answer, the late answer waited out and thrown away, the gateway that
// closes, and the scan of the units behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/link.hpp"
#include "device/rtu_codec.hpp"
#include "device/rtu_test_gateway.hpp"
#include "device/scan.hpp"

namespace mixer::device::test {
namespace {

constexpr int TimeoutMs = 300;

Block factoryBlock() {
    return encodeRegisters(factoryDefaults()).value();
}

LinkOptions through(const TestGateway& gateway, int unit = 1, const char* host = "127.0.0.1") {
    return {RtuTcpGateway{host, gateway.port()}, unit, TimeoutMs};
}

Settings changed() {
    Settings settings = factoryDefaults();
    settings.measureTime += 5;
    return settings;
}

// Reads the settings and writes changed ones: "read", "write", or the first fault.
std::string readAndWrite(Link& link) {
    Result<Settings> read = link.readSettings();
    if (!read.ok()) return read.error().message();
    WriteResult written = link.writeSettings(changed(), false);
    if (!written.fault.empty()) return written.fault.message();
    return written.outcome == WriteOutcome::Written ? "read, written" : "read, not written";
}

TEST(RtuOverTcp, ReadsAndWritesWithTheFramesOfTheMap) {
    TestGateway gateway({{1, factoryBlock()}}, {});
    ASSERT_TRUE(gateway.listening());
    Link link(through(gateway));
    EXPECT_EQ(readAndWrite(link), "read, written");
    const Block expected = encodeRegisters(changed()).value();
    EXPECT_EQ(gateway.held(1), expected);
    // The read at start, the read before the write, the write, its read-back: one connection.
    const std::vector<Bytes> requests = gateway.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], withTableCrc({1, 3, 0, 0, 0, 56}));
    EXPECT_EQ(requests[2].size(), 117u);
    EXPECT_EQ(gateway.connections(), 1);
}

// Every fault reads as it does on a serial line, and is retried by the same rule: a damaged or
// missing answer once more, an exception or an echo not.
TEST(RtuOverTcp, EachAnswerIsTakenAsOnASerialLine) {
    const std::string name = "unit 1 on rtu+tcp:127.0.0.1:";
    const struct {
        const char* what;
        std::vector<GatewayStep> script;
        std::string outcome;  // "%" for the link's name
        std::size_t requests;
    } cases[] = {
        {"a damaged answer, then a good one", {{Act::DamagedCrc}}, "read, written", 5},
        {"an answer from another unit, then a good one", {{Act::OtherUnit}}, "read, written", 5},
        {"no answer, then one", {{Act::Silence}}, "read, written", 5},
        {"damaged twice",
         {{Act::DamagedCrc}, {Act::DamagedCrc}},
         "the answer from % was damaged (bad CRC)",
         2},
        {"silent twice", {{Act::Silence}, {Act::Silence}}, "% did not answer within 300 ms", 2},
        {"an exception",
         {{Act::Exception, 2}},
         "% refused the request: illegal data address (exception 2)",
         1},
        {"an echo",
         {{Act::Echo}},
         "%: the answer began with the request itself: the adapter echoes what it sends; "
         "switch its echo off",
         1},
    };
    for (const auto& c : cases) {
        TestGateway gateway({{1, factoryBlock()}}, c.script);
        ASSERT_TRUE(gateway.listening());
        Link link(through(gateway));
        std::string expected = c.outcome;
        if (const std::size_t at = expected.find('%'); at != std::string::npos)
            expected.replace(at, 1, name + std::to_string(gateway.port()));
        EXPECT_EQ(readAndWrite(link), expected) << c.what;
        EXPECT_EQ(gateway.requests().size(), c.requests) << c.what;
        EXPECT_EQ(gateway.connections(), 1) << c.what;
    }
}

// The late answer comes while the link waits out the first try; it is thrown away, so the
// retry's own answer is the one read, not the late one with its register 55 one higher.
TEST(RtuOverTcp, ALateAnswerIsWaitedOutAndThrownAway) {
    TestGateway gateway({{1, factoryBlock()}}, {{Act::Late, 0, TimeoutMs * 3 / 2}});
    ASSERT_TRUE(gateway.listening());
    Link link(through(gateway));
    Result<Settings> read = link.readSettings();
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read.value(), factoryDefaults());
    EXPECT_EQ(gateway.requests().size(), 2u);
}

// A gateway that closes after each answer is connected to again for each request, without a
// fault; a request it closes on without an answer goes once more on a new connection.
TEST(RtuOverTcp, AGatewayThatClosesIsConnectedToAgain) {
    const struct {
        const char* what;
        std::vector<GatewayStep> script;
        bool closeAfterAnswer;
        std::string outcome;
        std::vector<int> connections;  // of each request, in order
    } cases[] = {
        {"closed after each answer", {}, true, "read, written", {1, 2, 3, 4}},
        {"closed under the first request",
         {{Act::CloseUnanswered}},
         false,
         "read, written",
         {1, 2, 2, 2, 2}},
        {"closed under every request",
         {{Act::CloseUnanswered},
          {Act::CloseUnanswered},
          {Act::CloseUnanswered},
          {Act::CloseUnanswered}},
         false,
         "rtu+tcp:127.0.0.1:% dropped the connection",
         {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        TestGateway gateway({{1, factoryBlock()}}, c.script, c.closeAfterAnswer);
        ASSERT_TRUE(gateway.listening());
        Link link(through(gateway));
        std::string expected = c.outcome;
        if (const std::size_t at = expected.find('%'); at != std::string::npos)
            expected.replace(at, 1, std::to_string(gateway.port()));
        EXPECT_EQ(readAndWrite(link), expected) << c.what;
        EXPECT_EQ(gateway.requestConnections(), c.connections) << c.what;
    }
}

TEST(RtuOverTcp, AGatewayNotThereRefusesAndAnIpv6OneIsReached) {
    int port = 0;
    {
        TestGateway gone({}, {});
        ASSERT_TRUE(gone.listening());
        port = gone.port();
    }
    Link refused(LinkOptions{RtuTcpGateway{"127.0.0.1", port}, 1, TimeoutMs});
    Result<Settings> read = refused.readSettings();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(),
              "rtu+tcp:127.0.0.1:" + std::to_string(port) + " refused the connection");

    TestGateway v6({{1, factoryBlock()}}, {}, false, "::1");
    if (!v6.listening()) GTEST_SKIP() << "no IPv6 loopback here";
    Link link(through(v6, 1, "::1"));
    EXPECT_EQ(readAndWrite(link), "read, written");
}

// Units one after another behind one gateway, as on a bus: the silent ones cost their wait, an
// answer late from the unit before is no answer of the next, which is asked once more.
TEST(RtuOverTcp, TheScanAsksTheUnitsBehindTheGatewayOneAfterAnother) {
    Block other = factoryBlock();
    other[0] = 0x1234;
    TestGateway gateway({{2, factoryBlock()}, {3, other}, {5, factoryBlock()}},
                        {{Act::Answer}, {Act::OtherUnit}, {Act::Answer}, {Act::Answer}}, true);
    ASSERT_TRUE(gateway.listening());
    LinkOptions options = through(gateway);
    options.timeoutMs = 100;
    Scanner scanner(options);
    std::vector<std::string> lines;
    for (int unit = 1; unit <= 6; ++unit) {
        Result<ScanAnswer> answer = scanner.ask(unit);
        ASSERT_TRUE(answer.ok()) << answer.error().message();
        if (answer.value().answered())
            lines.push_back(std::to_string(unit) + ": " + describeScanAnswer(answer.value()));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "2: mixer controller, map 0x4D58 version 1",
                         "3: answers, but is not a mixer controller (register 0 holds 0x1234)",
                         "5: mixer controller, map 0x4D58 version 1"}));
    // Unit 3 twice: its first answer came as from unit 4.
    std::vector<int> asked;
    for (const Bytes& request : gateway.requests()) asked.push_back(request[0]);
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace mixer::device::test
