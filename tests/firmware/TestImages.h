#pragma once
// Firmware files made by the tests themselves: the header laid out byte by
// byte and the CRC computed bitwise here, independent of the client's code.
// These images are for the simulator and the unit tests only.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fw_test {

// Bitwise CRC-32 (reflected 0xEDB88320), no table.
inline uint32_t Crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void Le32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
inline void Le16(std::vector<uint8_t>& v, size_t at, uint16_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
inline uint32_t Get32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Image bytes that differ block to block (seeded).
inline std::vector<uint8_t> Payload(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return data;
}

struct Header {
    uint16_t major = 3, minor = 7;
    uint32_t size = 0; // declared size
    uint32_t crc = 0;
    std::string buildTime = "2026.07.17T17:56:20Z";
    uint32_t flashAddress = 0x10004000u;
    bool goodMagic = true;
};

inline std::vector<uint8_t> HeaderBytes(const Header& h)
{
    std::vector<uint8_t> v(128, 0);
    const uint32_t head[4] = {0x12345678u, 0x87654321u, 0x90ABCDEFu, 0xFEDCBA09u};
    const uint32_t tail[4] = {0x13579BDFu, 0xFDB97531u, 0x02468ACEu, 0xECA86420u};
    for (int i = 0; i < 4; ++i) {
        Le32(v, 4 * i, head[i]);
        Le32(v, 112 + 4 * i, tail[i]);
    }
    if (!h.goodMagic)
        v[115] ^= 0x01;
    Le32(v, 16, 1);
    Le16(v, 20, h.major);
    Le16(v, 22, h.minor);
    Le32(v, 24, h.size);
    Le32(v, 28, h.crc);
    std::memcpy(v.data() + 32, h.buildTime.data(), std::min<size_t>(h.buildTime.size(), 20));
    Le32(v, 54, h.flashAddress);
    return v;
}

// A whole .ufw: header (size and CRC of payload) followed by payload.
inline std::vector<uint8_t> Ufw(const std::vector<uint8_t>& payload, uint16_t major, uint16_t minor,
                                uint32_t flashAddress = 0x10004000u)
{
    Header h;
    h.major = major;
    h.minor = minor;
    h.size = static_cast<uint32_t>(payload.size());
    h.crc = Crc32(payload.data(), payload.size());
    h.flashAddress = flashAddress;
    std::vector<uint8_t> file = HeaderBytes(h);
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

} // namespace fw_test
