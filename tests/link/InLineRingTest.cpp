// MotInLineRingBuffer: slot hand-over between one producer and one consumer.

#include "MotInLineRingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
struct Slot {
    std::vector<int> pixels;
    int id = 0;
};
// The ring runs this factory on each slot, giving every slot 16 zeroed pixels before it is handed
// out; the size check below relies on it.
MotInLineRingBuffer<Slot>::Factory Alloc()
{
    return [](Slot& slot) { slot.pixels.assign(16, 0); };
}
} // namespace

TEST(InLineRing, ThirdItemIsDroppedAndOrderIsKept)
{
    MotInLineRingBuffer<Slot> ring(2, Alloc());
    ring.Reset();
    for (int id = 1; id <= 3; ++id) {
        Slot* slot = ring.AcquireWriteSlot();
        if (id == 3) {
            // With both slots committed and none read, the third write finds no free slot and gets
            // null instead of overwriting the oldest.
            EXPECT_EQ(slot, nullptr);
            break;
        }
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->pixels.size(), 16u);
        slot->id = id;
        ring.CommitWrite();
    }
    for (int id = 1; id <= 2; ++id) {
        Slot* slot = ring.AcquireReadSlot();
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->id, id);
        ring.ReleaseRead();
    }
    EXPECT_EQ(ring.AcquireReadSlot(), nullptr);
    EXPECT_FALSE(ring.HasFilledSlot());
}

TEST(InLineRing, BusyProducerAndConsumerTurnSecondCallersAway)
{
    MotInLineRingBuffer<Slot> ring(2, Alloc());
    ring.Reset();
    ASSERT_NE(ring.AcquireWriteSlot(), nullptr);
    EXPECT_EQ(ring.AcquireWriteSlot(), nullptr);
    // AbortWrite gives the held slot back unfilled, so the producer can acquire again and nothing
    // becomes readable.
    ring.AbortWrite();
    EXPECT_FALSE(ring.HasFilledSlot());
    ASSERT_NE(ring.AcquireWriteSlot(), nullptr);
    ring.CommitWrite();
    ASSERT_NE(ring.AcquireReadSlot(), nullptr);
    // A read slot is already held, so a second reader is turned away until ReleaseRead.
    EXPECT_EQ(ring.AcquireReadSlot(), nullptr);
    ring.ReleaseRead();
}

TEST(InLineRing, ResetWaitsUntilNoSlotIsHeld)
{
    MotInLineRingBuffer<Slot> ring(2, Alloc());
    ring.Reset();
    Slot* slot = ring.AcquireWriteSlot();
    ASSERT_NE(slot, nullptr);
    std::atomic<bool> released{false};
    std::atomic<bool> releasedBeforeReset{false};
    std::thread resetter([&] {
        ring.Reset();
        // This is read only after Reset returns, so it is true just when Reset waited for the
        // commit below.
        releasedBeforeReset = released.load();
    });
    // The producer keeps writing into its slot while Reset is pending.
    for (int i = 0; i < 1000; ++i)
        slot->pixels[static_cast<size_t>(i % 16)] = i;
    released = true;
    ring.CommitWrite();
    resetter.join();
    EXPECT_TRUE(releasedBeforeReset);
    // Reset runs after the commit it waited for and leaves no filled slot.
    EXPECT_FALSE(ring.HasFilledSlot());
}
