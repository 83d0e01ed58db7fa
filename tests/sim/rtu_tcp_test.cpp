// The simulator as an RTU gateway and as an adapter that echoes, against the program's device
// link on one side and bytes of the tests' own on the other; and the CRC of the simulator's own
// encoder against the program's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device/link.hpp"
#include "device/modbus_transport.hpp"
#include "device/rtu_codec.hpp"
#include "device/rtu_tcp_transport.hpp"
#include "device/scan.hpp"
#include "sim/rtu_frame.hpp"
#include "sim/sim_client.hpp"

namespace mixer::test {
namespace {

// The response timeout every link here is given; the fault messages below quote it as "200 ms",
// and "--delay 300" is chosen to run past it.
constexpr int TimeoutMs = 200;

// The port of an "rtu+tcp:127.0.0.1:PORT" device.
int gatewayPort(const SimulatorProcess& sim) {
    const std::string& device = sim.device();
    // Any other form of device yields -1, which the ASSERT_GT in the gateway test catches before a
    // socket is opened on it.
    if (device.rfind("rtu+tcp:127.0.0.1:", 0) != 0) return -1;
    return std::stoi(device.substr(device.rfind(':') + 1));
}

device::LinkOptions through(const SimulatorProcess& sim, int unit = 1) {
    // Options for a unit behind the simulator's gateway, with the shared timeout; the unit is 1
    // unless another is given.
    return {device::RtuTcpGateway{"127.0.0.1", gatewayPort(sim)}, unit, TimeoutMs};
}

// A plain socket to the simulator's gateway, for bytes that no code of the program frames.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a failed connect the socket is closed and fd_ left at -1, so callers check fd()
        // before sending anything.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted so that one object alone owns the descriptor and closes it once.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    int fd() const { return fd_; }
    bool send(const std::vector<std::uint8_t>& bytes) const {
        // MSG_NOSIGNAL keeps a send to a peer that has gone from raising SIGPIPE in the test
        // process; the send counts only if all the bytes went in one call.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_ = -1;
};

TEST(SimulatorGateway, ServesRtuFramesOverTcpForTheUnitsBehindIt) {
    ScratchFile dumpFile;
    SimulatorProcess sim(simulator({"--rtu-tcp", "127.0.0.1:0", "--units", "1-3", "--set",
                                    "2:measure-time=4.2", "--dump", dumpFile.path()}));
    ASSERT_TRUE(sim.started()) << sim.error();
    ASSERT_GT(gatewayPort(sim), 0) << sim.device();

    // The documented read, framed by hand; its answer checked with the tests' own CRC.
    RawConnection raw(gatewayPort(sim));
    ASSERT_GE(raw.fd(), 0);
    ASSERT_TRUE(raw.send({0x01, 0x03, 0x00, 0x00, 0x00, 0x38, 0x44, 0x18}));
    // 117 bytes: the three head bytes built below, 112 bytes for the 56 registers, and a two-byte
    // CRC; the 5 s is only a deadline.
    const std::vector<std::uint8_t> answer = readBytes(raw.fd(), 117, Timeout(5000));
    ASSERT_EQ(answer.size(), 117u);
    // Recomputing the CRC over all but the last two bytes with the tests' own crc16 checks the
    // answer's CRC without the program's encoder.
    EXPECT_EQ(answer, withCrc(std::vector<std::uint8_t>(answer.begin(), answer.end() - 2)));
    std::vector<std::uint8_t> head{0x01, 0x03, 112};
    const std::vector<std::uint8_t> block = blockBytes(defaultBlock());
    head.insert(head.end(), block.begin(), block.end());
    // The whole answer must be unit 1, function 3 and a byte count of 112, then the factory block
    // high byte first, then its CRC.
    EXPECT_EQ(answer, withCrc(head));
    // A broadcast is carried out by all and answered by none; unit 4 is silent.
    ASSERT_TRUE(raw.send(withCrc({0x00, 0x10, 0x00, 0x37, 0x00, 0x01, 0x02, 0x00, 0x0B})));
    // The request to unit 4, outside "--units 1-3", follows the broadcast; reading nothing for 300
    // ms shows that neither got an answer.
    ASSERT_TRUE(raw.send(withCrc({0x04, 0x03, 0x00, 0x00, 0x00, 0x02})));
    EXPECT_EQ(readBytes(raw.fd(), 1, Timeout(300)), std::vector<std::uint8_t>{});

    device::Link unit2(through(sim, 2));
    Result<Settings> read = unit2.readSettings();
    ASSERT_TRUE(read.ok()) << read.error().message();
    // "2:measure-time=4.2" applied to unit 2 alone and reads back as 42 tenths.
    EXPECT_EQ(read.value().measureTime, 42);
    EXPECT_EQ(read.value().stage3Impulse[5], 11) << "the broadcast reached unit 2";
    Settings changed = read.value();
    changed.loadTimeout = 77;
    EXPECT_EQ(unit2.writeSettings(changed, false).outcome, device::WriteOutcome::Written);

    device::LinkOptions scan = through(sim);
    // Each unit gets five times LowLatencyScanTimeoutMs; units 4 and 5 are silent, so each costs
    // one whole wait.
    scan.timeoutMs = device::LowLatencyScanTimeoutMs * 5;
    device::Scanner scanner(scan);
    std::vector<int> answered;
    for (int unit = 1; unit <= 5; ++unit) {
        Result<device::ScanAnswer> found = scanner.ask(unit);
        ASSERT_TRUE(found.ok()) << found.error().message();
        if (found.value().kind == device::ScanAnswer::Kind::Mixer) answered.push_back(unit);
    }
    // A silent unit still gives an ok result, only of another kind, so just the three units named
    // by --units count as answered.
    EXPECT_EQ(answered, (std::vector<int>{1, 2, 3}));

    const std::map<int, Dump> dump = readUnitDumps(dumpFile.path());
    // Unit 2 logs the broadcast to register 55 first, then the settings write of 54 registers from
    // address 2; unit 3 only the broadcast.
    EXPECT_EQ(dump.at(2).writes,
              (std::vector<std::string>{"write 16 55 1 written", "write 16 2 54 written"}));
    EXPECT_EQ(dump.at(3).writes, std::vector<std::string>{"write 16 55 1 written"});
    EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << sim.errorOutput();
}

// The simulator's faults reach the program as a serial line's would.
TEST(SimulatorGateway, ItsFaultsReadAsOnASerialLine) {
    const struct {
        std::vector<std::string> options;
        std::string fault;  // after "unit 1 on rtu+tcp:127.0.0.1:PORT"; "" for none
    } cases[] = {
        {{"--fail-first", "1"}, ""},
        {{"--bad-crc"}, "the answer from % was damaged (bad CRC)"},
        {{"--exception", "4"}, "% refused the request: server device failure (exception 4)"},
        {{"--silent"}, "% did not answer within 200 ms"},
        {{"--delay", "300"}, "% did not answer within 200 ms"},
        {{"--echo"},
         "%: the answer began with the request itself: the adapter echoes what it sends; switch "
         "its echo off"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--rtu-tcp", "127.0.0.1:0"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SimulatorProcess sim(simulator(arguments));
        ASSERT_TRUE(sim.started()) << sim.error();
        device::Link link(through(sim));
        Result<Settings> read = link.readSettings();
        // The % in a fault is replaced by "unit 1 on " and the device text, since the port is
        // known only once the simulator has started.
        std::string expected = c.fault;
        if (const std::size_t at = expected.find('%'); at != std::string::npos)
            expected.replace(at, 1, "unit 1 on " + sim.device());
        // An ok read compares as "", so with "--fail-first 1" the read must succeed though the
        // first request goes unanswered.
        EXPECT_EQ(read.ok() ? "" : read.error().message(), expected) << c.options.front();
        EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << sim.errorOutput();
    }
}

// An adapter that echoes, on a pseudo-terminal through libmodbus and behind a gateway through the
// program's own framing: the read and the write each say so, not "bad CRC".
TEST(SimulatorEcho, IsToldApartFromADamagedAnswerOnEitherLine) {
    for (const char* line : {"--pty", "--rtu-tcp"}) {
        std::vector<std::string> arguments{line};
        // Only the gateway needs a HOST:PORT; the pseudo-terminal's path comes from the simulator.
        if (std::string(line) == "--rtu-tcp") arguments.push_back("127.0.0.1:0");
        arguments.push_back("--echo");
        SimulatorProcess sim(simulator(arguments));
        ASSERT_TRUE(sim.started()) << sim.error();
        const device::LinkOptions options =
            std::string(line) == "--pty"
                ? device::LinkOptions{device::SerialLine{sim.device(), 19200, 'N', 2}, 1, TimeoutMs}
                : through(sim);
        // The pseudo-terminal goes through the libmodbus transport, the gateway through the
        // program's own RTU framing, so both framings are checked.
        auto transport = std::string(line) == "--pty" ? device::makeModbusTransport(options)
                                                      : device::makeRtuTcpTransport(options);
        ASSERT_TRUE(transport->connect().ok()) << line;
        std::array<std::uint16_t, 56> registers{};
        // The simulator puts the request itself back on the line before its answer; each transport
        // must call that an echo, not a damaged answer.
        EXPECT_EQ(transport->readRegisters(1, 0, registers).fault, device::LineFault::Echo) << line;
        // Waiting one timeout and flushing drop whatever the echoed read left on the line, so the
        // write starts on an empty line.
        transport->sleep(std::chrono::milliseconds(TimeoutMs));
        transport->flush();
        // 54 values from address 2 cover the writable registers 2 to 55.
        const std::vector<std::uint16_t> values(54, 10);
        EXPECT_EQ(transport->writeRegisters(1, 2, values).fault, device::LineFault::Echo) << line;
        // The transport closes its side of the line before the simulator is asked to stop.
        transport.reset();
        EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << sim.errorOutput();
    }
}

// The simulator's encoder and the program's are two accounts of one CRC.
TEST(SimulatorEcho, TheSimulatorsCrcIsTheProgramsOwn) {
    // Lengths 1, 12, 23 and so on up to 243; the bytes i * 151 + 7, cut to eight bits, vary from
    // one position to the next.
    for (std::size_t length = 1; length <= 254; length += 11) {
        std::vector<std::uint8_t> bytes(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 151 + 7);
        EXPECT_EQ(sim::crc16(bytes.data(), bytes.size()), device::rtuCrc(bytes)) << length;
    }
    // A read answer's PDU carrying the two registers that the check below expects in `held`.
    const std::vector<std::uint8_t> pdu{0x03, 0x04, 0x4D, 0x58, 0x00, 0x01};
    const std::vector<std::uint8_t> answer = sim::answerFrame(1, pdu, false);
    std::array<std::uint16_t, 2> held{};
    // The program checks the simulator's frame against its own request for unit 1, two registers
    // from address 0, and takes the words out.
    EXPECT_TRUE(device::checkAnswer(device::readRequestFrame(1, 0, 2), answer, held).ok());
    EXPECT_EQ(held, (std::array<std::uint16_t, 2>{0x4D58, 1}));
}

}  // namespace
}  // namespace mixer::test
