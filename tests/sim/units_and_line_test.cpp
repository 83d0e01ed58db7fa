// The simulator as a line of several units and as a paced serial line: each unit's registers,
// who answers for a unit not served, the frames read by their length, the block it starts on
// against the map document, and its options against its manual page.
#include <pty.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "device/register_map.hpp"
#include "sim/sim_client.hpp"

namespace mixer::test {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string DocsFolder = std::string(MIXER_TEST_DATA) + "/../../docs/";

// The block the simulator starts on is, word for word, the one the map document lists, and
// the program's own codec reads it as the factory defaults: two accounts that agree.
TEST(Simulator, StartsOnTheFactoryBlockOfTheMapDocument) {
    const std::string document = fileText(DocsFolder + "register-map.md");
    const std::size_t listing = document.find("```", document.find("The factory defaults"));
    ASSERT_NE(listing, std::string::npos) << "no listing of the factory block";
    const std::size_t listingEnd = document.find("```", listing + 3);
    std::istringstream words(document.substr(listing + 3, listingEnd - listing - 3));
    Registers documented{};
    for (std::uint16_t& word : documented) {
        std::string hex;
        ASSERT_TRUE(words >> hex);
        word = static_cast<std::uint16_t>(std::stoul(hex, nullptr, 16));
    }
    EXPECT_EQ(documented, defaultBlock());

    SimulatorProcess sim(simulator({"--tcp", "127.0.0.1:0"}));
    ASSERT_TRUE(sim.started()) << sim.error();
    Context client = connectTo(sim);
    ASSERT_TRUE(client);
    const Block block = readAll(client.get());
    ASSERT_EQ(block.error, 0) << errorName(block.error);
    EXPECT_EQ(block.registers, defaultBlock());
    const Result<Settings> decoded = device::decodeRegisters(block.registers);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded.value(), factoryDefaults());
}

TEST_P(OnEachLine, ServesSeveralUnitsEachWithItsOwnRegisters) {
    ScratchFile dumpFile;
    SimulatorProcess sim(
        withLine({"--units", "2-3,5", "--set", "measure-time=4.2", "--set", "3:load-timeout=9.9",
                  "--set", "5:reg.55=0xBEEF", "--dump", dumpFile.path()}));
    ASSERT_TRUE(sim.started()) << sim.error();
    Context client = connectTo(sim, 2);
    ASSERT_TRUE(client);
    modbus_t* c = client.get();

    Registers common = defaultBlock();
    common[5] = 42;
    Registers three = common;
    three[7] = 99;
    Registers five = common;
    five[55] = 0xBEEF;
    const std::map<int, Registers> start{{2, common}, {3, three}, {5, five}};
    for (const auto& [unit, expected] : start) {
        modbus_set_slave(c, unit);
        const Block block = readAll(c);
        ASSERT_EQ(block.error, 0) << "unit " << unit << ": " << errorName(block.error);
        EXPECT_EQ(block.registers, expected) << "unit " << unit;
    }
    modbus_set_slave(c, 3);
    ASSERT_EQ(writeSettings(c, otherBlock()), 0);
    modbus_set_slave(c, 2);
    EXPECT_EQ(readAll(c).registers, common) << "a write to unit 3 reached unit 2";

    // The others: a line is silent for them; a gateway says the unit did not respond.
    modbus_set_response_timeout(c, 0, 200000);
    for (const int unit : {1, 4, 6, 247}) {
        modbus_set_slave(c, unit);
        EXPECT_EQ(readAll(c).error, tcp() ? EMBXGTAR : ETIMEDOUT) << "unit " << unit;
    }

    const std::map<int, Dump> dump = readUnitDumps(dumpFile.path());
    ASSERT_EQ(dump.size(), 3u);
    EXPECT_EQ(dump.at(2).registers, common);
    EXPECT_EQ(dump.at(3).registers, otherBlock());
    EXPECT_EQ(dump.at(5).registers, five);
    EXPECT_EQ(dump.at(2).writes, std::vector<std::string>{});
    EXPECT_EQ(dump.at(3).writes, std::vector<std::string>{"write 16 2 54 written"});
    EXPECT_EQ(dump.at(2).requests, 2);
    EXPECT_EQ(dump.at(3).requests, 2);
    EXPECT_EQ(dump.at(5).requests, 1);
    client.reset();
    EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << sim.errorOutput();
}

// One unit given as a list is a gateway's unit over TCP; with --unit it stays silent for the
// others, as it always was.
TEST(Simulator, AnswersForUnitsNotServedOnlyAsAGateway) {
    struct Case {
        std::vector<std::string> arguments;
        int error;
    };
    const Case cases[] = {
        {{"--tcp", "127.0.0.1:0", "--units", "1"}, EMBXGTAR},
        {{"--tcp", "127.0.0.1:0", "--unit", "1"}, ETIMEDOUT},
        {{"--tcp", "127.0.0.1:0"}, ETIMEDOUT},
    };
    for (const Case& test : cases) {
        SimulatorProcess sim(simulator(test.arguments));
        ASSERT_TRUE(sim.started()) << sim.error();
        Context client = connectTo(sim, 9, 200);
        ASSERT_TRUE(client);
        EXPECT_EQ(readAll(client.get()).error, test.error) << test.arguments.back();
        modbus_set_slave(client.get(), 1);
        modbus_set_response_timeout(client.get(), 5, 0);
        EXPECT_EQ(readAll(client.get()).registers, defaultBlock()) << test.arguments.back();
    }
}

// The bytes a client writes at once may hold several frames: each is read by the length its
// function code gives, so none is lost or merged with the next.
TEST(Simulator, ReadsEachFrameOnALineByItsLength) {
    const std::vector<std::uint8_t> readOne = withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x38});
    const std::vector<std::uint8_t> readSeven = withCrc({0x07, 0x03, 0x00, 0x00, 0x00, 0x38});
    std::vector<std::uint8_t> writeOne{0x01, 0x10, 0x00, 0x02, 0x00, 0x36, 0x6C};
    const std::vector<std::uint8_t> other = blockBytes(otherBlock());
    writeOne.insert(writeOne.end(), other.begin() + 4, other.end());
    writeOne = withCrc(writeOne);
    std::vector<std::uint8_t> answerDefaults{0x01, 0x03, 0x70};
    const std::vector<std::uint8_t> defaults = blockBytes(defaultBlock());
    answerDefaults.insert(answerDefaults.end(), defaults.begin(), defaults.end());
    answerDefaults = withCrc(answerDefaults);
    std::vector<std::uint8_t> answerOther{0x01, 0x03, 0x70};
    answerOther.insert(answerOther.end(), other.begin(), other.end());
    answerOther = withCrc(answerOther);
    const std::vector<std::uint8_t> answerWrite = withCrc({0x01, 0x10, 0x00, 0x02, 0x00, 0x36});

    const auto joined = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> written;
        std::vector<std::uint8_t> answered;
        long requests;
    };
    const Case cases[] = {
        {"two reads", joined({readOne, readOne}), joined({answerDefaults, answerDefaults}), 2},
        {"a read for another unit, then one", joined({readSeven, readOne}), answerDefaults, 1},
        {"a write, then a read", joined({writeOne, readOne}), joined({answerWrite, answerOther}),
         2},
    };
    int master = -1, slave = -1;
    char path[128];
    ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
    for (const Case& test : cases) {
        ScratchFile dumpFile;
        SimulatorProcess sim(simulator(
            {"--serial", path, "--parity", "none", "--units", "1-3", "--dump", dumpFile.path()}));
        ASSERT_TRUE(sim.started()) << test.name << ": " << sim.error();
        ASSERT_EQ(::write(master, test.written.data(), test.written.size()),
                  static_cast<ssize_t>(test.written.size()));
        EXPECT_EQ(readBytes(master, test.answered.size(), Timeout(10000)), test.answered)
            << test.name;
        EXPECT_EQ(readUnitDumps(dumpFile.path()).at(1).requests, test.requests) << test.name;
        EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << test.name << ": " << sim.errorOutput();
    }
    ::close(master);
    ::close(slave);
}

// A paced line answers as an unpaced one does, at a slow rate and a fast one, with a silent
// address asked in between. How long it takes is for the benchmarks.
TEST(Simulator, AnswersRightOnAPacedLine) {
    for (const char* rate : {"9600", "115200"}) {
        ScratchFile dumpFile;
        SimulatorProcess sim(
            simulator({"--pty", "--line-rate", rate, "--units", "1,2", "--dump", dumpFile.path()}));
        ASSERT_TRUE(sim.started()) << rate << ": " << sim.error();
        Context client = connectTo(sim, 3, 200);
        ASSERT_TRUE(client);
        modbus_t* c = client.get();
        EXPECT_EQ(readAll(c).error, ETIMEDOUT) << rate;
        modbus_set_response_timeout(c, 5, 0);
        modbus_set_slave(c, 2);
        EXPECT_EQ(readAll(c).registers, defaultBlock()) << rate;
        ASSERT_EQ(writeSettings(c, otherBlock()), 0) << rate;
        EXPECT_EQ(readAll(c).registers, otherBlock()) << rate;
        modbus_set_slave(c, 1);
        EXPECT_EQ(readAll(c).registers, defaultBlock()) << rate;
        const std::map<int, Dump> dump = readUnitDumps(dumpFile.path());
        EXPECT_EQ(dump.at(2).writes, std::vector<std::string>{"write 16 2 54 written"}) << rate;
        EXPECT_EQ(dump.at(2).requests, 3) << rate;
        client.reset();
        EXPECT_EQ(sim.stop(), ExitStatus::exited(0)) << rate << ": " << sim.errorOutput();
    }
}

// The option names in `line`: each "--" (in the manual page's source "\\-\\-") and the
// letters and dashes after it.
std::vector<std::string> optionNames(std::string line) {
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 1);
    std::vector<std::string> names;
    for (std::size_t at = 0; (at = line.find("--", at)) != std::string::npos;) {
        at += 2;
        std::size_t end = at;
        while (end < line.size() &&
               (std::islower(static_cast<unsigned char>(line[end])) || line[end] == '-')) {
            ++end;
        }
        if (end > at) names.push_back(line.substr(at, end - at));
        at = end;
    }
    return names;
}

// Every option --help lists has an entry in the manual page, and the other way round.
TEST(Simulator, HelpAndManualPageNameTheSameOptions) {
    const DetachedRun help = runDetached(simulator({"--help"}), Timeout(10000));
    ASSERT_EQ(help.status, ExitStatus::exited(0));
    std::set<std::string> listed;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  --", 0) == 0) listed.insert(optionNames(line).front());
    }
    std::set<std::string> documented;
    std::istringstream page(fileText(DocsFolder + "mixer-controller-sim.1"));
    bool afterTp = false;
    for (std::string line; std::getline(page, line);) {
        if (afterTp) {
            for (const std::string& name : optionNames(line)) documented.insert(name);
        }
        afterTp = line == ".TP";
    }
    EXPECT_EQ(listed, documented);
    for (const char* name : {"tcp", "units", "line-rate", "fail-first", "lose-write-answer"}) {
        EXPECT_EQ(listed.count(name), 1u) << name << " in\n" << help.out;
    }
}

}  // namespace
}  // namespace mixer::test
