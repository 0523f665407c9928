#pragma once
// Firmware data shared by the update over the link, the storage-mode
// replacement and the About window: the CRC-32, the validation of a ".ufw"
// stream, the images compiled into the program and their unpacking, and the
// UF2 file written onto the storage-mode drive. Pure functions over memory
// and files; any thread.

#include "MoFirmwareInfo.h"

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

namespace MoUf2 {

// An image in memory: its header and its header.size image bytes.
struct Firmware {
    MoFirmwareInfo info;
    std::vector<uint8_t> data;
};

class Writer {
public:
    static constexpr uint32_t kMagicStart0 = 0x0A324655u;
    static constexpr uint32_t kMagicStart1 = 0x9E5D5157u;
    static constexpr uint32_t kMagicEnd = 0x0AB16F30u;
    static constexpr uint32_t kFlagFamilyIdPresent = 0x00002000u;
    static constexpr uint32_t kFamilyRp2040 = 0xE48BFF56u;

    // Writes first, padding, second and its information sector (the second
    // image's header at infoAddress) as one UF2 file. Result: empty on
    // success, else the reason; every open, write, flush and close error is
    // a failure (a full or removed drive must never pass for a written file).
    static std::string MergeAndWrite(const std::string& path, const Firmware& first, const Firmware& second,
                                     uint32_t infoAddress);
};

} // namespace MoUf2

namespace MocFirmware {

// The standard CRC-32 (reflected 0xEDB88320, initial and final XOR all ones).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// Boot loaders from this version on take only firmware from this version on.
constexpr uint16_t kBootGuardMajor = 1;
constexpr uint16_t kBootGuardMinor = 25;

// Reads and checks a firmware stream (header, size, the boot-loader rule,
// CRC). bootMajor/bootMinor: the connected device's boot loader. Result:
// empty with the header and the image bytes in out, else the text for the
// progress dialog. The stream is never trusted for an allocation: a header
// whose size exceeds what the stream still holds is refused first, and so
// is an image of 0 bytes (nothing would be written after the erase).
std::string ReadAndValidate(std::istream& in, uint16_t bootMajor, uint16_t bootMinor, MoUf2::Firmware& out);

// One image compiled into the program (or injected by a test): the zlib (or
// gzip) stream of a header followed by its image bytes.
struct EmbeddedData {
    uint32_t unpackedSize = 0;
    uint32_t packedSize = 0;
    const uint8_t* packed = nullptr;
};

// Unpacks and checks one record. Result: empty on success.
std::string UnzipEmbeddedFirmware(const EmbeddedData& record, std::vector<uint8_t>& out);
std::string GetFirmwareFromEmbedded(const EmbeddedData& record, MoUf2::Firmware& out);

// An input stream buffer over bytes that outlive it, so an unpacked image is
// read by the same reader as a file.
class MemoryStreamBuffer : public std::streambuf {
public:
    explicit MemoryStreamBuffer(const std::vector<uint8_t>& bytes);

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

} // namespace MocFirmware
