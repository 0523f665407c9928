/*
 * Encodes and decodes the link's frames: a 12-byte head (4-byte preamble, revision, CRC-8 of the
 * body, then seq, type and body size as little-endian u16), the body and a 4-byte postamble.
 * Encode builds one frame in a fresh vector. Decoder collects bytes through Feed, and each Next
 * call scans for a preamble, drops garbage and bad frames, and returns one frame. Call Next until
 * it returns false, then feed more bytes.
 */
#include "LumoSimFrame.h"

#include <algorithm>

namespace lumosim {

namespace {
const uint8_t kPre[4] = {0x3C, 0x5A, 0xA5, 0xC3};
const uint8_t kPost[4] = {0xC9, 0x6D, 0xD6, 0x9C};
// Largest body Next accepts; a larger size field marks the preamble as false.
const size_t kMaxBody = 1088;

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void PutLe16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
} // namespace

// Worked example: {0x01} gives 0x01, shifted seven times to 0x80, then (0x100 ^ 0x07) truncated,
// so 0x07.
uint8_t Crc8(const uint8_t* data, size_t size)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
        }
    }
    return crc;
}

std::vector<uint8_t> Encode(uint16_t type, uint16_t seq, const std::vector<uint8_t>& body, uint8_t revision,
                            bool withCrc)
{
    std::vector<uint8_t> out(kPre, kPre + 4);
    out.push_back(revision);
    // A body whose CRC-8 is 0 also sends 0, which the decoder treats as unchecked.
    out.push_back(withCrc ? Crc8(body.data(), body.size()) : 0);
    PutLe16(out, seq);
    PutLe16(out, type);
    // An empty body makes a 16-byte frame: 12 head bytes plus the postamble.
    PutLe16(out, static_cast<uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), kPost, kPost + 4);
    return out;
}

void Decoder::Feed(const uint8_t* bytes, size_t size)
{
    mBuffer.insert(mBuffer.end(), bytes, bytes + size);
}

bool Decoder::Next(Frame& frame)
{
    for (;;) {
        const auto start = std::search(mBuffer.begin(), mBuffer.end(), kPre, kPre + 4);
        if (start == mBuffer.end()) {
            // Keep a tail that may be the beginning of a preamble.
            const size_t keep = std::min<size_t>(3, mBuffer.size());
            // Keeps at most three bytes, since a preamble split across Feed calls can have only
            // three of its bytes here.
            mBuffer.erase(mBuffer.begin(), mBuffer.end() - static_cast<std::ptrdiff_t>(keep));
            return false;
        }
        mBuffer.erase(mBuffer.begin(), start);
        // The preamble is now at the front; wait for the rest of the head.
        if (mBuffer.size() < 12) {
            return false;
        }
        const size_t bodySize = Le16(&mBuffer[10]);
        if (bodySize > kMaxBody) {
            ++preambles;
            ++dropped;
            // Drops only the 12 head bytes, not the claimed body, so the search resumes right
            // after this head; this counts as both a start and a drop.
            mBuffer.erase(mBuffer.begin(), mBuffer.begin() + 12);
            continue;
        }
        const size_t total = 12 + bodySize + 4;
        if (mBuffer.size() < total) {
            return false;
        }
        ++preambles;
        const bool postOk = std::equal(kPost, kPost + 4, mBuffer.begin() + 12 + static_cast<std::ptrdiff_t>(bodySize));
        const uint8_t crc = mBuffer[5];
        // A CRC byte of 0, or an empty body, passes without a check.
        const bool crcOk = crc == 0 || bodySize == 0 || Crc8(&mBuffer[12], bodySize) == crc;
        if (!postOk || !crcOk) {
            ++dropped;
            // The whole claimed frame is skipped, so a preamble inside its body is not looked for.
            mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<std::ptrdiff_t>(total));
            continue;
        }
        frame.revision = mBuffer[4];
        frame.crc = crc;
        frame.seq = Le16(&mBuffer[6]);
        frame.type = Le16(&mBuffer[8]);
        frame.body.assign(mBuffer.begin() + 12, mBuffer.begin() + 12 + static_cast<std::ptrdiff_t>(bodySize));
        mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<std::ptrdiff_t>(total));
        ++frames;
        return true;
    }
}

} // namespace lumosim
