#pragma once
// The partition probe of the device side: finds the FAT volume inside the
// image from the partition table and the volume's boot sector. Problems are
// shown to the user in the "Virtual Disk Info" text box.
//
// Any thread that owns the stream; the stream is read from its start.

#include <cstdint>
#include <cstdio>
#include <istream>

namespace MocVirtualDisk::Partition {

// Byte offset of the first FAT partition; -1 for a bad MBR signature, -2 when
// no partition qualifies (types 0x04, 0x06, 0x0C, 0x0E, 0xEE, starting below 2 GiB).
int32_t GetFatPartitionOffset(std::istream& stream);
int32_t GetFatPartitionOffset(FILE* stream);

// Fills the volume's offset, bytes per sector and sector count; false (after
// the text box) when the partition table or the boot sector is unusable.
bool GetFatPartitionInfo(std::istream& stream, uint32_t& volumeOffset, uint32_t& bytesPerSector, uint32_t& sectorCount);
bool GetFatPartitionInfo(FILE* stream, uint32_t& volumeOffset, uint32_t& bytesPerSector, uint32_t& sectorCount);

} // namespace MocVirtualDisk::Partition
