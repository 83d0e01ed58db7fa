// What the simulator's tests share: a Modbus client of a running simulator, the blocks they
// write and expect word for word, the dump file read back, and the raw RTU bytes of a line.
#pragma once

#include <modbus.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/simulator_process.hpp"

namespace mixer::test {

inline constexpr int BlockSize = 56;  // holding registers 0..55
inline constexpr int FirstWritable = 2;

using Registers = std::array<std::uint16_t, BlockSize>;

struct ContextCloser {
    void operator()(modbus_t* context) const {
        modbus_close(context);
        modbus_free(context);
    }
};
using Context = std::unique_ptr<modbus_t, ContextCloser>;

// A client of `sim` for `unit`, connected; the generous timeout is a deadline, never a figure.
Context connectTo(const SimulatorProcess& sim, int unit = 1, int timeoutMs = 5000);

// The whole block, or the errno of the failure.
struct Block {
    Registers registers{};
    int error = 0;
};

Block readAll(modbus_t* context);
// Writes addresses 2..55 of `registers` in one request; 0 or the errno of the failure.
int writeSettings(modbus_t* context, const Registers& registers);
std::string errorName(int error);

// The factory block as the register map document lists it.
Registers defaultBlock();
// A block unlike the defaults in every written register.
Registers otherBlock();

// One unit's part of the dump file: the registers, the write lines and the count of requests.
struct Dump {
    bool exists = false;
    Registers registers{};
    std::vector<std::string> writes;
    long requests = -1;  // -1: no such line
};

// The dump of a simulator serving one unit: no line names a unit.
Dump readDump(const std::string& path);
// The dump of a simulator serving several units, by the unit each "unit N" line names.
std::map<int, Dump> readUnitDumps(const std::string& path);

// A file name of this test's own, removed when the test ends.
class ScratchFile {
public:
    ScratchFile();
    ~ScratchFile();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The simulator's command line with `arguments`.
std::vector<std::string> simulator(std::vector<std::string> arguments);

// The line arguments of a TCP simulator on a free loopback port, or of one on a pseudo-terminal.
class OnEachLine : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    std::vector<std::string> withLine(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), GetParam().begin(), GetParam().end());
        return simulator(arguments);
    }
    bool tcp() const { return GetParam().front() == "--tcp"; }
};

// The Modbus RTU check: CRC-16, reflected polynomial 0xA001, starting at 0xFFFF.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length);
// `bytes` with their CRC after them, low byte first.
std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> bytes);
std::vector<std::uint8_t> blockBytes(const Registers& registers);
// Reads from `fd` until `count` bytes have arrived or the deadline passes.
std::vector<std::uint8_t> readBytes(int fd, std::size_t count, Timeout timeout);

}  // namespace mixer::test
