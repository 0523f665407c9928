// Formatting (Mkfs) of MolFatVolume.
//
// The cluster-count ranges used here stay clear of the boundaries on which
// FAT implementations disagree (4084/4085 and 65524/65525 clusters), so a
// volume we make is read as the same FAT type by every tool.

#include "fat/MolFatInternal.h"

#include <cstring>
#include <vector>

using namespace MolFat;
using namespace MolFatDisk;

namespace {

// Cluster-count limits per type; the gaps between them, 4081 to 4095 and 65521 to 65528, are the
// margins that keep clear of the disputed boundaries.
constexpr uint32_t kFat12MaxClusters = 4080;
constexpr uint32_t kFat16MinClusters = 4096;
constexpr uint32_t kFat16MaxClusters = 65520;
constexpr uint32_t kFat32MinClusters = 65529;
constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF5 - 16;
constexpr uint32_t kMaxClusterSectors = 128; // 64 KiB

// One candidate layout: csize, rsv, fatSize (one FAT copy) and rootSectors are in sectors;
// clusters counts data clusters.
struct Layout {
    FatType type = FatType::None;
    uint32_t csize = 0;
    uint32_t rsv = 0;
    uint32_t fatSize = 0;
    uint32_t rootSectors = 0;
    uint32_t clusters = 0;
};

// Lays out a volume of volSectors at volStart with clusters of csize sectors.
// False when the sizes do not fit together.
bool ComputeLayout(FatType type, uint32_t volStart, uint32_t volSectors, uint32_t csize, uint32_t nFat, uint32_t nRoot,
                   uint32_t align, Layout& out)
{
    out = Layout{};
    out.type = type;
    out.csize = csize;
    // FAT32 reserves 32 sectors, enough for the boot sector, FSInfo and their copies that Mkfs
    // writes at sectors 0, 1, 6 and 7.
    out.rsv = type == FatType::Fat32 ? 32 : 1;
    // FAT32 keeps its root folder in a cluster, so only FAT12/16 need a fixed root area of nRoot
    // entries of SZDIRE bytes, e.g. 512 entries take 16384 bytes.
    out.rootSectors = type == FatType::Fat32 ? 0 : nRoot * SZDIRE / SectorSize;
    uint64_t fatSize = 1;
    uint64_t clusters = 0;
    // The FAT size and the cluster count depend on each other. Starting from one FAT sector, each
    // round counts the clusters left beside the system area, sizes a FAT for them, and stops once
    // the current FAT is already big enough. 32 rounds bound the loop.
    for (int iter = 0; iter < 32; ++iter) {
        uint64_t sys = out.rsv + fatSize * nFat + out.rootSectors;
        if (sys >= volSectors) {
            return false;
        }
        clusters = (volSectors - sys) / csize;
        // Two reserved entries precede cluster 2. A FAT12 entry takes 1.5 bytes, rounded up, so
        // 1000 clusters need (1002*3+1)/2 = 1503 bytes.
        uint64_t bytes = type == FatType::Fat32   ? (clusters + 2) * 4
                         : type == FatType::Fat16 ? (clusters + 2) * 2
                                                  : ((clusters + 2) * 3 + 1) / 2;
        uint64_t need = (bytes + SectorSize - 1) / SectorSize;
        if (need <= fatSize) {
            break;
        }
        fatSize = need;
    }
    // Align the data area by growing the reserved area.
    if (align > 1) {
        // The offset is counted from the start of the medium. With volStart 63, rsv 1, two FATs of
        // 10 sectors, 32 root sectors and align 8, data would start at 116, so rsv grows by 4 to
        // start it at 120.
        uint64_t dataStart = volStart + out.rsv + fatSize * nFat + out.rootSectors;
        out.rsv += static_cast<uint32_t>((align - dataStart % align) % align);
        uint64_t sys = out.rsv + fatSize * nFat + out.rootSectors;
        if (sys >= volSectors) {
            return false;
        }
        // Clusters are recounted but the FAT keeps its size, since a larger system area can only
        // lower the cluster count.
        clusters = (volSectors - sys) / csize;
    }
    // Each value must fit its boot-sector field: reserved count in 16 bits, and the FAT size in 16
    // bits except on FAT32.
    if (out.rsv > 0xFFFF || fatSize > 0xFFFFFFFF || (type != FatType::Fat32 && fatSize > 0xFFFF)) {
        return false;
    }
    out.fatSize = static_cast<uint32_t>(fatSize);
    out.clusters = static_cast<uint32_t>(clusters);
    // A layout is accepted only when its final cluster count lies in the range of its type.
    switch (type) {
    case FatType::Fat12: return clusters >= 1 && clusters <= kFat12MaxClusters;
    case FatType::Fat16: return clusters >= kFat16MinClusters && clusters <= kFat16MaxClusters;
    case FatType::Fat32: return clusters >= kFat32MinClusters && clusters <= kFat32MaxClusters;
    default: return false;
    }
}

// The customary starting cluster size for a volume size, in sectors.
uint32_t DefaultClusterSize(FatType type, uint32_t volSectors)
{
    if (type == FatType::Fat32) {
        return volSectors <= 532480     ? 1
               : volSectors <= 16777216 ? 8
               : volSectors <= 33554432 ? 16
               : volSectors <= 67108864 ? 32
                                        : 64;
    }
    if (type == FatType::Fat16) {
        return volSectors <= 32680     ? 2
               : volSectors <= 262144  ? 4
               : volSectors <= 524288  ? 8
               : volSectors <= 1048576 ? 16
               : volSectors <= 2097152 ? 32
                                       : 64;
    }
    return 1;
}

// Picks a cluster size that gives a valid volume of the type: the customary
// size first, then every other power of two (smaller ones first).
bool ChooseLayout(FatType type, uint32_t volStart, uint32_t volSectors, uint32_t fixedCsize, uint32_t nFat,
                  uint32_t nRoot, uint32_t align, Layout& out)
{
    if (fixedCsize != 0) {
        return ComputeLayout(type, volStart, volSectors, fixedCsize, nFat, nRoot, align, out);
    }
    uint32_t first = DefaultClusterSize(type, volSectors);
    if (ComputeLayout(type, volStart, volSectors, first, nFat, nRoot, align, out)) {
        return true;
    }
    // Sizes are tried upward and the first that fits wins, which favours the smallest workable
    // cluster.
    for (uint32_t cs = 1; cs <= kMaxClusterSectors; cs <<= 1) {
        if (cs != first && ComputeLayout(type, volStart, volSectors, cs, nFat, nRoot, align, out)) {
            return true;
        }
    }
    return false;
}

// Stores lba in the three-byte cylinder/head/sector form for a 255-head, 63-sector geometry,
// clamped to the largest address past cylinder 1023. For example, lba 63 gives cylinder 0, head 1,
// sector 1.
void PutChs(uint8_t* p, uint32_t lba)
{
    constexpr uint32_t heads = 255, spt = 63;
    uint32_t c = lba / (heads * spt);
    uint32_t h = (lba / spt) % heads;
    uint32_t s = lba % spt + 1;
    if (c > 1023) {
        c = 1023;
        h = 254;
        s = 63;
    }
    p[0] = static_cast<uint8_t>(h);
    // The sector byte carries cylinder bits 8 and 9 in its top two bits, and the next byte holds
    // the cylinder's low eight bits.
    p[1] = static_cast<uint8_t>(s | ((c >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(c);
}

} // namespace

FResult MolFatVolume::Mkfs(const MkfsParam& param)
{
    if (!mDisk) {
        return FR_NOT_ENABLED;
    }
    // The registered volume is forgotten and mounted again at its next use.
    mMounted = false;
    ++mMountId;
    // An empty, clean window means nothing held from the old file system is written back over the
    // freshly formatted sectors.
    mWinSector = 0xFFFFFFFF;
    mWinDirty = false;
    mFatType = FatType::None;
    CacheClear();

    uint8_t st = mDisk->Initialize();
    if (st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if (st & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    uint32_t driveSectors = 0;
    if (mDisk->IoCtl(GET_SECTOR_COUNT, &driveSectors) != RES_OK) {
        return FR_DISK_ERR;
    }
    uint16_t ss = SectorSize;
    // A disk that cannot report its sector size is taken to use SectorSize. One that reports
    // another size is refused, since every layout computation assumes it.
    if (mDisk->IoCtl(GET_SECTOR_SIZE, &ss) == RES_OK && ss != SectorSize) {
        return FR_MKFS_ABORTED;
    }
    uint32_t align = param.align;
    // Alignment comes from the caller, else the disk's block size, else 1. A value that is not a
    // power of two up to 32768 falls back to 1, meaning no alignment.
    if (align == 0 && (mDisk->IoCtl(GET_BLOCK_SIZE, &align) != RES_OK)) {
        align = 1;
    }
    if (align == 0 || align > 32768 || (align & (align - 1)) != 0) {
        align = 1;
    }
    uint32_t nFat = param.nFat == 0 ? 1 : param.nFat;
    uint32_t nRoot = param.nRoot == 0 ? 512 : param.nRoot;
    // At most two FAT copies are allowed. nRoot must be a multiple of EntriesPerSector so the root
    // area is whole sectors.
    if (nFat > 2 || nRoot > 32768 || nRoot % EntriesPerSector != 0) {
        return FR_INVALID_PARAMETER;
    }
    uint32_t fixedCsize = 0;
    // auSize is in bytes. It must be a power of two from one sector up to kMaxClusterSectors
    // sectors, and it then fixes the cluster size instead of a search.
    if (param.auSize != 0) {
        if ((param.auSize & (param.auSize - 1)) != 0 || param.auSize < SectorSize ||
            param.auSize > kMaxClusterSectors * SectorSize) {
            return FR_INVALID_PARAMETER;
        }
        fixedCsize = param.auSize / SectorSize;
    }
    uint8_t fmt = param.fmt & FM_ANY;
    if (fmt == 0) {
        return FR_INVALID_PARAMETER;
    }
    bool sfd = (param.fmt & FM_SFD) != 0;
    // Without FM_SFD the volume follows a partition table and starts at PartitionStartSector. The
    // medium must hold more than 128 sectors beyond that start.
    uint32_t volStart = sfd ? 0 : PartitionStartSector;
    if (driveSectors <= volStart + 128) {
        return FR_MKFS_ABORTED;
    }
    uint32_t volSectors = driveSectors - volStart;

    Layout lay;
    bool ok = false;
    // FAT32 is chosen when FM_FAT is not allowed or the volume reaches 0x4000000 sectors, and then
    // no smaller type is tried. Otherwise FAT16 is tried before FAT12.
    if ((fmt & FM_FAT32) && (!(fmt & FM_FAT) || volSectors >= 0x4000000)) {
        ok = ChooseLayout(FatType::Fat32, volStart, volSectors, fixedCsize, nFat, nRoot, align, lay);
    } else {
        ok = ChooseLayout(FatType::Fat16, volStart, volSectors, fixedCsize, nFat, nRoot, align, lay) ||
             ChooseLayout(FatType::Fat12, volStart, volSectors, fixedCsize, nFat, nRoot, align, lay);
    }
    if (!ok) {
        return FR_MKFS_ABORTED;
    }
    bool fat32 = lay.type == FatType::Fat32;
    uint32_t stamp = mDisk->GetFatTime();
    uint32_t serial = stamp ^ 0x5A5A1234u;

    // Zero the system area (and the first root cluster on FAT32).
    uint32_t sysSectors = lay.rsv + lay.fatSize * nFat + lay.rootSectors + (fat32 ? lay.csize : 0);
    {
        constexpr uint32_t chunk = 128;
        std::vector<uint8_t> zeros(static_cast<size_t>(chunk) * SectorSize, 0);
        // Zeros go out 128 sectors at a time, so 300 system sectors take writes of 128, 128 and
        // 44.
        for (uint32_t s = 0; s < sysSectors; s += chunk) {
            uint32_t n = sysSectors - s < chunk ? sysSectors - s : chunk;
            if (mDisk->Write(zeros.data(), volStart + s, n) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }

    // Boot sector.
    std::array<uint8_t, SectorSize> b{};
    b[BS_JmpBoot] = 0xEB;
    b[BS_JmpBoot + 1] = fat32 ? 0x58 : 0x3C;
    b[BS_JmpBoot + 2] = 0x90;
    std::memcpy(b.data() + BS_OEMName, "MSDOS5.0", 8);
    St16(b.data() + BPB_BytsPerSec, SectorSize);
    b[BPB_SecPerClus] = static_cast<uint8_t>(lay.csize);
    St16(b.data() + BPB_RsvdSecCnt, static_cast<uint16_t>(lay.rsv));
    b[BPB_NumFATs] = static_cast<uint8_t>(nFat);
    St16(b.data() + BPB_RootEntCnt, static_cast<uint16_t>(fat32 ? 0 : nRoot));
    // FAT12/16 volumes under 65536 sectors use the 16-bit total. Larger ones and every FAT32
    // volume use the 32-bit field, and the zeroed other field stays 0.
    if (volSectors < 0x10000 && !fat32) {
        St16(b.data() + BPB_TotSec16, static_cast<uint16_t>(volSectors));
    } else {
        St32(b.data() + BPB_TotSec32, volSectors);
    }
    b[BPB_Media] = 0xF8;
    St16(b.data() + BPB_SecPerTrk, 63);
    St16(b.data() + BPB_NumHeads, 255);
    St32(b.data() + BPB_HiddSec, volStart);
    if (fat32) {
        St32(b.data() + BPB_FATSz32, lay.fatSize);
        St32(b.data() + BPB_RootClus32, 2);
        St16(b.data() + BPB_FSInfo32, 1);
        // The backup boot sector sits at 6 and its FSInfo copy at 7, matching the writes below.
        St16(b.data() + BPB_BkBootSec32, 6);
        b[BS_DrvNum32] = 0x80;
        b[BS_BootSig32] = 0x29;
        St32(b.data() + BS_VolID32, serial);
        std::memcpy(b.data() + BS_VolLab32, "NO NAME    ", 11);
        std::memcpy(b.data() + BS_FilSysType32, "FAT32   ", 8);
    } else {
        St16(b.data() + BPB_FATSz16, static_cast<uint16_t>(lay.fatSize));
        b[BS_DrvNum] = 0x80;
        b[BS_BootSig] = 0x29;
        St32(b.data() + BS_VolID, serial);
        std::memcpy(b.data() + BS_VolLab, "NO NAME    ", 11);
        std::memcpy(b.data() + BS_FilSysType, lay.type == FatType::Fat12 ? "FAT12   " : "FAT16   ", 8);
    }
    St16(b.data() + BS_55AA, 0xAA55);
    if (mDisk->Write(b.data(), volStart, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    if (fat32) {
        if (mDisk->Write(b.data(), volStart + 6, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        std::array<uint8_t, SectorSize> fsi{};
        St32(fsi.data() + FSI_LeadSig, 0x41615252);
        St32(fsi.data() + FSI_StrucSig, 0x61417272);
        // The root folder already uses cluster 2, so one cluster fewer is free and the next-free
        // hint starts at 2.
        St32(fsi.data() + FSI_Free_Count, lay.clusters - 1);
        St32(fsi.data() + FSI_Nxt_Free, 2);
        St32(fsi.data() + FSI_TrailSig, 0xAA550000);
        if (mDisk->Write(fsi.data(), volStart + 1, 1) != RES_OK ||
            mDisk->Write(fsi.data(), volStart + 7, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }

    // The first FAT sector of each copy: media entry, end-of-chain entry and,
    // on FAT32, the root folder's one-cluster chain.
    std::array<uint8_t, SectorSize> fat{};
    // Everything after these entries was zeroed above, so all other clusters read as free.
    if (fat32) {
        St32(fat.data() + 0, 0x0FFFFFF8);
        St32(fat.data() + 4, 0x0FFFFFFF);
        St32(fat.data() + 8, 0x0FFFFFFF);
    } else if (lay.type == FatType::Fat16) {
        St16(fat.data() + 0, 0xFFF8);
        St16(fat.data() + 2, 0xFFFF);
    } else {
        fat[0] = 0xF8;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    }
    for (uint32_t i = 0; i < nFat; ++i) {
        // Each copy starts fatSize sectors after the previous one, directly after the reserved
        // area.
        if (mDisk->Write(fat.data(), volStart + lay.rsv + i * lay.fatSize, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }

    // The partition table: one entry from sector 63 to the end of the medium.
    if (!sfd) {
        std::array<uint8_t, SectorSize> zero{};
        // The gap between the partition table and the volume is cleared.
        for (uint32_t s = 1; s < volStart; ++s) {
            if (mDisk->Write(zero.data(), s, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
        std::array<uint8_t, SectorSize> mbr{};
        uint8_t* pte = mbr.data() + MBR_Table;
        pte[PTE_Boot] = 0x00;
        PutChs(pte + PTE_StHead, volStart);
        // The partition type follows the FAT type and, for FAT16, whether the volume reaches 65536
        // sectors.
        pte[PTE_System] = fat32 ? 0x0C : lay.type == FatType::Fat16 ? (volSectors >= 0x10000 ? 0x06 : 0x04) : 0x01;
        PutChs(pte + PTE_EdHead, volStart + volSectors - 1);
        St32(pte + PTE_StLba, volStart);
        St32(pte + PTE_SizLba, volSectors);
        St16(mbr.data() + BS_55AA, 0xAA55);
        // The table is written only after every volume write succeeded, so a failed format leaves
        // no entry pointing at a partial volume.
        if (mDisk->Write(mbr.data(), 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    // Success is reported only once the disk has accepted the sync.
    if (mDisk->IoCtl(CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}
