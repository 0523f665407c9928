#pragma once
// The simulated Lumo's own framing: a plain encoder and a vector-based
// decoder, written apart from the client's ring buffers so that a framing
// bug cannot hide in code both sides share. Both sides are pinned to the same
// golden byte vectors in the tests.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumosim {

// CRC-8/SMBUS (polynomial 0x07, init 0, no reflection, no final XOR),
// computed bit by bit.
uint8_t Crc8(const uint8_t* data, size_t size);

struct Frame {
    uint8_t revision = 0;
    uint8_t crc = 0;
    uint16_t seq = 0;
    uint16_t type = 0;
    std::vector<uint8_t> body;
};

// The complete wire bytes of one frame. crc is computed unless withCrc is
// false (then 0: "not checked").
std::vector<uint8_t> Encode(uint16_t type, uint16_t seq, const std::vector<uint8_t>& body, uint8_t revision,
                            bool withCrc = true);

// Accumulates received bytes and returns frames as they complete. Garbage,
// oversized heads, bad postambles and CRC mismatches are skipped and counted.
class Decoder {
public:
    void Feed(const uint8_t* bytes, size_t size);
    bool Next(Frame& frame);

    uint64_t preambles = 0; // frame starts seen
    uint64_t frames = 0;    // frames returned
    uint64_t dropped = 0;   // frame starts that did not end in a valid frame

private:
    std::vector<uint8_t> mBuffer;
};

} // namespace lumosim
