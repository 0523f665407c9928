#pragma once
// A disk held in memory, for tests, the fuzz target and benchmarks. Fault
// knobs make transfers fail after a number of operations or make the medium
// read-only; counters tell tests what the volume did. Not thread-safe: one
// user at a time, like the volume above it.

#include "fat/MolFatDiskI.h"

#include <cstdint>
#include <vector>

class MolFatMemoryDisk : public MolFatDiskI {
public:
    explicit MolFatMemoryDisk(uint32_t sectorCount);
    // Takes a whole disk image; a trailing part sector is dropped.
    explicit MolFatMemoryDisk(std::vector<uint8_t> image);

    uint8_t Status() override;
    uint8_t Initialize() override;
    MolFat::DResult Read(uint8_t* buffer, uint32_t sector, uint32_t count) override;
    MolFat::DResult Write(const uint8_t* buffer, uint32_t sector, uint32_t count) override;
    MolFat::DResult IoCtl(uint8_t command, void* buffer) override;
    uint32_t GetFatTime() override;

    std::vector<uint8_t>& Bytes() { return mBytes; }
    uint32_t SectorCount() const { return static_cast<uint32_t>(mBytes.size() / MolFat::SectorSize); }

    // Fault knobs. A negative count disables the fault; otherwise that many
    // more operations succeed and every later one fails with RES_ERROR.
    int64_t mFailReadsAfter = -1;
    int64_t mFailWritesAfter = -1;
    // Non-negative: the write operation numbered so (the value of mWrites
    // before it) fails with RES_ERROR and writes nothing; writes before and
    // after it succeed, as on a medium with one passing fault.
    int64_t mFailWriteNumber = -1;
    bool mWriteProtected = false;
    // Non-zero: the time stamp GetFatTime returns.
    uint32_t mFixedTime = 0;

    // Counters.
    uint64_t mReads = 0; // operations
    uint64_t mWrites = 0;
    uint64_t mSectorsRead = 0;
    uint64_t mSectorsWritten = 0;
    uint64_t mSyncs = 0;
    // The first sector of every write operation asked for, in order (refused ones included).
    std::vector<uint32_t> mWriteSectors;

private:
    std::vector<uint8_t> mBytes;
    uint8_t mStatus = MolFat::STA_NOINIT;
};
