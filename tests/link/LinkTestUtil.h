#pragma once
// Helpers shared by the link tests: a stand-alone output ring (no engine
// hooks), frame builders and a seeded random source.

#include "MoMsgOutBuffer.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

namespace linktest {

// An output ring whose hooks always accept; counts refusals.
class TestOutBuffer : public MoMsgOutBuffer<TestOutBuffer> {
public:
    explicit TestOutBuffer(size_t capacity = 40960) : MoMsgOutBuffer<TestOutBuffer>(capacity, "TestOut") {}
    bool PrePushPacket(uint16_t, size_t) { return true; }
    void PostPushPacket(bool queued) { refused += queued ? 0 : 1; }

    std::vector<uint8_t> Drain()
    {
        std::vector<uint8_t> out(Count());
        out.resize(PopBytes(out.data(), out.size()));
        return out;
    }
    // Moves the ring's read and write positions to index `at` (empty ring).
    void PlaceAt(size_t at)
    {
        std::vector<uint8_t> filler(at, 0xEE);
        Append(filler.data(), filler.size());
        Skip(filler.size());
    }
    std::atomic<int> refused{0};
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

} // namespace linktest
