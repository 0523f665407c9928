#pragma once
// The device's flash geometry, the standard CRC-32, the 128-byte firmware
// header, and the reader of the UF2 files written onto its storage-mode
// drive. Written from the published formats, apart from the client's code.
//
// Flash: 2 MiB of NOR flash mapped at 0x10000000, erased in 4 KiB sectors and
// programmed in 256-byte pages. The first 16 KiB hold the loader, the
// application runs from 0x10004000, and the sector at 0x100FE000 holds the
// application's 128-byte header (what the device reads at start to learn its
// version). The rest, up to 0x10200000, is not used by updates.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumosim {

constexpr uint32_t kFlashBase = 0x10000000;
constexpr uint32_t kFlashSize = 2u * 1024 * 1024;
constexpr uint32_t kFlashSector = 4096;
constexpr uint32_t kFlashPage = 256;
constexpr uint32_t kFlashAppBase = 0x10004000;
constexpr uint32_t kFlashInfoAddress = 0x100FE000;
constexpr uint32_t kFlashAppAreaSize = kFlashInfoAddress - kFlashAppBase; // 250 sectors
constexpr size_t kFirmwareHeaderSize = 128;

// CRC-32 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF), from a 256-entry table. `crc` continues an earlier value.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// The 128-byte firmware header, read at explicit little-endian offsets.
struct FirmwareHeader {
    bool valid = false; // all eight magic words present
    uint32_t headerVersion = 0;
    uint16_t major = 0, minor = 0;
    uint32_t size = 0;         // image bytes after the header
    uint32_t crc = 0;          // CRC-32 of those bytes
    std::string buildTime;     // up to 20 characters, zero-terminated in its 21-byte field
    uint8_t reserved = 0;      // byte 53
    uint32_t flashAddress = 0; // where the image bytes go
};

// Reads a header from `size` bytes (fewer than 128: not valid).
FirmwareHeader ParseFirmwareHeader(const uint8_t* data, size_t size);
// The 128 bytes of a header (the magic words written, the reserved area zero).
std::vector<uint8_t> MakeFirmwareHeader(const FirmwareHeader& header);

// One block of a UF2 file: its target address and where its 256 payload
// bytes start in the file.
struct Uf2Block {
    uint32_t address = 0;
    uint32_t payloadOffset = 0;
};

struct Uf2Image {
    std::vector<Uf2Block> blocks; // in file order; empty unless the file is sound
    std::string error;            // why the file was refused; empty when sound
    bool Ok() const { return error.empty(); }
};

// Checks a whole UF2 file and lists its blocks. A sound file is a whole
// number of 512-byte blocks, each with the three magic words, flags 0 or
// 0x2000 (family present, then family 0xE48BFF56, RP2040), payload size 256,
// a page-aligned target address inside the flash, block numbers 0, 1, 2 ...
// in file order, the same total in every block equal to the number of blocks,
// and zeros in the 220 data bytes after the payload. No page may be written
// twice, and every 4 KiB sector the file touches must be written whole (the
// padding blocks fill the last sector of each image). Allocates at most one
// Uf2Block per 512 input bytes, plus a fixed page map.
Uf2Image ReadUf2(const uint8_t* data, size_t size);

} // namespace lumosim
