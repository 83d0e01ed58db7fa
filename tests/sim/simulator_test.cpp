// The controller simulator as a client sees it over TCP and over a pseudo-terminal: the block it
// starts on, what it keeps, what it refuses, the dump of what arrived, and its switches.
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "device/register_map.hpp"
#include "sim/sim_client.hpp"

namespace mixer::test {
namespace {

INSTANTIATE_TEST_SUITE_P(Simulator, OnEachLine,
                         ::testing::Values(std::vector<std::string>{"--tcp", "127.0.0.1:0"},
                                           std::vector<std::string>{"--pty"}),
                         [](const auto& info) { return info.param.size() == 2 ? "Tcp" : "Pty"; });

TEST_P(OnEachLine, StartsOnTheGivenValuesKeepsWhatIsWrittenAndDumpsIt) {
    ScratchFile dumpFile;
    SimulatorProcess sim(
        withLine({"--set", "measure-time=4.2", "--set", "stage2-threshold.3=-5.5", "--set",
                  "hopper-disabled.1=yes", "--set", "auto-closing=5", "--set",
                  "stage3-impulse=-0.7", "--set", "reg.55=0xBEEF", "--dump", dumpFile.path()}));
    ASSERT_TRUE(sim.started()) << sim.error();
    Context client = connectTo(sim);
    ASSERT_TRUE(client);

    Registers expected = defaultBlock();
    // auto-closing=5 is register 2's word as given.
    expected[2] = 5;
    // hopper-disabled.1=yes sets the lowest bit, turning the default 0x0020 in register 3 into
    // 0x0021.
    expected[3] = 0x0021;
    // measure-time=4.2 is 42 tenths, the low word of a pair whose high word stays 0.
    expected[5] = 42;
    expected[12] = 0xFFFF;  // -55 tenths, high word first
    // -55 as a 32-bit two's complement is 0xFFFFFFC9, split over registers 12 and 13.
    expected[13] = 0xFFC9;
    for (int address = 44; address < 56; address += 2) {  // every hopper's stage 3 impulse
        expected[address] = 0xFFFF;
        // stage3-impulse=-0.7 with no hopper index sets all six hoppers: -7 tenths is 0xFFFFFFF9.
        expected[address + 1] = 0xFFF9;
    }
    expected[55] = 0xBEEF;  // options apply in their order: the register over the value
    const Block start = readAll(client.get());
    ASSERT_EQ(start.error, 0) << errorName(start.error);
    EXPECT_EQ(start.registers, expected);
    // After the first read the dump already holds the start block, no write lines and a count of
    // one request.
    const Dump afterRead = readDump(dumpFile.path());
    ASSERT_TRUE(afterRead.exists) << "no dump after a read";
    EXPECT_EQ(afterRead.registers, expected);
    EXPECT_EQ(afterRead.writes, std::vector<std::string>{});
    EXPECT_EQ(afterRead.requests, 1);

    const Registers written = otherBlock();
    ASSERT_EQ(writeSettings(client.get(), written), 0);
    const Block after = readAll(client.get());
    ASSERT_EQ(after.error, 0) << errorName(after.error);
    EXPECT_EQ(after.registers, written);

    const Dump dump = readDump(dumpFile.path());
    ASSERT_TRUE(dump.exists);
    EXPECT_EQ(dump.registers, written);
    // One function-16 write of 54 registers from address 2, carried out.
    EXPECT_EQ(dump.writes, std::vector<std::string>{"write 16 2 54 written"});
    // The first read, the write and the read after it.
    EXPECT_EQ(dump.requests, 3);

    // The next client, as the program that reads at start and connects again to write.
    client.reset();
    client = connectTo(sim);
    ASSERT_TRUE(client);
    // A new connection still sees the written block: the registers outlive a client.
    EXPECT_EQ(readAll(client.get()).registers, written);
    client.reset();
    // The simulator must also end with status 0 on SIGTERM.
    EXPECT_EQ(sim.stop(SIGTERM), ExitStatus::exited(0)) << sim.errorOutput();
}

TEST_P(OnEachLine, RefusesWhatTheMapDoesNotHoldAndKeepsItsRegisters) {
    ScratchFile dumpFile;
    SimulatorProcess sim(withLine({"--dump", dumpFile.path()}));
    ASSERT_TRUE(sim.started()) << sim.error();
    Context client = connectTo(sim);
    ASSERT_TRUE(client);
    modbus_t* c = client.get();

    const Registers other = otherBlock();
    // Big enough for every read here, the largest being 57 registers; the write of 2..56 sends
    // whatever it holds, since that write is refused.
    std::uint16_t words[125];
    std::uint8_t bits[8];
    struct Case {
        const char* name;
        std::function<int()> request;  // the libmodbus call's result
        int error;
    };
    // Ranges that leave 0..55 or take in the read-only registers 0 and 1 get exception 2,
    // EMBXILADD; function codes the simulator does not serve get exception 1, EMBXILFUN.
    const Case cases[] = {
        {"read 0..56", [&] { return modbus_read_registers(c, 0, 57, words); }, EMBXILADD},
        {"read 55..56", [&] { return modbus_read_registers(c, 55, 2, words); }, EMBXILADD},
        {"read 56", [&] { return modbus_read_registers(c, 56, 1, words); }, EMBXILADD},
        {"write 0..1", [&] { return modbus_write_registers(c, 0, 2, other.data()); }, EMBXILADD},
        {"write 1..55", [&] { return modbus_write_registers(c, 1, 55, other.data() + 1); },
         EMBXILADD},
        {"write 2..56", [&] { return modbus_write_registers(c, 2, 55, words); }, EMBXILADD},
        {"write one register", [&] { return modbus_write_register(c, 4, 7); }, EMBXILFUN},
        {"read coils", [&] { return modbus_read_bits(c, 0, 1, bits); }, EMBXILFUN},
        {"read input registers", [&] { return modbus_read_input_registers(c, 0, 1, words); },
         EMBXILFUN},
    };
    for (const Case& test : cases) {
        // Cleared so that an errno left from an earlier call cannot pass the check.
        errno = 0;
        EXPECT_EQ(test.request(), -1) << test.name;
        EXPECT_EQ(errno, test.error) << test.name << ": " << errorName(errno);
    }
    // Reads of any part inside the map are answered.
    ASSERT_EQ(modbus_read_registers(c, 54, 2, words), 2);
    // words[1] is register 55, still the default.
    EXPECT_EQ(words[1], defaultBlock()[55]);

    const Block after = readAll(c);
    ASSERT_EQ(after.error, 0) << errorName(after.error);
    // None of the refused writes changed a register.
    EXPECT_EQ(after.registers, defaultBlock());
    const Dump dump = readDump(dumpFile.path());
    EXPECT_EQ(dump.registers, defaultBlock());
    // Only writes make dump lines, each with the exception it got; refused reads are only counted.
    EXPECT_EQ(dump.writes,
              (std::vector<std::string>{"write 16 0 2 exception 2", "write 16 1 55 exception 2",
                                        "write 16 2 55 exception 2", "write 6 4 1 exception 1"}));
    EXPECT_EQ(dump.requests, 11) << "the nine refused, the read of 54..55 and the whole block";
    client.reset();
    // And with status 0 on SIGINT.
    EXPECT_EQ(sim.stop(SIGINT), ExitStatus::exited(0)) << sim.errorOutput();
}

TEST(Simulator, ServesClientsSideBySideOverTcp) {
    SimulatorProcess sim(simulator({"--tcp", "127.0.0.1:0"}));
    ASSERT_TRUE(sim.started()) << sim.error();
    // Port 0 asks for a free port; the device text names the one actually bound.
    ASSERT_EQ(sim.device(), "tcp:127.0.0.1:" + std::to_string(sim.tcpPort()));
    Context first = connectTo(sim);
    Context second = connectTo(sim);
    ASSERT_TRUE(first && second);
    // Both clients are connected at once, and a write on one is seen on both.
    ASSERT_EQ(writeSettings(second.get(), otherBlock()), 0);
    EXPECT_EQ(readAll(first.get()).registers, otherBlock());
    EXPECT_EQ(readAll(second.get()).registers, otherBlock());
    EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << sim.errorOutput();
}

TEST(Simulator, AnswersEveryRequestWithTheChosenException) {
    ScratchFile dumpFile;
    SimulatorProcess sim(
        simulator({"--tcp", "127.0.0.1:0", "--exception", "6", "--dump", dumpFile.path()}));
    ASSERT_TRUE(sim.started()) << sim.error();
    Context client = connectTo(sim);
    ASSERT_TRUE(client);
    // Exception 6 comes back for a read and a write alike; libmodbus names it EMBXSBUSY.
    EXPECT_EQ(readAll(client.get()).error, EMBXSBUSY);
    EXPECT_EQ(writeSettings(client.get(), otherBlock()), EMBXSBUSY);
    const Dump dump = readDump(dumpFile.path());
    // The refused write left the defaults, though its line is logged with the exception.
    EXPECT_EQ(dump.registers, defaultBlock());
    EXPECT_EQ(dump.writes, std::vector<std::string>{"write 16 2 54 exception 6"});
    EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << sim.errorOutput();
}

TEST(Simulator, AcknowledgesWritesItIgnores) {
    ScratchFile dumpFile;
    SimulatorProcess sim(simulator({"--tcp", "127.0.0.1:0", "--ignore-writes", "--set",
                                    "load-timeout=9.9", "--dump", dumpFile.path()}));
    ASSERT_TRUE(sim.started()) << sim.error();
    Context client = connectTo(sim);
    ASSERT_TRUE(client);
    Registers start = defaultBlock();
    // load-timeout=9.9 is 99 tenths in register 7.
    start[7] = 99;
    EXPECT_EQ(writeSettings(client.get(), otherBlock()), 0);
    // The write was acknowledged with no error, yet the block is still the start block.
    EXPECT_EQ(readAll(client.get()).registers, start);
    const Dump dump = readDump(dumpFile.path());
    EXPECT_EQ(dump.registers, start);
    EXPECT_EQ(dump.writes, std::vector<std::string>{"write 16 2 54 ignored"});
    EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << sim.errorOutput();
}

// Until the count is reached every request goes unanswered and is not carried out, whichever
// connection it came on; then the simulator answers as usual.
TEST_P(OnEachLine, LeavesTheFirstRequestsUnansweredOverAllConnections) {
    ScratchFile dumpFile;
    SimulatorProcess sim(withLine({"--fail-first", "3", "--dump", dumpFile.path()}));
    ASSERT_TRUE(sim.started()) << sim.error();
    // A short timeout, so the unanswered requests fail quickly.
    Context first = connectTo(sim, 1, 200);
    ASSERT_TRUE(first);
    EXPECT_EQ(readAll(first.get()).error, ETIMEDOUT);
    EXPECT_EQ(writeSettings(first.get(), otherBlock()), ETIMEDOUT);
    // Closing this connection does not restart the count: the next one still meets one unanswered
    // request.
    first.reset();

    Context second = connectTo(sim, 1, 200);
    ASSERT_TRUE(second);
    // The third unanswered request, on the second connection.
    EXPECT_EQ(readAll(second.get()).error, ETIMEDOUT);
    // Five seconds once the simulator answers again.
    modbus_set_response_timeout(second.get(), 5, 0);
    const Block block = readAll(second.get());
    ASSERT_EQ(block.error, 0) << errorName(block.error);
    EXPECT_EQ(block.registers, defaultBlock()) << "an unanswered write was carried out";
    ASSERT_EQ(writeSettings(second.get(), otherBlock()), 0);

    const Dump dump = readDump(dumpFile.path());
    EXPECT_EQ(dump.registers, otherBlock());
    // Reads make no dump lines; the write left unanswered is logged as such, the later one as
    // written.
    EXPECT_EQ(dump.writes,
              (std::vector<std::string>{"write 16 2 54 unanswered", "write 16 2 54 written"}));
    // Three unanswered requests, then the read and the write.
    EXPECT_EQ(dump.requests, 5);
    second.reset();
    EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << sim.errorOutput();
}

// A write is taken and its answer lost: the client times out, yet the next read shows what the
// write carried. A refused write and a read are answered as usual.
TEST_P(OnEachLine, TakesWritesWithoutAnsweringThemWhenTold) {
    struct Case {
        std::vector<std::string> options;
        Registers after;
        std::string outcome;
    };
    const Case cases[] = {
        {{"--lose-write-answer"}, otherBlock(), "write 16 2 54 written unanswered"},
        {{"--lose-write-answer", "--ignore-writes"},
         defaultBlock(),
         "write 16 2 54 ignored unanswered"},
    };
    for (const Case& test : cases) {
        ScratchFile dumpFile;
        std::vector<std::string> arguments = test.options;
        arguments.insert(arguments.end(), {"--dump", dumpFile.path()});
        SimulatorProcess sim(withLine(arguments));
        ASSERT_TRUE(sim.started()) << test.outcome << ": " << sim.error();
        Context client = connectTo(sim, 1, 200);
        ASSERT_TRUE(client);
        const Registers other = otherBlock();
        // The write's answer is dropped, so the client gives up after its 200 ms.
        EXPECT_EQ(writeSettings(client.get(), other), ETIMEDOUT) << test.outcome;
        modbus_set_response_timeout(client.get(), 5, 0);
        errno = 0;
        // A refused write is still answered with exception 2 under --lose-write-answer.
        EXPECT_EQ(modbus_write_registers(client.get(), 0, 2, other.data()), -1) << test.outcome;
        EXPECT_EQ(errno, EMBXILADD) << test.outcome << ": " << errorName(errno);
        const Block block = readAll(client.get());
        ASSERT_EQ(block.error, 0) << test.outcome << ": " << errorName(block.error);
        // The lost answer's write took effect unless the writes were also ignored.
        EXPECT_EQ(block.registers, test.after) << test.outcome;

        const Dump dump = readDump(dumpFile.path());
        EXPECT_EQ(dump.registers, test.after) << test.outcome;
        EXPECT_EQ(dump.writes,
                  (std::vector<std::string>{test.outcome, "write 16 0 2 exception 2"}));
        // The lost write, the refused write and the read.
        EXPECT_EQ(dump.requests, 3) << test.outcome;
        client.reset();
        EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << test.outcome << ": " << sim.errorOutput();
    }
}

TEST(Simulator, PosesAsAnotherMapWhenTold) {
    SimulatorProcess sim(
        simulator({"--tcp", "127.0.0.1:0", "--map-id", "0x1234", "--map-version", "2"}));
    ASSERT_TRUE(sim.started()) << sim.error();
    Context client = connectTo(sim);
    ASSERT_TRUE(client);
    const Block block = readAll(client.get());
    ASSERT_EQ(block.error, 0) << errorName(block.error);
    // --map-id and --map-version replace registers 0 and 1.
    EXPECT_EQ(block.registers[0], 0x1234);
    EXPECT_EQ(block.registers[1], 2);
    // The program's decoder rejects the block by register 0 alone.
    EXPECT_EQ(device::decodeRegisters(block.registers).error().message(),
              "register 0 holds 0x1234, expected 0x4D58");
    EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << sim.errorOutput();
}

// Answers a client waits for in vain, or cannot use. The short response timeout only bounds
// the wait for an answer that is never sent.
TEST(Simulator, LeavesClientsWithoutAUsableAnswerWhenTold) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int unit;
        int error;
    };
    // Unit 255 over TCP with no --unit gets no answer; a damaged CRC on the pseudo-terminal
    // reaches libmodbus as EMBBADCRC rather than a timeout.
    const Case cases[] = {
        {"silent", {"--tcp", "127.0.0.1:0", "--silent"}, 1, ETIMEDOUT},
        // A stop signal ends the delay: the test does not wait it out.
        {"delayed past the client's wait",
         {"--tcp", "127.0.0.1:0", "--delay", "60000"},
         1,
         ETIMEDOUT},
        {"another unit over TCP", {"--tcp", "127.0.0.1:0", "--unit", "7"}, 1, ETIMEDOUT},
        {"the default TCP unit", {"--tcp", "127.0.0.1:0"}, 255, ETIMEDOUT},
        {"another unit on a line", {"--pty", "--unit", "7"}, 1, ETIMEDOUT},
        {"damaged CRC", {"--pty", "--bad-crc"}, 1, EMBBADCRC},
    };
    for (const Case& test : cases) {
        SimulatorProcess sim(simulator(test.arguments));
        ASSERT_TRUE(sim.started()) << test.name << ": " << sim.error();
        // 200 ms bounds the wait in each case.
        Context client = connectTo(sim, test.unit, 200);
        ASSERT_TRUE(client) << test.name;
        EXPECT_EQ(readAll(client.get()).error, test.error) << test.name;
        client.reset();
        EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << test.name << ": " << sim.errorOutput();
    }
    // The unit it was given is answered.
    SimulatorProcess sim(simulator({"--pty", "--unit", "247"}));
    ASSERT_TRUE(sim.started()) << sim.error();
    // Unit 247 with the default five-second wait.
    Context client = connectTo(sim, 247);
    ASSERT_TRUE(client);
    EXPECT_EQ(readAll(client.get()).registers, defaultBlock());
}

// A serial port as the simulator sees one: the far end of a pseudo-terminal that this test
// drives byte by byte, so the frames on the line are checked exactly.
TEST(Simulator, FramesRtuAnswersOnASerialPort) {
    int master = -1, slave = -1;
    char path[128];
    // The test keeps both ends open until both cases are done; the simulator opens the same
    // terminal by `path`.
    ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::uint16_t crcFlip;  // what the sent CRC differs from the right one by
    };
    const Case cases[] = {
        {"good CRC", {}, 0x0000},
        {"damaged CRC", {"--bad-crc"}, 0xFFFF},
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments{"--serial", path, "--parity", "none"};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        SimulatorProcess sim(simulator(arguments));
        ASSERT_TRUE(sim.started()) << test.name << ": " << sim.error();
        // For --serial the device text is the path as given.
        EXPECT_EQ(sim.device(), path);
        // The same hand-framed read as in the gateway test.
        const std::uint8_t read[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x38, 0x44, 0x18};
        ASSERT_EQ(::write(master, read, sizeof read), static_cast<ssize_t>(sizeof read));
        const std::vector<std::uint8_t> answer = readBytes(master, 117, Timeout(10000));
        ASSERT_EQ(answer.size(), 117u) << test.name;
        // Unit, function and byte count 0x70 = 112, then registers 0 and 1 of the factory block.
        EXPECT_EQ(std::vector<std::uint8_t>(answer.begin(), answer.begin() + 7),
                  (std::vector<std::uint8_t>{0x01, 0x03, 0x70, 0x4D, 0x58, 0x00, 0x01}))
            << test.name;
        // Bytes 3 to 114 are the 112 bytes of the whole factory block.
        EXPECT_EQ(std::vector<std::uint8_t>(answer.begin() + 3, answer.begin() + 115),
                  blockBytes(defaultBlock()))
            << test.name;
        // The CRC comes low byte first: answer[115] low, answer[116] high.
        const std::uint16_t sent = static_cast<std::uint16_t>(answer[115] | answer[116] << 8);
        // The CRC covers the first 115 bytes, the whole frame before it.
        EXPECT_EQ(sent, crc16(answer.data(), 115) ^ test.crcFlip) << test.name;
        EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << test.name << ": " << sim.errorOutput();
    }
    ::close(master);
    ::close(slave);

    // A serial path that cannot be opened ends with status 1 and the system's error text, not the
    // status 2 of a wrong command line.
    const DetachedRun missing =
        runDetached(simulator({"--serial", "/nonexistent/ttyUSB9"}), Timeout(10000));
    EXPECT_EQ(missing.status, ExitStatus::exited(1));
    EXPECT_EQ(missing.err,
              "mixer-controller-sim: /nonexistent/ttyUSB9: No such file or directory\n");
}

TEST(Simulator, NamesAWrongCommandLineAndEndsWithStatus2) {
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    // Each case names the single problem reported; the limits they quote are units 1 to 247,
    // exception codes 1 to 255 and up to 1000000000 failed requests.
    const Case cases[] = {
        {{}, "give exactly one of --tcp, --rtu-tcp, --pty and --serial"},
        {{"--pty", "--tcp", "127.0.0.1:0"},
         "give exactly one of --tcp, --rtu-tcp, --pty and --serial"},
        {{"--rtu-tcp", "127.0.0.1:0", "--tcp", "127.0.0.1:0"},
         "give exactly one of --tcp, --rtu-tcp, --pty and --serial"},
        {{"--rtu-tcp", "[::1]"}, "--rtu-tcp [::1]: expected HOST:PORT, e.g. 127.0.0.1:0"},
        {{"--tcp", "127.0.0.1"}, "--tcp 127.0.0.1: expected HOST:PORT, e.g. 127.0.0.1:0"},
        {{"--tcp", "::1:502"}, "--tcp ::1:502: expected HOST:PORT, e.g. 127.0.0.1:0"},
        {{"--pty", "--unit", "0"}, "--unit 0: expected 1 to 247"},
        {{"--pty", "--set", "measure-time=1.25"},
         "--set measure-time=1.25: expected a number with at most one decimal, -214748364.8 to "
         "214748364.7"},
        {{"--pty", "--set", "measure-time=214748364.8"},
         "--set measure-time=214748364.8: expected a number with at most one decimal, "
         "-214748364.8 to 214748364.7"},
        {{"--pty", "--set", "hopper-disabled.7=yes"},
         "--set hopper-disabled.7=yes: expected a hopper 1-6"},
        {{"--pty", "--set", "reg.56=1"}, "--set reg.56=1: expected reg.N, N 0-55"},
        {{"--pty", "--set", "colour=blue"}, "--set colour=blue: unknown field"},
        {{"--tcp", "127.0.0.1:0", "--bad-crc"},
         "--bad-crc needs RTU frames (--rtu-tcp, --pty or --serial): TCP has no CRC"},
        {{"--tcp", "127.0.0.1:0", "--echo"},
         "--echo needs RTU frames (--rtu-tcp, --pty or --serial)"},
        {{"--rtu-tcp", "127.0.0.1:0", "--line-rate", "19200"},
         "--line-rate belongs to --pty: a serial port is paced by its own UART"},
        {{"--pty", "--baud", "19200"}, "--baud, --parity and --stop-bits belong to --serial"},
        {{"--serial", "/dev/null", "--baud", "12345"},
         "--baud 12345: not a rate the serial line has"},
        {{"--pty", "--exception", "0"}, "--exception 0: expected an exception code, 1 to 255"},
        {{"--pty", "--fail-first", "-1"}, "--fail-first -1: expected 0 to 1000000000 requests"},
        {{"--pty", "--fail-first", "many"}, "--fail-first many: expected 0 to 1000000000 requests"},
        {{"--pty", "--units", "0-3"},
         "--units 0-3: expected units 1 to 247 and ranges, e.g. 1-4,7"},
        {{"--pty", "--units", "4-2"},
         "--units 4-2: expected units 1 to 247 and ranges, e.g. 1-4,7"},
        {{"--pty", "--units", "1,,2"},
         "--units 1,,2: expected units 1 to 247 and ranges, e.g. 1-4,7"},
        {{"--pty", "--units", "1-248"},
         "--units 1-248: expected units 1 to 247 and ranges, e.g. 1-4,7"},
        {{"--pty", "--unit", "3", "--units", "1-2"}, "give --unit or --units, not both"},
        {{"--pty", "--set", "2:measure-time=1"}, "--set 2:measure-time=1: unit 2 is not served"},
        {{"--pty", "--set", "2:measure-time=1", "--units", "1,3"},
         "--set 2:measure-time=1: unit 2 is not served"},
        {{"--pty", "--units", "2", "--set", "x:measure-time=1"},
         "--set x:measure-time=1: expected UNIT:FIELD=VALUE, UNIT 1 to 247"},
        {{"--pty", "--units", "2", "--set", "2:colour=blue"}, "--set 2:colour=blue: unknown field"},
        {{"--tcp", "127.0.0.1:0", "--line-rate", "19200"},
         "--line-rate belongs to --pty: a serial port is paced by its own UART"},
        {{"--pty", "--line-rate", "12345"}, "--line-rate 12345: not a rate the serial line has"},
        {{"--pty", "--dump"}, "--dump needs a value"},
        {{"--pty", "--frobnicate"}, "unknown option --frobnicate"},
        {{"--pty", "extra"}, "unexpected argument extra"},
    };
    for (const Case& test : cases) {
        const DetachedRun run = runDetached(simulator(test.arguments), Timeout(10000));
        // run.error holds the harness's own failure to run or wait for the simulator, and must be
        // empty before its status means anything.
        ASSERT_TRUE(run.error.empty()) << run.error;
        EXPECT_EQ(run.status, ExitStatus::exited(2)) << test.problem;
        // Every refusal is the program's name, the problem and a line pointing to --help, all on
        // stderr.
        EXPECT_EQ(run.err, "mixer-controller-sim: " + test.problem +
                               "\nTry 'mixer-controller-sim --help'.\n");
        // Nothing at all goes to stdout.
        EXPECT_EQ(run.out, "") << test.problem;
    }
}

}  // namespace
}  // namespace mixer::test
