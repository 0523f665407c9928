#pragma once
// CRC-8 of message bodies: polynomial 0x07, initial 0, no reflection, no final
// XOR (CRC-8/SMBUS). Table-driven; the table is built at compile time from
// the polynomial.

#include <array>
#include <cstddef>
#include <cstdint>

namespace MoUtils {

constexpr std::array<uint8_t, 256> MakeCrc8Table(uint8_t polynomial)
{
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ polynomial) : static_cast<uint8_t>(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

inline constexpr std::array<uint8_t, 256> CRC8_table = MakeCrc8Table(0x07);

// Continues a CRC over more bytes; start with crc 0.
inline uint8_t CRC8(const uint8_t* data, size_t size, uint8_t crc = 0)
{
    for (size_t i = 0; i < size; ++i) {
        crc = CRC8_table[crc ^ data[i]];
    }
    return crc;
}

} // namespace MoUtils
