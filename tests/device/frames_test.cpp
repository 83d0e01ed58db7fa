// The frame codec against the register map document's bytes, and the judgement of an answer
// against its request: each way an answer can be wrong, and how long an RTU answer is.
#include "device/frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mixer::device {
namespace {

TEST(Frames, RequestsAreTheBytesTheRegisterMapDocumentGives) {
    // A read of 56 registers from address 0 on unit 1: the RTU frame ends in its two CRC bytes,
    // while the TCP frame begins with the transaction number passed, 0x1234, and carries no CRC.
    const Request read = readRequest(1, 0, 56);
    EXPECT_EQ(rtuFrame(read.unit, read.pdu),
              (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x38, 0x44, 0x18}));
    EXPECT_EQ(tcpFrame(read, 0x1234),
              (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x38}));
    const std::vector<std::uint16_t> values(54, 0xFFC9);
    const Request write = writeRequest(7, 2, values);
    // The 54 values make 108 data bytes. RTU adds unit, function, address, count, byte count and
    // two CRC bytes for 117; TCP drops the unit and CRC for its 7-byte header, giving 121.
    EXPECT_EQ(rtuFrame(write.unit, write.pdu).size(), 117u);
    EXPECT_EQ(tcpFrame(write, 1).size(), 121u);
    EXPECT_TRUE(rtuCrcMatches(rtuFrame(write.unit, write.pdu)));
}

TEST(Frames, AnRtuAnswersLengthComesFromItsFirstBytes) {
    const struct {
        Bytes head;
        std::size_t length;
    } cases[] = {
        {{0x01}, NeedMore},        {{0x01, 0x03}, NeedMore},
        {{0x01, 0x03, 0x70}, 117}, {{0x01, 0x03, 0x04}, 9},
        {{0x01, 0x10}, 8},         {{0x01, 0x83}, 5},
        {{0x01, 0x90, 0x02}, 5},   {{0x01, 0x2B}, UnknownLength},
    };
    // The length is NeedMore until the function byte is there, and for a read until its byte count
    // is too. A read answer is 3 bytes, then its byte count, then 2 of CRC, so a count of 4 gives
    // 9. An exception answer is 5 bytes and a write's echo 8.
    for (const auto& c : cases) {
        EXPECT_EQ(rtuAnswerLength(c.head), c.length) << int{c.head.back()};
    }
}

TEST(Frames, AnAnswerIsJudgedAgainstTheRequestItAnswers) {
    const Request read = readRequest(1, 0, 2);
    const Request write = writeRequest(1, 2, std::vector<std::uint16_t>(54, 0));
    // Each answer is a PDU without unit or CRC, paired with the request it claims to answer and
    // the status judgeAnswer must give.
    const struct {
        const char* name;
        const Request& request;
        Bytes pdu;
        LineStatus status;
    } cases[] = {
        {"a read answered", read, {0x03, 0x04, 0x4D, 0x58, 0x00, 0x01}, {}},
        {"a byte count of more registers than asked",
         read,
         {0x03, 0x06, 0x4D, 0x58, 0x00, 0x01, 0x00, 0x00},
         {LineFault::WrongLength}},
        {"bytes after the registers",
         read,
         {0x03, 0x04, 0x4D, 0x58, 0x00, 0x01, 0, 0, 0, 0},
         {LineFault::WrongLength}},
        {"fewer bytes than its count", read, {0x03, 0x04, 0x4D, 0x58}, {LineFault::WrongLength}},
        {"an exception", read, {0x83, 0x02}, {LineFault::Exception, 2}},
        {"a gateway's exception", read, {0x83, 0x0B}, {LineFault::Exception, 11}},
        {"exception 0, which no exception is", read, {0x83, 0x00}, {LineFault::BadExceptionCode}},
        {"another function's answer", read, {0x04, 0x04, 0, 0, 0, 0}, {LineFault::Mismatched}},
        {"a write answered", write, {0x10, 0x00, 0x02, 0x00, 0x36}, {}},
        {"a write's echo of another address",
         write,
         {0x10, 0x00, 0x00, 0x00, 0x36},
         {LineFault::Mismatched}},
        {"a write's echo of another count",
         write,
         {0x10, 0x00, 0x02, 0x00, 0x35},
         {LineFault::Mismatched}},
        {"a write's answer cut short", write, {0x10, 0x00, 0x02}, {LineFault::WrongLength}},
        {"nothing", read, {}, {LineFault::WrongLength}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `into` gets as many slots as the request asks registers, so the answered read's two
        // values fill it exactly.
        std::vector<std::uint16_t> into(static_cast<std::size_t>(c.request.count));
        EXPECT_EQ(judgeAnswer(c.request, c.pdu, into), c.status);
        // Only the answered read carries values to compare. The case holds its request by
        // reference, so the read is told apart by address.
        if (c.status.ok() && &c.request == &read) {
            EXPECT_EQ(into, (std::vector<std::uint16_t>{0x4D58, 0x0001}));
        }
    }
}

}  // namespace
}  // namespace mixer::device
