// The output ring: whole-frame pushes, sequence numbers, wrap-around, and
// concurrent producers that never interleave.

#include "LinkTestUtil.h"
#include "LumoSimFrame.h"

#include <gtest/gtest.h>

#include <thread>

using linktest::Bytes;
using linktest::TestOutBuffer;

namespace {
// Feeds the whole drained stream to the simulator's decoder and collects every frame it yields;
// the dropped check makes any malformed byte from the ring fail the calling test.
std::vector<lumosim::Frame> Decode(const std::vector<uint8_t>& bytes)
{
    lumosim::Decoder decoder;
    decoder.Feed(bytes.data(), bytes.size());
    std::vector<lumosim::Frame> frames;
    lumosim::Frame frame;
    while (decoder.Next(frame))
        frames.push_back(frame);
    EXPECT_EQ(decoder.dropped, 0u);
    return frames;
}
} // namespace

TEST(OutBuffer, PushNeedingExactlyTheFreeSpaceSucceedsOneMoreIsRefused)
{
    // A 100-byte ring, so an 84-byte body plus its 16 bytes of framing fills it exactly.
    TestOutBuffer out(100);
    std::vector<uint8_t> body(84, 0x55); // 84 + 16 = 100
    EXPECT_TRUE(out.PushPacketWithBuffer(MoMsg::Type::TextBatch, nullptr, body.size(), body.data()));
    EXPECT_EQ(out.Count(), 100u);
    // Draining first gives the second push all 100 bytes again; 85 + 16 = 101 is one too many, and
    // Count staying 0 shows that nothing partial was written.
    out.Drain();

    std::vector<uint8_t> tooBig(85, 0x55);
    EXPECT_FALSE(out.PushPacketWithBuffer(MoMsg::Type::TextBatch, nullptr, tooBig.size(), tooBig.data()));
    EXPECT_EQ(out.Count(), 0u);
    EXPECT_EQ(out.refused, 1);
}

TEST(OutBuffer, SequenceRules)
{
    TestOutBuffer out;
    uint16_t slot = 0;
    // The first push through the slot takes counter value 2 and stores it there. The second push
    // reuses the stored 2 and leaves the counter alone, so the next plain Ping gets 3.
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::Ping));            // 1
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::GetFwCrc, &slot)); // 2, also into the slot
    EXPECT_EQ(slot, 2);
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::GetFwCrc, &slot)); // the slot's number, counter untouched
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::Ping));            // 3
    // Answers take the request's type and sequence number rather than the counter's, so type 650
    // and seq 0 or 4321 come back as given.
    MoMsg::Head request;
    request.type = 650;
    request.seq = 0; // a device request numbered 0 is answered with 0
    const int32_t status = -20;
    ASSERT_TRUE(out.PushAnswer(request, status));
    request.seq = 4321;
    ASSERT_TRUE(out.PushAnswerWithBuffer(request, 3, "abc"));

    const auto frames = Decode(out.Drain());
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].seq, 1);
    EXPECT_EQ(frames[1].seq, 2);
    EXPECT_EQ(frames[2].seq, 2);
    EXPECT_EQ(frames[3].seq, 3);
    EXPECT_EQ(frames[4].seq, 0);
    EXPECT_EQ(frames[4].type, 650);
    // The int32 status -20 appears as its four little-endian bytes.
    EXPECT_EQ(frames[4].body, Bytes({0xEC, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(frames[5].seq, 4321);
    EXPECT_EQ(frames[5].body, Bytes({'a', 'b', 'c'}));
}

TEST(OutBuffer, CounterWrapsTo0After65535)
{
    // One Ping fits in 64 bytes, and draining after every push keeps the ring empty, so only the
    // counter advances. Pushes 1..65535 use numbers 1..65535, and push 65536 must wrap to 0.
    TestOutBuffer out(64);
    for (int i = 1; i <= 65535; ++i) {
        ASSERT_TRUE(out.PushPacket(MoMsg::Type::Ping));
        out.Drain();
    }
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::Ping));
    const auto frames = Decode(out.Drain());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].seq, 0);
}

TEST(OutBuffer, TwoRecordsAreConcatenatedUnderOneCrc)
{
    TestOutBuffer out;
    const uint16_t a = 0x0102;
    const uint8_t b[3] = {3, 4, 5};
    struct Three {
        uint8_t v[3];
    } three{{3, 4, 5}};
    // The 16-bit value 0x0102 goes out low byte first (2, 1), followed by the struct's three
    // bytes. The pointer-and-size overload must produce the same body.
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::MscDisk, nullptr, a, three));
    ASSERT_TRUE(out.PushPacketWithBuffer(MoMsg::Type::MscDisk, nullptr, a, sizeof(b), b));
    const auto frames = Decode(out.Drain());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].body, Bytes({2, 1, 3, 4, 5}));
    EXPECT_EQ(frames[1].body, frames[0].body);
    // The CRC is taken over all five bytes, so both records share one checksum.
    EXPECT_EQ(frames[0].crc, lumosim::Crc8(frames[0].body.data(), 5));
}

// The ring wraps inside the preamble, head, body or postamble of a frame.
TEST(OutBuffer, WrapInsideEveryPartKeepsTheBytesInOrder)
{
    const std::vector<uint8_t> body = Bytes({10, 11, 12, 13, 14, 15, 16, 17});
    // Reference bytes from the independent encoder, including sequence number 1 from a fresh ring.
    const auto expected = lumosim::Encode(400, 1, body, 0);
    for (size_t k = 1; k < expected.size(); ++k) {
        TestOutBuffer out(64);
        // Places the write position k bytes before the end of the 64-byte ring. The frame's first
        // k bytes then land at the end and the rest at the start; with k running from 1 to size-1,
        // the wrap falls after every byte of the frame.
        out.PlaceAt(64 - k);
        ASSERT_TRUE(out.PushPacketWithBuffer(MoMsg::Type::Keyboard, nullptr, body.size(), body.data()));
        EXPECT_EQ(out.Drain(), expected) << "wrap at " << k;
    }
}

TEST(OutBuffer, FailingWriterLeavesNoBytes)
{
    TestOutBuffer out;
    ASSERT_TRUE(out.PushPacket(MoMsg::Type::Ping));
    const size_t before = out.Count();
    // The writer is promised 10 body bytes but appends only 5. The push must fail and take back
    // everything it wrote for this frame.
    EXPECT_FALSE(out.PushPacketIntoBuffer(MoMsg::Type::TextBatch, nullptr, 0, 10, [](MoRingBuffer& ring) {
        const uint8_t half[5] = {1, 2, 3, 4, 5};
        return ring.Append(half, 5); // claims success but writes too little
    }));
    EXPECT_EQ(out.Count(), before);
    // Only the earlier Ping decodes, and Decode's dropped check shows that no stray bytes were
    // left behind.
    EXPECT_EQ(Decode(out.Drain()).size(), 1u);
}

TEST(OutBuffer, ConcurrentProducersNeverInterleave)
{
    // At most 2000 frames of 17..66 bytes each, about 132 KB, so nothing is refused even without
    // draining. That is why the push results are ignored.
    TestOutBuffer out(1 << 20);
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&out, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each body is filled with its thread's index, so bytes from two producers mixed
                // into one frame show up as a body whose bytes differ.
                std::vector<uint8_t> body(1 + (i % 50), static_cast<uint8_t>(t));
                out.PushPacketWithBuffer(MoMsg::Type::TextBatch, nullptr, body.size(), body.data());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto frames = Decode(out.Drain());
    ASSERT_EQ(frames.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<uint16_t> seqs;
    for (const auto& frame : frames) {
        for (uint8_t b : frame.body)
            ASSERT_EQ(b, frame.body[0]);
        seqs.push_back(frame.seq);
    }
    // Numbers must follow ring order 1..2000 without gaps. A producer that took a number and was
    // overtaken before writing its bytes would break this.
    for (size_t i = 0; i < seqs.size(); ++i)
        EXPECT_EQ(seqs[i], i + 1);
}
