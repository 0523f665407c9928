// Golden byte vectors that pin both framings (client rings and the
// simulator's own encoder and decoder) to the same wire format.

#include "LinkTestUtil.h"
#include "LumoSimFrame.h"
#include "MoMsgInBuffer.h"
#include "MoUtils.h"

#include <gtest/gtest.h>

#include <cstring>

using linktest::Bytes;
using linktest::TestOutBuffer;

namespace {

// TxFrameFactor(0) as the first message after start (seq 1).
const std::vector<uint8_t> kTxFrameFactor0 = Bytes({0x3C, 0x5A, 0xA5, 0xC3, 0x00, 0x00, 0x01, 0x00, 0x32, 0x00,
                                                    0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC9, 0x6D, 0xD6, 0x9C});
// Ping(1) as the second message (seq 2); CRC-8 of 01 00 is 0x15.
const std::vector<uint8_t> kPing1 = Bytes(
    {0x3C, 0x5A, 0xA5, 0xC3, 0x00, 0x15, 0x02, 0x00, 0xC8, 0x00, 0x02, 0x00, 0x01, 0x00, 0xC9, 0x6D, 0xD6, 0x9C});

} // namespace

TEST(FrameGolden, Crc8CheckValueOfBothImplementations)
{
    // The nine ASCII digits are the usual CRC check input; the client's MoUtils and the
    // simulator's lumosim implementations must both give 0xF4 for it.
    const char* check = "123456789";
    EXPECT_EQ(MoUtils::CRC8(reinterpret_cast<const uint8_t*>(check), 9), 0xF4);
    EXPECT_EQ(lumosim::Crc8(reinterpret_cast<const uint8_t*>(check), 9), 0xF4);
    // An empty input leaves the register at zero, which is why a frame with no body carries CRC 0
    // in its head.
    EXPECT_EQ(MoUtils::CRC8(nullptr, 0), 0);
    // The table is the polynomial's: entry 1 is the polynomial itself.
    EXPECT_EQ(MoUtils::CRC8_table[1], 0x07);
    // Building entry 0x80 folds the polynomial in three times while shifting, so this checks the
    // table beyond its first entries.
    EXPECT_EQ(MoUtils::CRC8_table[0x80], 0x89);
}

TEST(FrameGolden, ClientEncodesTheGoldenFrames)
{
    TestOutBuffer out;
    const MoMsg::Body::TxFrameFactor factor = 0;
    // Each TestOutBuffer numbers its packets from 1, so this push becomes seq 1 and the ping seq
    // 2, matching the two goldens.
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::TxFrameFactor, nullptr, factor));
    const MoMsg::Body::PingType ping = MoMsg::Body::PingType::WaitingInfo;
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::Ping, nullptr, ping));
    std::vector<uint8_t> expected = kTxFrameFactor0;
    expected.insert(expected.end(), kPing1.begin(), kPing1.end());
    EXPECT_EQ(out.Drain(), expected);
}

TEST(FrameGolden, SimulatorEncodesTheGoldenFrames)
{
    // Given the same type, sequence and body bytes, the simulator's encoder must produce the
    // identical frames.
    EXPECT_EQ(lumosim::Encode(50, 1, Bytes({0, 0, 0, 0}), 0), kTxFrameFactor0);
    EXPECT_EQ(lumosim::Encode(200, 2, Bytes({1, 0}), 0), kPing1);
}

TEST(FrameGolden, EmptyBodyIsSixteenBytesWithCrcZero)
{
    TestOutBuffer out;
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::Disconnect));
    const auto bytes = out.Drain();
    // A frame is a 12-byte head plus 4 trailing bytes around the body: 16 here, 20 for the 4-byte
    // factor body and 18 for the 2-byte ping.
    EXPECT_EQ(bytes, Bytes({0x3C, 0x5A, 0xA5, 0xC3, 0, 0, 1, 0, 20, 0, 0, 0, 0xC9, 0x6D, 0xD6, 0x9C}));
    EXPECT_EQ(lumosim::Encode(20, 1, {}, 0), bytes);
}

TEST(FrameGolden, RevisionTwoForLumoInfoAndLumoConfig)
{
    TestOutBuffer out;
    MoMsg::Body::LumoConfig config;
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::LumoConfig, nullptr, config));
    const auto bytes = out.Drain();
    // 36 is the 16 framing bytes plus the 20-byte LumoConfig body.
    ASSERT_EQ(bytes.size(), 36u);
    EXPECT_EQ(bytes[4], 2);
    // 20-byte body: logLevel 2, ..., stateReportInterval 200 at 14, 0x30 at 18.
    EXPECT_EQ(bytes[12], 2);
    EXPECT_EQ(bytes[12 + 14], 200);
    EXPECT_EQ(bytes[12 + 18], 0x30);
    // Byte 5 of the head holds the CRC-8 of the body that starts at byte 12.
    EXPECT_EQ(bytes[5], lumosim::Crc8(&bytes[12], 20));
}

TEST(FrameGolden, BothDecodersReadTheGoldenFrames)
{
    std::vector<uint8_t> stream = kTxFrameFactor0;
    stream.insert(stream.end(), kPing1.begin(), kPing1.end());

    MoMsgInBuffer in(4096, "test");
    ASSERT_TRUE(in.Append(stream.data(), stream.size()));
    MoMsg::Head head;
    std::vector<uint8_t> body;
    ASSERT_TRUE(in.PopMessage(head, body));
    // Unary plus turns the head fields into plain integers, so they are compared and printed as
    // numbers.
    EXPECT_EQ(+head.type, 50);
    EXPECT_EQ(+head.seq, 1);
    EXPECT_EQ(body, Bytes({0, 0, 0, 0}));
    ASSERT_TRUE(in.PopMessage(head, body));
    EXPECT_EQ(+head.type, 200);
    EXPECT_EQ(+head.crc, 0x15);
    EXPECT_EQ(body, Bytes({1, 0}));
    // With both frames consumed, the buffer holds no whole message and reports false.
    EXPECT_FALSE(in.PopMessage(head, body));

    // The simulator's decoder must split the same stream into the same two frames.
    lumosim::Decoder decoder;
    decoder.Feed(stream.data(), stream.size());
    lumosim::Frame frame;
    ASSERT_TRUE(decoder.Next(frame));
    EXPECT_EQ(frame.type, 50);
    ASSERT_TRUE(decoder.Next(frame));
    EXPECT_EQ(frame.type, 200);
    EXPECT_EQ(frame.seq, 2);
    EXPECT_FALSE(decoder.Next(frame));
}
