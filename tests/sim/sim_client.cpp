// The simulator tests' client side: libmodbus against a running simulator, the literal blocks,
// and the dump file parsed line by line.
#include "sim/sim_client.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace mixer::test {

Context connectTo(const SimulatorProcess& sim, int unit, int timeoutMs) {
    const std::string& device = sim.device();
    // A "tcp:" device means libmodbus TCP to the simulator's loopback port; any other device text
    // is taken as a serial path.
    modbus_t* context = device.rfind("tcp:", 0) == 0
                            ? modbus_new_tcp("127.0.0.1", sim.tcpPort())
                            // A pseudo-terminal carries no parity: 8N2, as the rule for none.
                            : modbus_new_rtu(device.c_str(), 19200, 'N', 8, 2);
    if (context == nullptr) return nullptr;
    modbus_set_slave(context, unit);
    // Zero seconds and timeoutMs * 1000 microseconds, so the 5000 default is 5 000 000 µs.
    modbus_set_response_timeout(context, 0, static_cast<std::uint32_t>(timeoutMs) * 1000);
    // A failed connect fails the test, frees the context and returns null; callers ASSERT on the
    // result.
    if (modbus_connect(context) != 0) {
        ADD_FAILURE() << "cannot connect to " << device << ": " << modbus_strerror(errno);
        modbus_free(context);
        return nullptr;
    }
    // Drops any bytes already waiting before the first request.
    modbus_flush(context);
    return Context(context);
}

Block readAll(modbus_t* context) {
    Block block;
    // Anything but all 56 registers from address 0 records errno, a libmodbus EMBX code or a
    // system error such as ETIMEDOUT.
    if (modbus_read_registers(context, 0, BlockSize, block.registers.data()) != BlockSize) {
        block.error = errno;
    }
    return block;
}

int writeSettings(modbus_t* context, const Registers& registers) {
    // 56 - 2 = 54 registers, addresses 2 to 55.
    const int count = BlockSize - FirstWritable;
    return modbus_write_registers(context, FirstWritable, count,
                                  registers.data() + FirstWritable) == count
               ? 0
               : errno;
}

std::string errorName(int error) {
    // Zero is named "success" rather than passed to modbus_strerror.
    return error == 0 ? "success" : modbus_strerror(error);
}

Registers defaultBlock() {
    return {
        0x4D58, 0x0001, 0x0001, 0x0020, 0x0000, 0x0023, 0x0000, 0x002D,  //
        0x0000, 0x0032, 0x0000, 0x0032, 0x0000, 0x0032, 0x0000, 0x0032,  //
        0x0000, 0x0032, 0x0000, 0x0032, 0x0000, 0x0014, 0x0000, 0x0014,  //
        0x0000, 0x0014, 0x0000, 0x0014, 0x0000, 0x0014, 0x0000, 0x0014,  //
        0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A,  //
        0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A,  //
        0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A, 0x0000, 0x000A,  //
    };
}

// Auto closing off, hoppers 1-5 disabled, measure time -0.7, load timeout 12345678.9, and
// per-hopper values of every sign and size: -100000.0 - h, 7000.0 + h, h * 6553.6, -0.1 (h+1).
Registers otherBlock() {
    return {
        0x4D58, 0x0001, 0x0000, 0x001F, 0xFFFF, 0xFFF9, 0x075B, 0xCD15,  //
        0xFFF0, 0xBDC0, 0xFFF0, 0xBDBF, 0xFFF0, 0xBDBE, 0xFFF0, 0xBDBD,  //
        0xFFF0, 0xBDBC, 0xFFF0, 0xBDBB, 0x0001, 0x1170, 0x0001, 0x1171,  //
        0x0001, 0x1172, 0x0001, 0x1173, 0x0001, 0x1174, 0x0001, 0x1175,  //
        0x0000, 0x0000, 0x0001, 0x0000, 0x0002, 0x0000, 0x0003, 0x0000,  //
        0x0004, 0x0000, 0x0005, 0x0000, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE,  //
        0xFFFF, 0xFFFD, 0xFFFF, 0xFFFC, 0xFFFF, 0xFFFB, 0xFFFF, 0xFFFA,  //
    };
}

namespace {

// Reads one unit's lines from `in`, up to the next "unit N" line (left in `next`).
Dump readSection(std::istream& in, std::string& next) {
    Dump dump;
    // Set here, so only a file that could not be opened gives a Dump with exists false.
    dump.exists = true;
    // Register lines must come in address order from 0; each is checked against this counter.
    int expectedAddress = 0;
    std::string line;
    next.clear();
    while (std::getline(in, line)) {
        // A "unit " line ends this section and is handed back in `next` for the caller to use as
        // its next heading; at end of file `next` stays empty.
        if (line.rfind("unit ", 0) == 0) {
            next = line;
            break;
        }
        if (line.rfind("write ", 0) == 0) {
            dump.writes.push_back(line);
            continue;
        }
        if (line.rfind("requests ", 0) == 0) {
            // A second requests line fails the test and its count replaces the first.
            EXPECT_EQ(dump.requests, -1) << "a second count of requests: " << line;
            // substr(9) skips "requests ".
            dump.requests = std::stol(line.substr(9));
            continue;
        }
        int address = -1;
        unsigned word = 0;
        // The counter moves only when the line parses, so a wrong address counts as a place taken
        // while an unparsed line does not.
        if (std::sscanf(line.c_str(), "register %d 0x%4X", &address, &word) != 2 ||
            address != expectedAddress++) {
            ADD_FAILURE() << "dump line out of place: " << line;
            continue;
        }
        dump.registers[static_cast<std::size_t>(address)] = static_cast<std::uint16_t>(word);
    }
    // Every register line, 0 to 55, and one requests line must have appeared.
    EXPECT_EQ(expectedAddress, BlockSize) << "register lines in the dump";
    EXPECT_NE(dump.requests, -1) << "no count of requests in the dump";
    return dump;
}

}  // namespace

Dump readDump(const std::string& path) {
    std::ifstream in(path);
    // A missing file yields exists false, which callers ASSERT on.
    if (!in) return {};
    std::string next;
    Dump dump = readSection(in, next);
    EXPECT_EQ(next, "") << "a dump of one unit names a unit";
    return dump;
}

std::map<int, Dump> readUnitDumps(const std::string& path) {
    std::map<int, Dump> units;
    std::ifstream in(path);
    std::string heading;
    // A missing or empty file gives an empty map.
    if (!in || !std::getline(in, heading)) return units;
    // Each pass reads one unit's section; readSection leaves the next heading in `heading`, and an
    // empty one at end of file ends the loop.
    while (heading.rfind("unit ", 0) == 0) {
        // substr(5) skips "unit ".
        const int unit = std::stoi(heading.substr(5));
        EXPECT_EQ(units.count(unit), 0u) << "unit " << unit << " twice in the dump";
        units[unit] = readSection(in, heading);
    }
    // A first line that is not a unit heading never enters the loop and fails here.
    EXPECT_EQ(heading, "") << "a dump line before any unit line";
    return units;
}

ScratchFile::ScratchFile() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    for (char& c : name) {
        // Parameterised suites and tests carry '/' in their names; replacing it keeps the name a
        // single path component.
        if (c == '/') c = '_';
    }
    // The process id keeps the names of two runs of the same test apart.
    path_ = ::testing::TempDir() + "sim_" + name + "_" + std::to_string(getpid());
    // Removing a leftover file means any dump found later was written during this test.
    std::remove(path_.c_str());
}

ScratchFile::~ScratchFile() {
    std::remove(path_.c_str());
}

std::vector<std::string> simulator(std::vector<std::string> arguments) {
    // MIXER_SIM_BINARY goes in front as the program to run.
    arguments.insert(arguments.begin(), MIXER_SIM_BINARY);
    return arguments;
}

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // Each byte is XORed into the low byte, then eight right shifts, XORing 0xA001
            // whenever the bit shifted out was 1.
            crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = crc16(bytes.data(), bytes.size());
    // Low byte first, as the RTU frame carries its CRC.
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

std::vector<std::uint8_t> blockBytes(const Registers& registers) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t word : registers) {
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        // High byte first: 56 words give 112 bytes.
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
    }
    return bytes;
}

std::vector<std::uint8_t> readBytes(int fd, std::size_t count, Timeout timeout) {
    std::vector<std::uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // May return fewer than `count` bytes at the deadline, or more, since each read takes up to
    // 256 bytes.
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fd, POLLIN, 0};
        // Waits at most 50 ms at a time so the deadline is checked often; a poll error or timeout
        // just goes round again.
        if (::poll(&readable, 1, 50) <= 0) continue;
        std::uint8_t chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read of 0 or -1 adds nothing, and the loop runs on until the deadline.
        if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

}  // namespace mixer::test
