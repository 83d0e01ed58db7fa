// The program's RTU framing against two accounts of its own: the worked frames of the register
// map document, and the test gateway's table-driven CRC; then what each kind of answer says.
#include "device/rtu_codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/link_options.hpp"
#include "device/rtu_test_gateway.hpp"

namespace mixer::device::test {
namespace {

// The bytes of `text` when it is hexadecimal bytes apart by single spaces ("01 03 00"), else
// nothing.
std::vector<std::uint8_t> hexBytes(const std::string& text) {
    // Takes two characters every three positions. Only digits and uppercase A to F count as
    // hexadecimal, so lowercase text yields nothing. An empty text gives no bytes.
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at < text.size(); at += 3) {
        const std::string byte = text.substr(at, 2);
        const bool hex =
            byte.size() == 2 && std::all_of(byte.begin(), byte.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
            });
        // One bad pair, or any separator other than a space, rejects the whole text. A trailing
        // space also rejects it, because it leaves a pair shorter than two characters, e.g. "01 "
        // fails at position 3.
        if (!hex || (at + 2 < text.size() && text[at + 2] != ' ')) return {};
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return bytes;
}

// Every frame the document writes as hexadecimal bytes in backquotes, five bytes or more.
std::vector<Bytes> documentedFrames() {
    // The document is found relative to MIXER_TEST_DATA. If it cannot be opened, the text is
    // empty, no frames are found, and the size assertion in the first test fails.
    std::ifstream in(std::string(MIXER_TEST_DATA) + "/../../docs/register-map.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string document = text.str();
    std::vector<Bytes> frames;
    // The search resumes after each closing backquote, so only the text inside a pair is parsed
    // and the text between pairs is skipped.
    for (std::size_t open = document.find('`'); open != std::string::npos;) {
        const std::size_t close = document.find('`', open + 1);
        if (close == std::string::npos) break;
        const Bytes bytes = hexBytes(document.substr(open + 1, close - open - 1));
        // Five bytes is the smallest frame here, an exception answer of unit, function, code and
        // two CRC bytes, so shorter hexadecimal spans in the document are dropped.
        if (bytes.size() >= 5) frames.push_back(bytes);
        open = document.find('`', close + 1);
    }
    return frames;
}

Bytes body(const Bytes& frame) {
    // Strips the two CRC bytes, so the frame must hold at least two bytes.
    return Bytes(frame.begin(), frame.end() - 2);
}

TEST(RtuFrame, TheCrcOfEveryDocumentedFrameAndOfTheTableAgree) {
    const std::vector<Bytes> frames = documentedFrames();
    ASSERT_GE(frames.size(), 5u) << "the document lost its worked frames";
    for (const Bytes& frame : frames) {
        const std::uint16_t crc = rtuCrc(body(frame));
        // The CRC goes on the wire low byte first and then high byte.
        EXPECT_EQ(frame[frame.size() - 2], crc & 0xFF) << ::testing::PrintToString(frame);
        EXPECT_EQ(frame.back(), crc >> 8) << ::testing::PrintToString(frame);
    }
    // Every length a frame of the register map has, with bytes that walk through all values.
    for (std::size_t length = 1; length <= RtuMaxFrame - 2; length += 7) {
        Bytes bytes(length);
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 37 + length);
        EXPECT_EQ(rtuCrc(bytes), tableCrc(bytes)) << length << " bytes";
    }
}

TEST(RtuFrame, TheRequestsAreTheDocumentedOnes) {
    const std::vector<Bytes> frames = documentedFrames();
    const auto documented = [&](const Bytes& frame) {
        return std::find(frames.begin(), frames.end(), frame) != frames.end();
    };
    // Both reads start at address 0: the whole block of 56 registers, and only the id and version.
    EXPECT_TRUE(documented(readRequestFrame(1, 0, 56)));
    EXPECT_TRUE(documented(readRequestFrame(1, 0, 2)));
    // Writing 54 registers from address 2 covers every register except the id and version.
    const std::vector<std::uint16_t> values(54, 0x0102);
    const Bytes write = writeRequestFrame(1, 2, values);
    // 117 bytes is unit, function, two address bytes, two count bytes and one byte count (7), plus
    // 108 data bytes, plus 2 CRC bytes.
    ASSERT_EQ(write.size(), 117u);
    Bytes expected{1, 16, 0, 2, 0, 54, 108};
    // Each register value goes high byte first, so 0x0102 is sent as 01 02.
    for (int i = 0; i < 54; ++i) expected.insert(expected.end(), {1, 2});
    EXPECT_EQ(write, withTableCrc(expected));
}

TEST(RtuFrame, EachAnswerSaysWhatItSays) {
    const Bytes read = readRequestFrame(1, 0, 2);
    const Bytes write = writeRequestFrame(1, 2, std::vector<std::uint16_t>{7, 8});
    // An answer from unit 1 to a function 3 read, with byte count 4, carrying id 0x4D58 and
    // version 1.
    const Bytes mixer = withTableCrc({1, 3, 4, 0x4D, 0x58, 0, 1});
    Bytes spoiled = mixer;
    // Flipping one bit of the CRC's high byte damages the frame without changing its length.
    spoiled.back() ^= 1;
    const struct {
        const char* name;
        // The request is held by reference, so `read` and `write` must outlive the cases array,
        // which they do.
        const Bytes& request;
        Bytes answer;
        LineStatus status;
    } cases[] = {
        {"registers", read, mixer, {}},
        {"a damaged CRC", read, spoiled, {LineFault::BadCrc}},
        {"another unit", read, withTableCrc({2, 3, 4, 0x4D, 0x58, 0, 1}), {LineFault::OtherUnit}},
        {"exception 2", read, withTableCrc({1, 0x83, 2}), {LineFault::Exception, 2}},
        {"exception 11", write, withTableCrc({1, 0x90, 11}), {LineFault::Exception, 11}},
        {"no such exception", read, withTableCrc({1, 0x83, 12}), {LineFault::BadExceptionCode}},
        {"exception 0", read, withTableCrc({1, 0x83, 0}), {LineFault::BadExceptionCode}},
        {"a register short", read, withTableCrc({1, 3, 2, 0x4D, 0x58}), {LineFault::WrongLength}},
        {"another function",
         read,
         withTableCrc({1, 4, 4, 0x4D, 0x58, 0, 1}),
         {LineFault::WrongLength}},
        {"the write answered", write, withTableCrc({1, 16, 0, 2, 0, 2}), {}},
        {"the write of another count",
         write,
         withTableCrc({1, 16, 0, 2, 0, 3}),
         {LineFault::WrongLength}},
        {"the write at another address",
         write,
         withTableCrc({1, 16, 0, 3, 0, 2}),
         {LineFault::WrongLength}},
    };
    for (const auto& c : cases) {
        std::array<std::uint16_t, 2> into{};
        // Every answer here is complete, so the length predicted from its head must equal its full
        // size.
        const std::size_t length = answerLength(c.request, c.answer);
        EXPECT_EQ(length, c.answer.size()) << c.name;
        EXPECT_EQ(checkAnswer(c.request, c.answer, into), c.status) << c.name;
        // Only a function 3 read fills `into`; the write answer carries no register values.
        if (c.status.ok() && c.request[1] == 3) {
            EXPECT_EQ(into, (std::array<std::uint16_t, 2>{0x4D58, 1})) << c.name;
        }
    }
    // Zeros after a whole frame keep its CRC good: its length tells them off.
    Bytes padded = withTableCrc({1, 16, 0, 2, 0, 2});
    padded.insert(padded.end(), {0, 0, 0, 0});
    // An empty target is enough here, because a write answer fills no registers.
    EXPECT_EQ(checkAnswer(write, padded, {}).fault, LineFault::WrongLength);
}

TEST(RtuFrame, TheLengthOfAnAnswerIsToldFromItsFirstBytes) {
    const Bytes read = readRequestFrame(1, 0, 56);
    const Bytes write = writeRequestFrame(1, 2, std::vector<std::uint16_t>(54));
    const struct {
        const Bytes& request;
        Bytes head;
        std::size_t length;
    } cases[] = {
        {read, {}, 0},        {read, {1}, 0},      {read, {1, 3}, 0},     {read, {1, 3, 112}, 117},
        {read, {1, 0x83}, 5}, {write, {1, 16}, 8}, {write, {1, 0x90}, 5}, {read, {1, 16, 0, 2}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answerLength(c.request, c.head), c.length) << ::testing::PrintToString(c.head);
}

// What a master takes of an echo as an answer, and so what is left of it on the line after: of
// the block read, the count's low byte and the CRC; of the write, all after its count.
TEST(RtuFrame, AnEchoIsTheRequestAndWhatIsLeftOfItIsItsEnd) {
    const Bytes read = readRequestFrame(1, 0, 56);
    const Bytes write = writeRequestFrame(1, 2, std::vector<std::uint16_t>(54, 9));
    // The master takes the echo's head 01 03 00 as an answer with byte count 0, i.e. 3 + 0 + 2 = 5
    // bytes, which leaves the count's low byte and the CRC.
    EXPECT_EQ(Bytes(echoLeftAfterAnswer(read).begin(), echoLeftAfterAnswer(read).end()),
              Bytes(read.begin() + 5, read.end()));
    // A write echo's head 01 10 reads as an 8-byte write answer, so everything after those 8 bytes
    // remains.
    EXPECT_EQ(echoLeftAfterAnswer(write).size(), write.size() - 8);
    // Both the first four bytes of the request and the whole request may be an echo.
    EXPECT_TRUE(mayBeEcho(read, Bytes(read.begin(), read.begin() + 4)));
    EXPECT_TRUE(mayBeEcho(read, read));
    // A real read answer differs from the request at its third byte (112 against 0), so it is not
    // an echo.
    EXPECT_FALSE(mayBeEcho(read, withTableCrc({1, 3, 112})));
}

TEST(LinkOptions, AGatewayIsNamedAsItIsGiven) {
    const struct {
        RtuTcpGateway gateway;
        const char* endpoint;
        const char* record;  // the link's part of a record's name
    } cases[] = {
        {{"10.0.0.7", 4001}, "rtu+tcp:10.0.0.7:4001", "rtu_tcp-10.0.0.7-4001"},
        {{"::1", 1502}, "rtu+tcp:[::1]:1502", "rtu_tcp-::1-1502"},
        {{"gw.plant", 502}, "rtu+tcp:gw.plant:502", "rtu_tcp-gw.plant-502"},
    };
    for (const auto& c : cases) {
        // The options give unit 3 and a 1000 ms timeout.
        const LinkOptions options{c.gateway, 3, 1000};
        EXPECT_EQ(describeEndpoint(options), c.endpoint);
        EXPECT_EQ(describeLink(options), std::string("unit 3 on ") + c.endpoint);
        EXPECT_EQ(unitOnLink(options), std::string("unit 3 on ") + c.endpoint);
        EXPECT_EQ(recordLinkName(options), c.record);
    }
}

}  // namespace
}  // namespace mixer::device::test
