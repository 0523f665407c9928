// The input ring's parser under adversity: garbage, every way of cutting the
// stream into pieces, the ring's end inside every part of a frame, and the
// resynchronisation rules. Frames are built by the simulator's independent
// encoder.

#include "LinkTestUtil.h"
#include "LumoSimFrame.h"
#include "MoMsgInBuffer.h"

#include <gtest/gtest.h>

#include <random>

using linktest::Bytes;

namespace {

// Only type, sequence number and body are compared; the CRC and revision are not.
struct Expected {
    uint16_t type;
    uint16_t seq;
    std::vector<uint8_t> body;
};

// The bytes to feed, and the frames they contain in order.
struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<Expected> frames;
};

// Valid frames of random types and sizes (0..1088) mixed with garbage that
// never contains a whole preamble.
Stream MakeStream(uint32_t seed, int frameCount, bool withGarbage)
{
    // Seeded, so every case replays the same stream.
    std::mt19937 rng(seed);
    Stream stream;
    for (int i = 0; i < frameCount; ++i) {
        if (withGarbage) {
            // Each frame is preceded by 0..40 garbage bytes. Picks 0 and 1 of ten make about one
            // garbage byte in five a stray first preamble byte.
            const int garbage = std::uniform_int_distribution<int>(0, 40)(rng);
            for (int g = 0; g < garbage; ++g) {
                // Stray first preamble bytes included on purpose.
                const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
                stream.bytes.push_back(pick == 0 ? 0x3C : pick == 1 ? 0x5A : static_cast<uint8_t>(rng()));
            }
        }
        // One frame in ten is empty, one in ten has the 1088-byte maximum, and the rest have
        // 1..300 bytes.
        const int sizeClass = std::uniform_int_distribution<int>(0, 9)(rng);
        const size_t size = sizeClass == 0   ? 0
                            : sizeClass == 9 ? 1088
                                             : std::uniform_int_distribution<size_t>(1, 300)(rng);
        Expected e{static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()), {}};
        for (size_t b = 0; b < size; ++b)
            e.body.push_back(static_cast<uint8_t>(rng()));
        // Passes false for i = 0, 3, 6, …, the same flag as the frame named unchecked in
        // LargestBodyAcceptedAndCrcZeroNotChecked, so both kinds of frame are mixed.
        const auto frame = lumosim::Encode(e.type, e.seq, e.body, 0, (i % 3) != 0);
        stream.bytes.insert(stream.bytes.end(), frame.begin(), frame.end());
        stream.frames.push_back(std::move(e));
    }
    return stream;
}

// Pops until the parser has nothing complete. Unary plus turns head.size into a plain integer
// value for the comparison.
std::vector<Expected> Drain(MoMsgInBuffer& in)
{
    std::vector<Expected> out;
    MoMsg::Head head;
    std::vector<uint8_t> body;
    while (in.PopMessage(head, body)) {
        EXPECT_EQ(+head.size, body.size());
        out.push_back({head.type, head.seq, body});
    }
    return out;
}

void ExpectSame(const std::vector<Expected>& got, const std::vector<Expected>& want)
{
    // ASSERT stops the test before the loop could index past the end of got.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << "frame " << i;
        EXPECT_EQ(got[i].seq, want[i].seq) << "frame " << i;
        EXPECT_EQ(got[i].body, want[i].body) << "frame " << i;
    }
}

// The whole stream in one Append, one byte per Append, or random pieces of 1..700 bytes.
enum class Cut { Whole, SingleBytes, RandomPieces };

struct AdversityCase {
    const char* name;
    Cut cut;
    bool garbage;
    uint32_t seed;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const AdversityCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParserAdversity : public ::testing::TestWithParam<AdversityCase> {};

} // namespace

TEST_P(ParserAdversity, DeliversEveryValidFrameIntactAndInOrder)
{
    const AdversityCase& c = GetParam();
    const Stream stream = MakeStream(c.seed, 60, c.garbage);
    MoMsgInBuffer in(40960, "test");
    // A separate generator for piece sizes, so cutting does not change the stream built from the
    // same seed.
    std::mt19937 rng(c.seed * 7 + 1);
    std::vector<Expected> got;
    size_t pos = 0;
    while (pos < stream.bytes.size()) {
        size_t piece = stream.bytes.size() - pos;
        if (c.cut == Cut::SingleBytes)
            piece = 1;
        if (c.cut == Cut::RandomPieces)
            piece = std::min(piece, std::uniform_int_distribution<size_t>(1, 700)(rng));
        ASSERT_TRUE(in.Append(&stream.bytes[pos], piece));
        pos += piece;
        // Drains after every piece, so a frame must be delivered as soon as its last byte arrives.
        auto delivered = Drain(in);
        got.insert(got.end(), delivered.begin(), delivered.end());
    }
    ExpectSame(got, stream.frames);
    EXPECT_EQ(in.MessagesDelivered(), stream.frames.size());
    // Equal to the frame count, so no stray preamble byte in the garbage was counted as a
    // preamble.
    EXPECT_EQ(in.PreamblesFound(), stream.frames.size());
}

INSTANTIATE_TEST_SUITE_P(Cuts, ParserAdversity,
                         ::testing::Values(AdversityCase{"Whole", Cut::Whole, false, 1},
                                           AdversityCase{"WholeGarbage", Cut::Whole, true, 2},
                                           AdversityCase{"SingleBytes", Cut::SingleBytes, false, 3},
                                           AdversityCase{"SingleBytesGarbage", Cut::SingleBytes, true, 4},
                                           AdversityCase{"RandomPieces", Cut::RandomPieces, false, 5},
                                           AdversityCase{"RandomPiecesGarbage", Cut::RandomPieces, true, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ring's end falls at every offset of a frame: inside the preamble, the
// head, the body and the postamble. Also with the frame cut at that offset.
TEST(Parser, RingEndInsideEveryPartOfAFrame)
{
    const auto body = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    const auto frame = lumosim::Encode(411, 77, body, 0);
    // For k = frame.size() the whole frame ends exactly at the ring's end.
    for (size_t k = 1; k <= frame.size(); ++k) {
        for (bool split : {false, true}) {
            MoMsgInBuffer in(256, "small");
            // Garbage without a preamble start moves both positions to 256 - k.
            std::vector<uint8_t> filler(256 - k, 0x11);
            ASSERT_TRUE(in.Append(filler.data(), filler.size()));
            // The filler is consumed as garbage, so the whole ring is free again before the frame
            // arrives.
            ASSERT_TRUE(Drain(in).empty());
            std::vector<Expected> got;
            if (split) {
                // With split set, only the first k bytes arrive first, and the rest arrive after a
                // drain. For k = frame.size() the frame completes in this first part.
                ASSERT_TRUE(in.Append(frame.data(), k));
                got = Drain(in);
                ASSERT_TRUE(in.Append(frame.data() + k, frame.size() - k));
            } else {
                ASSERT_TRUE(in.Append(frame.data(), frame.size()));
            }
            auto rest = Drain(in);
            got.insert(got.end(), rest.begin(), rest.end());
            ExpectSame(got, {{411, 77, body}});
        }
    }
}

TEST(Parser, StrayPreambleByteBeforeAFrameDoesNotLoseIt)
{
    // A lone first preamble byte. Abandoning this false start must not also skip the real preamble
    // that follows it.
    auto stream = Bytes({0x3C});
    const auto frame = lumosim::Encode(101, 5, Bytes({9, 9}), 0);
    stream.insert(stream.end(), frame.begin(), frame.end());
    MoMsgInBuffer in(1024, "test");
    ASSERT_TRUE(in.Append(stream.data(), stream.size()));
    ExpectSame(Drain(in), {{101, 5, Bytes({9, 9})}});
}

TEST(Parser, FramesBehindADroppedFrameAreDeliveredWithoutNewBytes)
{
    auto bad = lumosim::Encode(300, 1, Bytes({1, 2, 3}), 0);
    bad[13] ^= 0xFF; // CRC mismatch
    auto stream = bad;
    const auto good = lumosim::Encode(300, 2, Bytes({4, 5}), 0);
    stream.insert(stream.end(), good.begin(), good.end());
    MoMsgInBuffer in(1024, "test");
    // Both frames arrive in one Append and a single Drain yields the good one. After dropping a
    // frame, the parser must go on with bytes it already holds instead of waiting for new ones.
    ASSERT_TRUE(in.Append(stream.data(), stream.size()));
    ExpectSame(Drain(in), {{300, 2, Bytes({4, 5})}});
    // The dropped frame's preamble is still counted, but only the good frame counts as delivered.
    EXPECT_EQ(in.PreamblesFound(), 2u);
    EXPECT_EQ(in.MessagesDelivered(), 1u);
}

struct DropCase {
    const char* name;
    std::vector<uint8_t> frame;
};

void PrintTo(const DropCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParserDrops : public ::testing::TestWithParam<DropCase> {};

// Every kind of bad frame is dropped silently and the frame after it still
// arrives.
TEST_P(ParserDrops, DropsAndResynchronises)
{
    // Each bad frame is followed, in the same Append, by a good frame that must still come out.
    auto stream = GetParam().frame;
    const auto good = lumosim::Encode(200, 9, Bytes({2, 0}), 0);
    stream.insert(stream.end(), good.begin(), good.end());
    MoMsgInBuffer in(8192, "test");
    ASSERT_TRUE(in.Append(stream.data(), stream.size()));
    ExpectSame(Drain(in), {{200, 9, Bytes({2, 0})}});
    EXPECT_EQ(in.MessagesDelivered(), 1u);
}

namespace {
// 1089 is one byte past the 1088-byte body accepted in LargestBodyAcceptedAndCrcZeroNotChecked, so
// the announced size alone causes the drop.
std::vector<uint8_t> Oversized()
{
    // A head announcing 1089 bytes; the body bytes behind it hold no preamble.
    auto frame = lumosim::Encode(660, 1, std::vector<uint8_t>(1089, 0x77), 0);
    return frame;
}
std::vector<uint8_t> BadPostamble()
{
    auto frame = lumosim::Encode(660, 1, Bytes({1, 2}), 0);
    // Zeroes the frame's final byte, the end of its postamble.
    frame[frame.size() - 1] = 0;
    return frame;
}
std::vector<uint8_t> BadCrc()
{
    auto frame = lumosim::Encode(660, 1, Bytes({1, 2}), 0);
    // A single flipped bit inside a frame whose CRC is checked.
    frame[5] ^= 1;
    return frame;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Bad, ParserDrops,
                         ::testing::Values(DropCase{"Oversized", Oversized()}, DropCase{"BadPostamble", BadPostamble()},
                                           DropCase{"BadCrc", BadCrc()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Parser, LargestBodyAcceptedAndCrcZeroNotChecked)
{
    std::vector<uint8_t> big(1088, 0xAB);
    // A maximum-size body, followed by a frame built with the same false flag as MakeStream's
    // every third frame. Both must be delivered.
    auto stream = lumosim::Encode(650, 3, big, 0);
    auto unchecked = lumosim::Encode(650, 4, Bytes({1, 2, 3}), 0, false);
    stream.insert(stream.end(), unchecked.begin(), unchecked.end());
    MoMsgInBuffer in(8192, "test");
    ASSERT_TRUE(in.Append(stream.data(), stream.size()));
    ExpectSame(Drain(in), {{650, 3, big}, {650, 4, Bytes({1, 2, 3})}});
}

TEST(Parser, FrameIsDeliveredOnlyWhenItsPostambleHasArrived)
{
    const auto frame = lumosim::Encode(510, 8, std::vector<uint8_t>(100, 0x42), 0);
    MoMsgInBuffer in(1024, "test");
    // Everything except the final byte: the frame must be held back until its postamble is
    // complete.
    ASSERT_TRUE(in.Append(frame.data(), frame.size() - 1));
    EXPECT_TRUE(Drain(in).empty());
    // That final byte alone completes and releases the frame.
    ASSERT_TRUE(in.Append(&frame.back(), 1));
    EXPECT_EQ(Drain(in).size(), 1u);
}

TEST(Parser, PieceThatDoesNotFitIsRefusedWhole)
{
    MoMsgInBuffer in(64, "tiny");
    // One byte more than the 64-byte ring holds: the Append is refused as a whole, and Count 0
    // shows no part was stored.
    std::vector<uint8_t> piece(65, 0x01);
    EXPECT_FALSE(in.Append(piece.data(), piece.size()));
    EXPECT_EQ(in.Count(), 0u);
}
