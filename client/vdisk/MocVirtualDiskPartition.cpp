/*
 * Reads a partition table and a FAT boot sector from either an istream or a FILE*. Each public
 * function wraps its stream in a SectorReader, so both kinds share one parsing path. FindOffset
 * picks the partition, and FindInfo reads that partition's first sector for its sector size and
 * count. Every failure is shown to the user in a text box before the function returns.
 */
#include "MocVirtualDiskPartition.h"

#include "MocTextBox.h"

#include <array>
#include <functional>
#include <string>

namespace MocVirtualDisk::Partition {

namespace {

constexpr const char* kTitle = "Virtual Disk Info";

// Reads 512 bytes at a byte offset into a zero-filled buffer: whatever the
// stream cannot supply reads as zeros.
using SectorReader = std::function<std::array<uint8_t, 512>(uint64_t offset)>;

uint16_t Ld16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Ld32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

SectorReader ReaderOf(std::istream& stream)
{
    // The lambda holds the stream by reference, so it must not outlive the stream given to the
    // public function. Each use here ends within that call.
    return [&stream](uint64_t offset) {
        std::array<uint8_t, 512> buf{};
        // Clearing first lets a stream that an earlier read left at end-of-file or failed seek
        // again. Clearing afterwards keeps a short read near the end from failing the next one. A
        // partial read keeps the bytes it got, with zeros after them.
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        if (stream) {
            stream.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        }
        stream.clear();
        return buf;
    };
}

SectorReader ReaderOf(FILE* stream)
{
    return [stream](uint64_t offset) {
        std::array<uint8_t, 512> buf{};
        // A null stream or a failed seek skips the read and returns all zeros, which then fail the
        // signature check. clearerr drops the end-of-file flag left by a short read.
        if (stream && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0) {
            size_t n = std::fread(buf.data(), 1, buf.size(), stream);
            (void)n;
        }
        if (stream) {
            std::clearerr(stream);
        }
        return buf;
    };
}

int32_t FindOffset(const SectorReader& read)
{
    std::array<uint8_t, 512> mbr = read(0);
    uint16_t sig = Ld16(mbr.data() + 510);
    if (sig != 0xAA55) {
        MocTextBox::Show(kTitle, "Invalid MBR signature: " + std::to_string(sig));
        return -1;
    }
    // The four 16-byte entries starting at 446 are tried in order, and the first with a listed
    // type and a start that fits wins. For example, a start sector of 2048 gives 2048 * 512 =
    // 1048576 bytes.
    for (int i = 0; i < 4; ++i) {
        const uint8_t* pte = mbr.data() + 446 + i * 16;
        uint8_t type = pte[4];
        if (type == 0x04 || type == 0x06 || type == 0x0C || type == 0x0E || type == 0xEE) {
            // The offset is computed in 64 bits; one that a 32-bit result
            // cannot carry does not qualify.
            uint64_t offset = static_cast<uint64_t>(Ld32(pte + 8)) * 512;
            if (offset <= static_cast<uint64_t>(INT32_MAX)) {
                return static_cast<int32_t>(offset);
            }
        }
    }
    MocTextBox::Show(kTitle, "No FAT partition found");
    return -2;
}

bool FindInfo(const SectorReader& read, uint32_t& volumeOffset, uint32_t& bytesPerSector, uint32_t& sectorCount)
{
    int32_t offset = FindOffset(read);
    if (offset < 0) {
        return false;
    }
    volumeOffset = static_cast<uint32_t>(offset);
    std::array<uint8_t, 512> boot = read(volumeOffset);
    uint16_t sig = Ld16(boot.data() + 510);
    if (sig != 0xAA55) {
        MocTextBox::Show(kTitle, "Invalid boot sector signature: " + std::to_string(sig));
        return false;
    }
    bytesPerSector = Ld16(boot.data() + 11);
    // FAT keeps one of the two totals zero; a crafted sector with both set
    // is summed in 64 bits and held at the 32-bit limit.
    uint64_t count = static_cast<uint64_t>(Ld16(boot.data() + 19)) + Ld32(boot.data() + 32);
    // For example, a 16-bit total of 0 and a 32-bit total of 67584 give 67584 sectors.
    sectorCount = count > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(count);
    return true;
}

} // namespace

int32_t GetFatPartitionOffset(std::istream& stream)
{
    return FindOffset(ReaderOf(stream));
}

int32_t GetFatPartitionOffset(FILE* stream)
{
    return FindOffset(ReaderOf(stream));
}

bool GetFatPartitionInfo(std::istream& stream, uint32_t& volumeOffset, uint32_t& bytesPerSector, uint32_t& sectorCount)
{
    return FindInfo(ReaderOf(stream), volumeOffset, bytesPerSector, sectorCount);
}

bool GetFatPartitionInfo(FILE* stream, uint32_t& volumeOffset, uint32_t& bytesPerSector, uint32_t& sectorCount)
{
    return FindInfo(ReaderOf(stream), volumeOffset, bytesPerSector, sectorCount);
}

} // namespace MocVirtualDisk::Partition
