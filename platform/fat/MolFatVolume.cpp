// Mounting, the sector window and the FAT (cluster chains) of MolFatVolume.

#include "fat/MolFatInternal.h"

#include <cstring>
#include <vector>

using namespace MolFat;
using namespace MolFatDisk;

namespace {
// Marks an empty window or cache slot; CacheFind refuses this sector number, so a real sector with
// this number is never served from the cache.
constexpr uint32_t kNoSector = 0xFFFFFFFF;
}

void MolFatVolume::Register(MolFatDiskI* disk)
{
    // Unregistering first drops the cache and mount state of any earlier medium before the new one
    // is taken.
    Unregister();
    mDisk = disk;
}

void MolFatVolume::CacheClear()
{
    // Each slot starts empty; the data buffer is 256 slots of 512 bytes, 131,072 bytes in all.
    mCacheSector.assign(kCacheSlots, kNoSector);
    mCacheData.resize(static_cast<size_t>(kCacheSlots) * SectorSize);
}

const uint8_t* MolFatVolume::CacheFind(uint32_t sector) const
{
    if (mCacheSector.empty() || sector == kNoSector) {
        return nullptr;
    }
    // Direct mapping: sectors 5 and 261 both use slot 5, and the later one stored replaces the
    // earlier.
    uint32_t slot = sector % kCacheSlots;
    return mCacheSector[slot] == sector ? mCacheData.data() + static_cast<size_t>(slot) * SectorSize : nullptr;
}

void MolFatVolume::CacheStore(uint32_t sector, const uint8_t* data)
{
    // After Unregister the cache is empty, so the first store allocates it again.
    if (mCacheSector.empty()) {
        CacheClear();
    }
    uint32_t slot = sector % kCacheSlots;
    mCacheSector[slot] = sector;
    std::memcpy(mCacheData.data() + static_cast<size_t>(slot) * SectorSize, data, SectorSize);
}

void MolFatVolume::CacheUpdate(uint32_t sector, uint32_t count, const uint8_t* data)
{
    // Only slots already holding a written sector are refreshed; a write never adds a sector to
    // the cache.
    if (mCacheSector.empty()) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot = (sector + i) % kCacheSlots;
        if (mCacheSector[slot] == sector + i) {
            std::memcpy(mCacheData.data() + static_cast<size_t>(slot) * SectorSize,
                        data + static_cast<size_t>(i) * SectorSize, SectorSize);
        }
    }
}

void MolFatVolume::Unregister()
{
    mDisk = nullptr;
    mCacheSector.clear();
    ForgetMount();
}

void MolFatVolume::ForgetMount()
{
    mMounted = false;
    // File and Dir records carry the mount id they were opened under, so bumping it makes every
    // earlier record differ from the current mount.
    ++mMountId;
    mFatType = FatType::None;
    mWinSector = kNoSector;
    mWinDirty = false;
    mFsiDirty = false;
    // 0xFFFFFFFF means the free count is unknown; GetFree and SyncVolume count it again when they
    // need it.
    mFreeCount = 0xFFFFFFFF;
}

FResult MolFatVolume::Mount()
{
    if (!mDisk) {
        return FR_NOT_ENABLED;
    }
    // Clearing the flag makes EnsureMounted read the boot sector again even if a mount is already
    // held.
    mMounted = false;
    return EnsureMounted(false);
}

FResult MolFatVolume::EnsureMounted(bool forWrite)
{
    if (!mDisk) {
        return FR_NOT_ENABLED;
    }
    if (mMounted) {
        // The medium is asked on every call, so a medium re-initialised since the mount is noticed
        // and mounted again.
        uint8_t st = mDisk->Status();
        if (!(st & STA_NOINIT)) {
            return (forWrite && (st & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
        }
        mMounted = false; // the medium was re-initialised underneath: mount again
    }
    FResult res = MountVolume();
    if (res != FR_OK) {
        return res;
    }
    return (forWrite && (mDisk->Status() & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
}

// 0: a FAT boot sector, 1: a boot record without FAT (a partition table
// candidate), 2: no boot record, 3: the medium failed.
int MolFatVolume::CheckBootSector(uint32_t sector)
{
    // The window is dropped without write-back so that the sector is always read fresh; mounting
    // holds no pending FAT or folder changes.
    mWinDirty = false;
    mWinSector = kNoSector;
    if (MoveWindow(sector) != FR_OK) {
        return 3;
    }
    const uint8_t* b = mWin.data();
    if (Ld16(b + BS_55AA) != 0xAA55) {
        return 2;
    }
    // A boot sector starts with a jump instruction; the parameter block must then give 512-byte
    // sectors, a power-of-two cluster size (8 passes since 8 & 7 is 0, 6 fails since 6 & 5 is 4),
    // reserved sectors, one or two FATs and a FAT size.
    if (b[BS_JmpBoot] == 0xEB || b[BS_JmpBoot] == 0xE9 || b[BS_JmpBoot] == 0xE8) {
        uint16_t bps = Ld16(b + BPB_BytsPerSec);
        uint8_t spc = b[BPB_SecPerClus];
        uint8_t nf = b[BPB_NumFATs];
        if (bps == SectorSize && spc != 0 && (spc & (spc - 1)) == 0 && Ld16(b + BPB_RsvdSecCnt) != 0 &&
            (nf == 1 || nf == 2) && (Ld16(b + BPB_FATSz16) != 0 || Ld32(b + BPB_FATSz32) != 0)) {
            return 0;
        }
    }
    // A signed record that is not a FAT boot sector is taken as a possible partition table.
    return 1;
}

FResult MolFatVolume::MountVolume()
{
    ForgetMount();
    mLastAlloc = 0;
    CacheClear();

    uint8_t st = mDisk->Initialize();
    if (st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    uint32_t diskSectors = 0;
    if (mDisk->IoCtl(GET_SECTOR_COUNT, &diskSectors) != RES_OK) {
        return FR_NOT_READY;
    }

    uint32_t base = 0;
    // Sector 0 is tried first, so a volume without a partition table mounts from sector 0.
    int fmt = CheckBootSector(0);
    if (fmt == 3) {
        return FR_DISK_ERR;
    }
    if (fmt == 1) {
        // A partition table: the first entry whose start holds a FAT boot sector.
        uint32_t starts[4];
        // The four start sectors are copied before any is checked because CheckBootSector moves
        // the window away from the partition table.
        for (unsigned i = 0; i < 4; ++i) {
            const uint8_t* pte = mWin.data() + MBR_Table + i * SZ_PTE;
            starts[i] = pte[PTE_System] != 0 ? Ld32(pte + PTE_StLba) : 0;
        }
        // Starting at 2 makes a table with no usable entry end in FR_NO_FILESYSTEM; the loop stops
        // at the first entry that holds a FAT boot sector.
        fmt = 2;
        for (unsigned i = 0; i < 4 && fmt != 0; ++i) {
            if (starts[i] == 0 || starts[i] >= diskSectors) {
                continue;
            }
            fmt = CheckBootSector(starts[i]);
            if (fmt == 3) {
                return FR_DISK_ERR;
            }
            if (fmt == 0) {
                base = starts[i];
            }
        }
    }
    if (fmt != 0) {
        return FR_NO_FILESYSTEM;
    }

    // The last CheckBootSector call returned 0, so the window holds the chosen boot sector.
    const uint8_t* b = mWin.data();
    uint32_t fatSize = Ld16(b + BPB_FATSz16);
    if (fatSize == 0) {
        fatSize = Ld32(b + BPB_FATSz32);
    }
    uint32_t nFats = b[BPB_NumFATs];
    uint32_t csize = b[BPB_SecPerClus];
    uint32_t rootEnt = Ld16(b + BPB_RootEntCnt);
    uint32_t total = Ld16(b + BPB_TotSec16);
    if (total == 0) {
        total = Ld32(b + BPB_TotSec32);
    }
    uint32_t rsv = Ld16(b + BPB_RsvdSecCnt);
    if (fatSize == 0 || rootEnt % EntriesPerSector != 0 || total == 0) {
        return FR_NO_FILESYSTEM;
    }
    // Everything in 64 bits: the fields are untrusted and may overflow 32.
    uint64_t sysSectors = static_cast<uint64_t>(rsv) + static_cast<uint64_t>(fatSize) * nFats +
                          rootEnt / EntriesPerSector;
    if (total <= sysSectors) {
        return FR_NO_FILESYSTEM;
    }
    uint64_t nClusters = (total - sysSectors) / csize;
    if (nClusters == 0 || nClusters > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    // The volume must lie inside the medium.
    if (static_cast<uint64_t>(base) + total > diskSectors) {
        return FR_NO_FILESYSTEM;
    }
    // The type follows only from the cluster count: 4,084 clusters give FAT12, 4,085 FAT16, 65,525
    // FAT32.
    FatType type = nClusters < 4085 ? FatType::Fat12 : nClusters < 65525 ? FatType::Fat16 : FatType::Fat32;
    uint64_t fatBytesNeeded;
    if (type == FatType::Fat32) {
        if (rootEnt != 0 || Ld16(b + BPB_FSVer32) != 0) {
            return FR_NO_FILESYSTEM;
        }
        // The FAT needs entries for clusters 0 to nClusters + 1; for FAT12 with 4,000 clusters
        // that is (4,002 x 3 + 1) / 2 = 6,003 bytes, so at least 12 sectors.
        fatBytesNeeded = (nClusters + 2) * 4;
    } else {
        if (rootEnt == 0) {
            return FR_NO_FILESYSTEM;
        }
        fatBytesNeeded = type == FatType::Fat16 ? (nClusters + 2) * 2 : ((nClusters + 2) * 3 + 1) / 2;
    }
    if (static_cast<uint64_t>(fatSize) * SectorSize < fatBytesNeeded) {
        return FR_NO_FILESYSTEM;
    }

    mFatType = type;
    mVolBase = base;
    mVolSectors = total;
    mFatBase = base + rsv;
    mFatSize = fatSize;
    mNumFats = nFats;
    mCsize = csize;
    mNumClusters = static_cast<uint32_t>(nClusters);
    // This fits in 32 bits because base + total was checked against the medium's size and
    // sysSectors is below total.
    mDataBase = static_cast<uint32_t>(base + sysSectors);
    mMirror = true;
    mActiveFat = 0;
    mFsiSector = 0;
    if (type == FatType::Fat32) {
        uint16_t ext = Ld16(b + BPB_ExtFlags32);
        // Bit 7 of the extended flags turns mirroring off and the low four bits pick the one FAT
        // in use.
        if (ext & 0x80) {
            mMirror = false;
            mActiveFat = ext & 0x0F;
            if (mActiveFat >= nFats) {
                return FR_NO_FILESYSTEM;
            }
        }
        // The top four bits of a FAT32 cluster number are not part of it.
        mRootCluster = Ld32(b + BPB_RootClus32) & 0x0FFFFFFF;
        mRootEntries = 0;
        mDirBase = 0;
        if (!ValidCluster(mRootCluster)) {
            return FR_NO_FILESYSTEM;
        }
        uint32_t fsi = Ld16(b + BPB_FSInfo32);
        // The FSInfo sector must lie inside the reserved area; when it is missing or its three
        // signatures do not match, mFsiSector stays 0 and SyncVolume never writes it.
        if (fsi >= 1 && fsi < rsv) {
            mFsiSector = base + fsi;
            if (MoveWindow(mFsiSector) == FR_OK && Ld32(mWin.data() + FSI_LeadSig) == 0x41615252 &&
                Ld32(mWin.data() + FSI_StrucSig) == 0x61417272 && Ld32(mWin.data() + FSI_TrailSig) == 0xAA550000) {
                // Only the allocation hint is taken; the free count is always recounted.
                uint32_t next = Ld32(mWin.data() + FSI_Nxt_Free);
                mLastAlloc = ValidCluster(next) ? next : 0;
            } else {
                mFsiSector = 0;
            }
        }
    } else {
        mRootCluster = 0;
        mRootEntries = rootEnt;
        // On FAT12/16 the fixed root folder follows the last FAT copy.
        mDirBase = static_cast<uint32_t>(mFatBase + static_cast<uint64_t>(fatSize) * nFats);
    }
    mMounted = true;
    return FR_OK;
}

FResult MolFatVolume::DiskRead(uint8_t* buffer, uint32_t sector, uint32_t count)
{
    // Reads straight into the caller's buffer, passing by both the window and the sector cache.
    return mDisk->Read(buffer, sector, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FResult MolFatVolume::DiskWrite(const uint8_t* buffer, uint32_t sector, uint32_t count)
{
    if (mDisk->Write(buffer, sector, count) != RES_OK) {
        return FR_DISK_ERR;
    }
    CacheUpdate(sector, count, buffer);
    // Keep the window coherent with a direct write over its sector.
    if (mWinSector != kNoSector && mWinSector >= sector && mWinSector - sector < count) {
        std::memcpy(mWin.data(), buffer + static_cast<size_t>(mWinSector - sector) * SectorSize, SectorSize);
        mWinDirty = false;
    }
    return FR_OK;
}

FResult MolFatVolume::SyncWindow()
{
    if (!mWinDirty) {
        return FR_OK;
    }
    if (mDisk->Write(mWin.data(), mWinSector, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    CacheUpdate(mWinSector, 1, mWin.data());
    // Only FAT sectors are mirrored; copy i of a sector lies i x mFatSize sectors after it.
    if (mMirror && mNumFats > 1 && mWinSector >= mFatBase && mWinSector - mFatBase < mFatSize) {
        for (uint32_t i = 1; i < mNumFats; ++i) {
            // A copy that failed keeps the window dirty: the next sync writes
            // every copy again, so the FATs cannot stay different.
            if (mDisk->Write(mWin.data(), mWinSector + i * mFatSize, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
            CacheUpdate(mWinSector + i * mFatSize, 1, mWin.data());
        }
    }
    mWinDirty = false;
    return FR_OK;
}

FResult MolFatVolume::MoveWindow(uint32_t sector)
{
    if (sector == mWinSector) {
        return FR_OK;
    }
    // A dirty window is written back before its sector is replaced, so pending FAT or folder
    // changes are never lost by a move.
    FResult res = SyncWindow();
    if (res != FR_OK) {
        return res;
    }
    if (const uint8_t* cached = CacheFind(sector)) {
        std::memcpy(mWin.data(), cached, SectorSize);
        mWinSector = sector;
        return FR_OK;
    }
    if (mDisk->Read(mWin.data(), sector, 1) != RES_OK) {
        // After a failed read the window holds no sector, so the next move to the same sector
        // reads it again.
        mWinSector = kNoSector;
        return FR_DISK_ERR;
    }
    mWinSector = sector;
    CacheStore(sector, mWin.data());
    return FR_OK;
}

FResult MolFatVolume::SyncVolume()
{
    FResult res = SyncWindow();
    if (res != FR_OK) {
        return res;
    }
    if (mFatType == FatType::Fat32 && mFsiSector != 0 && mFsiDirty) {
        // The free count must be known before it is stored in FSInfo, so an unknown count is
        // recounted here.
        if (mFreeCount == 0xFFFFFFFF) {
            res = CountFree();
            if (res != FR_OK) {
                return res;
            }
        }
        res = MoveWindow(mFsiSector);
        if (res != FR_OK) {
            return res;
        }
        if (Ld32(mWin.data() + FSI_LeadSig) == 0x41615252 && Ld32(mWin.data() + FSI_StrucSig) == 0x61417272 &&
            Ld32(mWin.data() + FSI_TrailSig) == 0xAA550000) {
            St32(mWin.data() + FSI_Free_Count, mFreeCount);
            // An allocation hint outside the cluster range is stored as 0xFFFFFFFF.
            St32(mWin.data() + FSI_Nxt_Free, ValidCluster(mLastAlloc) ? mLastAlloc : 0xFFFFFFFF);
            mWinDirty = true;
            res = SyncWindow();
            if (res != FR_OK) {
                return res;
            }
        }
        // The flag is cleared even when the signatures no longer match, so a changed FSInfo sector
        // is left alone from then on.
        mFsiDirty = false;
    }
    // CTRL_SYNC asks the medium to finish its own pending writes after all of this layer's have
    // been issued.
    return mDisk->IoCtl(CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

bool MolFatVolume::IsEndOfChain(uint32_t value) const
{
    switch (mFatType) {
    case FatType::Fat12: return value >= 0xFF8;
    case FatType::Fat16: return value >= 0xFFF8;
    case FatType::Fat32: return value >= 0x0FFFFFF8;
    // Without a mounted type every value ends a chain, so no walk can go on.
    default: return true;
    }
}

uint64_t MolFatVolume::ClusterToSector(uint32_t c) const
{
    // Cluster 2 is the first data cluster: with mDataBase 100 and 4 sectors per cluster, cluster 5
    // starts at 100 + 3 x 4 = 112.
    return mDataBase + static_cast<uint64_t>(c - 2) * mCsize;
}

FResult MolFatVolume::FatByte(uint32_t offset, uint8_t*& p)
{
    // With mirroring every FAT access uses the first copy, since SyncWindow copies it to the
    // others; without it only the active copy is used.
    uint32_t fatStart = mFatBase + (mMirror ? 0 : mActiveFat * mFatSize);
    FResult res = MoveWindow(fatStart + offset / SectorSize);
    p = res == FR_OK ? mWin.data() + offset % SectorSize : nullptr;
    return res;
}

FResult MolFatVolume::GetFat(uint32_t cluster, uint32_t& value)
{
    if (!ValidCluster(cluster)) {
        return FR_INT_ERR;
    }
    uint8_t* p = nullptr;
    FResult res;
    switch (mFatType) {
    case FatType::Fat12: {
        // Twelve bits in two bytes, which may lie in two sectors.
        uint32_t w = 0;
        for (uint32_t k = 0; k < 2; ++k) {
            // A FAT12 entry starts at byte cluster x 1.5: cluster 5 reads bytes 7 and 8 and keeps
            // the high 12 bits, cluster 4 reads bytes 6 and 7 and keeps the low 12.
            res = FatByte(cluster + cluster / 2 + k, p);
            if (res != FR_OK) {
                return res;
            }
            // Each byte is copied out before the next FatByte call, which may move the window to
            // the following sector and leave p stale.
            w |= static_cast<uint32_t>(*p) << (8 * k);
        }
        value = (cluster & 1) ? (w >> 4) : (w & 0xFFF);
        return FR_OK;
    }
    case FatType::Fat16:
        res = FatByte(cluster * 2, p);
        if (res == FR_OK) {
            value = Ld16(p);
        }
        return res;
    case FatType::Fat32:
        res = FatByte(cluster * 4, p);
        if (res == FR_OK) {
            value = Ld32(p) & 0x0FFFFFFF;
        }
        return res;
    default: return FR_INT_ERR;
    }
}

FResult MolFatVolume::PutFat(uint32_t cluster, uint32_t value)
{
    if (!ValidCluster(cluster)) {
        return FR_INT_ERR;
    }
    uint8_t* p = nullptr;
    FResult res;
    switch (mFatType) {
    case FatType::Fat12: {
        // An odd cluster takes the high nibble of its first byte, an even
        // one the low nibble of its second.
        for (uint32_t k = 0; k < 2; ++k) {
            res = FatByte(cluster + cluster / 2 + k, p);
            if (res != FR_OK) {
                return res;
            }
            if (k == 0) {
                *p = (cluster & 1) ? static_cast<uint8_t>((*p & 0x0F) | ((value & 0x0F) << 4))
                                   : static_cast<uint8_t>(value);
            } else {
                *p = (cluster & 1) ? static_cast<uint8_t>(value >> 4)
                                   : static_cast<uint8_t>((*p & 0xF0) | ((value >> 8) & 0x0F));
            }
            // Marking dirty after each byte makes sure the first byte's sector is written back if
            // the second byte's FatByte call moves the window.
            mWinDirty = true;
        }
        return FR_OK;
    }
    case FatType::Fat16:
        res = FatByte(cluster * 2, p);
        if (res == FR_OK) {
            St16(p, static_cast<uint16_t>(value));
            mWinDirty = true;
        }
        return res;
    case FatType::Fat32:
        res = FatByte(cluster * 4, p);
        if (res == FR_OK) {
            // The top four bits of the stored word are kept as they were; only the 28-bit cluster
            // number changes.
            St32(p, (value & 0x0FFFFFFF) | (Ld32(p) & 0xF0000000));
            mWinDirty = true;
        }
        return res;
    default: return FR_INT_ERR;
    }
}

FResult MolFatVolume::NextCluster(uint32_t cluster, uint32_t& next)
{
    uint32_t v = 0;
    FResult res = GetFat(cluster, v);
    if (res != FR_OK) {
        return res;
    }
    if (ValidCluster(v)) {
        next = v;
        return FR_OK;
    }
    if (IsEndOfChain(v)) {
        next = 0;
        return FR_OK;
    }
    return FR_INT_ERR; // free, reserved, bad or out-of-range link inside a chain
}

FResult MolFatVolume::StretchChain(uint32_t prev, uint32_t& newCluster)
{
    newCluster = 0;
    if (prev != 0) {
        uint32_t v = 0;
        FResult res = GetFat(prev, v);
        if (res != FR_OK) {
            return res;
        }
        // An existing next cluster is followed without allocating anything.
        if (ValidCluster(v)) {
            newCluster = v; // the chain already goes on
            return FR_OK;
        }
        if (!IsEndOfChain(v)) {
            return FR_INT_ERR;
        }
    }
    uint32_t found = 0;
    FResult res = FindFreeCluster(found);
    // FR_OK with found 0 means the volume is full; newCluster is left at 0 for the caller.
    if (res != FR_OK || found == 0) {
        return res;
    }
    res = LinkNewCluster(prev, found);
    if (res == FR_OK) {
        newCluster = found;
    }
    return res;
}

FResult MolFatVolume::FindFreeCluster(uint32_t& found)
{
    found = 0;
    // A free count known to be 0 skips the scan.
    if (mFreeCount == 0) {
        return FR_OK;
    }
    // The search starts after the last allocation and wraps from MaxCluster to 2: with clusters 2
    // to 101 and last allocation 101, the first probe is cluster 2; at most every cluster is
    // probed once.
    uint32_t start = ValidCluster(mLastAlloc) ? mLastAlloc : 1;
    uint32_t c = start;
    for (uint32_t i = 0; i < mNumClusters; ++i) {
        ++c;
        if (c > MaxCluster()) {
            c = 2;
        }
        uint32_t v = 0;
        FResult res = GetFat(c, v);
        if (res != FR_OK) {
            return res;
        }
        if (v == 0) {
            found = c;
            break;
        }
    }
    if (found == 0) {
        // A full scan with no free cluster records the volume as full, so later searches return at
        // once.
        mFreeCount = 0;
    }
    return FR_OK;
}

FResult MolFatVolume::LinkNewCluster(uint32_t prev, uint32_t found)
{
    // 0x0FFFFFFF is the end mark for every type: PutFat stores it as 0xFFFF on FAT16 and 0xFFF on
    // FAT12.
    FResult res = PutFat(found, 0x0FFFFFFF);
    if (res == FR_OK && prev != 0) {
        res = PutFat(prev, found);
        if (res != FR_OK) {
            // Moving to prev's FAT sector failed while writing found's back,
            // so found's sector is still in the window: free found there
            // rather than leave it allocated to no chain.
            PutFat(found, 0);
        }
    }
    if (res != FR_OK) {
        return res;
    }
    mLastAlloc = found;
    if (mFreeCount != 0xFFFFFFFF) {
        --mFreeCount;
    }
    mFsiDirty = true;
    return FR_OK;
}

FResult MolFatVolume::RemoveChain(uint32_t start, uint32_t prev)
{
    if (!ValidCluster(start)) {
        return FR_INT_ERR;
    }
    FResult res;
    if (prev != 0) {
        // prev is made the end of its chain first, so a cut-off chain stays closed even if freeing
        // the rest fails.
        res = PutFat(prev, 0x0FFFFFFF);
        if (res != FR_OK) {
            return res;
        }
    }
    uint32_t c = start;
    // At most mNumClusters + 1 links are followed; a chain that loops without hitting a free entry
    // ends in FR_INT_ERR.
    for (uint32_t steps = 0; steps <= mNumClusters; ++steps) {
        uint32_t v = 0;
        res = GetFat(c, v);
        if (res != FR_OK) {
            return res;
        }
        if (v == 0) {
            return FR_OK; // already free: a chain that loops back ends here
        }
        res = PutFat(c, 0);
        if (res != FR_OK) {
            return res;
        }
        if (mFreeCount != 0xFFFFFFFF) {
            ++mFreeCount;
        }
        mFsiDirty = true;
        if (IsEndOfChain(v)) {
            return FR_OK;
        }
        if (!ValidCluster(v)) {
            return FR_INT_ERR;
        }
        c = v;
    }
    return FR_INT_ERR;
}

FResult MolFatVolume::CountFree()
{
    uint32_t n = 0;
    // Reads every FAT entry from cluster 2 to MaxCluster through the window, so on a large volume
    // this costs one window move per FAT sector.
    for (uint32_t c = 2; c <= MaxCluster(); ++c) {
        uint32_t v = 0;
        FResult res = GetFat(c, v);
        if (res != FR_OK) {
            return res;
        }
        if (v == 0) {
            ++n;
        }
    }
    mFreeCount = n;
    return FR_OK;
}

FResult MolFatVolume::ZeroCluster(uint32_t cluster)
{
    // The window is written back first because DiskWrite replaces a window sector it overwrites
    // and marks it clean, which would drop pending changes.
    FResult res = SyncWindow();
    if (res != FR_OK) {
        return res;
    }
    std::vector<uint8_t> zeros(static_cast<size_t>(mCsize) * SectorSize, 0);
    return DiskWrite(zeros.data(), static_cast<uint32_t>(ClusterToSector(cluster)), mCsize);
}

FResult MolFatVolume::GetFree(uint32_t& freeClusters)
{
    freeClusters = 0;
    FResult res = EnsureMounted(false);
    if (res != FR_OK) {
        return res;
    }
    // The free count is counted only when unknown and then kept up to date by allocation and
    // RemoveChain.
    if (mFreeCount == 0xFFFFFFFF) {
        res = CountFree();
        if (res != FR_OK) {
            return res;
        }
    }
    freeClusters = mFreeCount;
    return FR_OK;
}
