/*
 * Keeps a whole disk as a byte vector and serves sector transfers by copying, counting operations
 * and injecting faults set through public fields. Initialize must run first; until then every
 * transfer and IoCtl answers RES_NOTRDY. Fault checks come before the range check, so a read
 * outside the medium still uses up one of the allowed successes.
 */
#include "fat/MolFatMemoryDisk.h"

#include <cstring>

using namespace MolFat;

MolFatMemoryDisk::MolFatMemoryDisk(uint32_t sectorCount) : mBytes(static_cast<size_t>(sectorCount) * SectorSize, 0) {}

MolFatMemoryDisk::MolFatMemoryDisk(std::vector<uint8_t> image) : mBytes(std::move(image))
{
    mBytes.resize(mBytes.size() / SectorSize * SectorSize);
}

uint8_t MolFatMemoryDisk::Status()
{
    return static_cast<uint8_t>(mStatus | (mWriteProtected ? STA_PROTECT : 0));
}

uint8_t MolFatMemoryDisk::Initialize()
{
    mStatus = 0;
    return Status();
}

DResult MolFatMemoryDisk::Read(uint8_t* buffer, uint32_t sector, uint32_t count)
{
    ++mReads;
    if (mStatus & STA_NOINIT) {
        return RES_NOTRDY;
    }
    // A count of zero fails every read. A positive count lets one more succeed and is decremented,
    // so 2 lets two reads through and fails the third.
    if (mFailReadsAfter == 0) {
        return RES_ERROR;
    }
    if (mFailReadsAfter > 0) {
        --mFailReadsAfter;
    }
    if (static_cast<uint64_t>(sector) + count > SectorCount()) {
        return RES_ERROR;
    }
    std::memcpy(buffer, mBytes.data() + static_cast<size_t>(sector) * SectorSize,
                static_cast<size_t>(count) * SectorSize);
    mSectorsRead += count;
    return RES_OK;
}

DResult MolFatMemoryDisk::Write(const uint8_t* buffer, uint32_t sector, uint32_t count)
{
    // The number is compared before mWrites grows, so mFailWriteNumber 0 fails the very first
    // write.
    const bool failThisOne = mFailWriteNumber >= 0 && mWrites == static_cast<uint64_t>(mFailWriteNumber);
    ++mWrites;
    mWriteSectors.push_back(sector);
    if (mStatus & STA_NOINIT) {
        return RES_NOTRDY;
    }
    if (mWriteProtected) {
        return RES_WRPRT;
    }
    if (mFailWritesAfter == 0 || failThisOne) {
        return RES_ERROR;
    }
    if (mFailWritesAfter > 0) {
        --mFailWritesAfter;
    }
    if (static_cast<uint64_t>(sector) + count > SectorCount()) {
        return RES_ERROR;
    }
    std::memcpy(mBytes.data() + static_cast<size_t>(sector) * SectorSize, buffer,
                static_cast<size_t>(count) * SectorSize);
    mSectorsWritten += count;
    return RES_OK;
}

DResult MolFatMemoryDisk::IoCtl(uint8_t command, void* buffer)
{
    if (mStatus & STA_NOINIT) {
        return RES_NOTRDY;
    }
    if (command == CTRL_SYNC) {
        ++mSyncs;
        return RES_OK;
    }
    return AnswerGeometry(command, buffer, SectorCount());
}

uint32_t MolFatMemoryDisk::GetFatTime()
{
    // Zero means unset, so a fixed stamp of 0 cannot be chosen.
    return mFixedTime != 0 ? mFixedTime : CurrentFatTime();
}
