#pragma once
// The 128-byte header in front of every firmware image: in a ".ufw" file, in
// the images compiled into the program, in the device's information sector.
// Packed, little-endian (the host is little-endian x86-64).

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct MoFirmwareInfo {
    static constexpr uint32_t kHeadMagic[4] = {0x12345678u, 0x87654321u, 0x90ABCDEFu, 0xFEDCBA09u};
    static constexpr uint32_t kTailMagic[4] = {0x13579BDFu, 0xFDB97531u, 0x02468ACEu, 0xECA86420u};
    static constexpr uint32_t kFlashStart = 0x10000000u;

    uint32_t headMagic[4] = {};
    uint32_t headerVersion = 0;
    uint16_t versionMajor = 0;
    uint16_t versionMinor = 0;
    uint32_t size = 0; // image bytes after the header; a multiple of 256
    uint32_t crc = 0;  // CRC-32 of those bytes
    char buildTime[21] = {}; // "YYYY.MM.DDThh:mm:ssZ", zero-terminated
    uint8_t reserved1 = 0;   // carried into the update's summary unchanged
    uint32_t flashAddress = 0;
    uint8_t reserved2[54] = {};
    uint32_t tailMagic[4] = {};

    // All eight magic words present.
    bool IsValid() const
    {
        for (int i = 0; i < 4; ++i) {
            if (headMagic[i] != kHeadMagic[i] || tailMagic[i] != kTailMagic[i])
                return false;
        }
        return true;
    }
};
#pragma pack(pop)
static_assert(sizeof(MoFirmwareInfo) == 128, "the firmware header is 128 bytes");
static_assert(offsetof(MoFirmwareInfo, buildTime) == 32);
static_assert(offsetof(MoFirmwareInfo, reserved1) == 53);
static_assert(offsetof(MoFirmwareInfo, flashAddress) == 54);
static_assert(offsetof(MoFirmwareInfo, tailMagic) == 112);
