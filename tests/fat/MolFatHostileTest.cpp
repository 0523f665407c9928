// Crafted images: cluster loops, out-of-range clusters, absurd sizes, names
// with "/" or "..", and broken boot sectors are refused or bounded, never a
// crash or a hang, on FAT12, FAT16 and FAT32.

#include "FatTestSupport.h"
#include "FatWalk.h"
#include "fat/MolFatMemoryDisk.h"
#include "fat/MolFatVolume.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace MolFat;
using namespace FatTest;

namespace {

// Layout read back from the raw formatted image in sectors: the volume start from the MBR, the
// boot sector fields, the FAT32 root cluster, and the root and data positions derived from them.
struct Geo {
    int bits = 0;
    uint32_t volStart = 0, rsv = 0, nFats = 0, fatSz = 0, rootEnt = 0, csize = 0, rootClus = 0;
    uint32_t rootSector = 0, dataStart = 0, clusters = 0;
};

// Little-endian field access on raw image bytes; L32 joins two 16-bit halves.
uint32_t L16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}
uint32_t L32(const uint8_t* p)
{
    return L16(p) | (L16(p + 2) << 16);
}
// Only the low 16 bits of v are stored; S32 relies on that to write its two halves.
void S16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void S32(uint8_t* p, uint32_t v)
{
    S16(p, v);
    S16(p + 2, v >> 16);
}

struct HostileCase {
    const char* name;
    int bits;
    uint32_t sizeMb;
    uint8_t fmt;
};

std::ostream& operator<<(std::ostream& os, const HostileCase& c)
{
    return os << c.name;
}

class FatHostileTest : public ::testing::TestWithParam<HostileCase> {
protected:
    // The file of 12288 bytes spans more than one cluster, which the chain tests need. The
    // lower-case names /ab and /a_b get long-name entries, which the name test rewrites.
    void SetUp() override
    {
        mDisk = std::make_unique<MolFatMemoryDisk>(GetParam().sizeMb * 2048);
        mVol.Register(mDisk.get());
        MkfsParam p;
        p.fmt = GetParam().fmt;
        ASSERT_EQ(mVol.Mkfs(p), FR_OK);
        ASSERT_EQ(mVol.Mkdir("/DIR"), FR_OK);
        ASSERT_EQ(Put("/DIR/FILE.BIN", Pattern(6 * 512 * 4, 1)), FR_OK);
        ASSERT_EQ(Put("/SHORT.TXT", Pattern(100, 2)), FR_OK);
        ASSERT_EQ(Put("/ab", Pattern(10, 3)), FR_OK);
        ASSERT_EQ(Put("/a_b", Pattern(10, 4)), FR_OK);
        ASSERT_EQ(static_cast<int>(mVol.GetFatType()), GetParam().bits);
        ReadGeo();
    }

    FResult Put(const std::string& path, const std::vector<uint8_t>& data) { return PutFile(mVol, path, data); }

    // Points into the live disk bytes, so edits made here take effect on the next Remount.
    uint8_t* Img() { return mDisk->Bytes().data(); }

    void ReadGeo()
    {
        const uint8_t* mbr = Img();
        // The first MBR partition entry starts at byte 446, and its starting sector is at offset 8
        // within it.
        g.volStart = L32(mbr + 446 + 8);
        const uint8_t* b = Img() + g.volStart * 512;
        g.rsv = L16(b + 14);
        g.nFats = b[16];
        g.rootEnt = L16(b + 17);
        // A 16-bit FAT size of 0 means FAT32, whose size is the 32-bit field at offset 36.
        g.fatSz = L16(b + 22) ? L16(b + 22) : L32(b + 36);
        g.csize = b[13];
        g.bits = GetParam().bits;
        g.rootClus = g.bits == 32 ? L32(b + 44) : 0;
        g.rootSector = g.volStart + g.rsv + g.nFats * g.fatSz;
        // On FAT32 rootEnt is 0, so data starts right after the FATs; 512 root entries would add
        // 512 * 32 / 512 = 32 sectors.
        g.dataStart = g.rootSector + g.rootEnt * 32 / 512;
        g.clusters = mVol.ClusterCount();
    }

    // Cluster numbers start at 2, so cluster 2 is the first data cluster.
    uint32_t ClusterSector(uint32_t c) const { return g.dataStart + (c - 2) * g.csize; }

    uint32_t GetFat(uint32_t c)
    {
        const uint8_t* fat = Img() + (g.volStart + g.rsv) * 512;
        if (g.bits == 12) {
            // FAT12 entries take 1.5 bytes. Cluster 4 is read at byte 6 and uses the low 12 bits;
            // cluster 5 is read at byte 7 and uses the high 12 bits.
            uint32_t w = L16(fat + c + c / 2);
            return (c & 1) ? w >> 4 : w & 0xFFF;
        }
        // On FAT32 the top four bits of an entry are masked off.
        return g.bits == 16 ? L16(fat + c * 2) : L32(fat + c * 4) & 0x0FFFFFFF;
    }

    void SetFat(uint32_t c, uint32_t v)
    {
        // Every FAT copy is edited alike, so the corruption cannot be avoided by reading another
        // copy.
        for (uint32_t i = 0; i < g.nFats; ++i) {
            uint8_t* fat = Img() + (g.volStart + g.rsv + i * g.fatSz) * 512;
            if (g.bits == 12) {
                uint8_t* p = fat + c + c / 2;
                uint32_t w = L16(p);
                // The neighbouring entry's nibble that shares the 16-bit word is kept.
                w = (c & 1) ? ((w & 0x000F) | (v << 4)) : ((w & 0xF000) | (v & 0xFFF));
                S16(p, w);
            } else if (g.bits == 16) {
                S16(fat + c * 2, v);
            } else {
                S32(fat + c * 4, v);
            }
        }
    }

    // The short entry named name11 in the root (dirCluster 0) or in a folder.
    uint8_t* FindEntry(uint32_t dirCluster, const char* name11)
    {
        // Cluster 0 selects the root: the fixed root region on FAT12/16, or the root cluster on
        // FAT32.
        uint32_t sector = dirCluster ? ClusterSector(dirCluster)
                                     : (g.bits == 32 ? ClusterSector(g.rootClus) : g.rootSector);
        // Only the first cluster of a folder is searched, at 16 entries per sector.
        uint32_t count = dirCluster || g.bits == 32 ? g.csize * 16 : g.rootEnt;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* e = Img() + sector * 512 + i * 32;
            if (std::memcmp(e, name11, 11) == 0) {
                return e;
            }
        }
        return nullptr;
    }

    // The high 16 bits at offset 20 count only on FAT32.
    uint32_t EntryCluster(const uint8_t* e) const { return L16(e + 26) | (g.bits == 32 ? L16(e + 20) << 16 : 0); }
    void SetEntryCluster(uint8_t* e, uint32_t c)
    {
        S16(e + 26, c);
        // On FAT12/16 the high word is cleared.
        S16(e + 20, g.bits == 32 ? c >> 16 : 0);
    }

    uint8_t* DirEntry() { return FindEntry(0, "DIR        "); }
    uint8_t* FileEntry() { return FindEntry(EntryCluster(DirEntry()), "FILE    BIN"); }

    // Unregister and Register make the next call read the edited image afresh.
    void Remount()
    {
        mVol.Unregister();
        mVol.Register(mDisk.get());
    }

    // The whole volume can be walked and written to without a crash or a hang.
    WalkStats WalkAndWrite()
    {
        Remount();
        WalkStats st = WalkVolume(mVol);
        for (const auto& n : st.names) {
            // Any reported name must be a single non-empty path component.
            EXPECT_TRUE(n != "." && n != ".." && n.find('/') == std::string::npos &&
                        n.find('\\') == std::string::npos && !n.empty())
                << "unsafe name reported: '" << n << "'";
        }
        // The writes after the walk are checked only for returning; their results are ignored.
        FResult w = Put("/NEW.BIN", Pattern(20000, 9));
        (void)w; // may fail on a broken volume; it must only return
        mVol.Mkdir("/NEWDIR");
        mVol.Unlink("/DIR/FILE.BIN");
        return st;
    }

    std::unique_ptr<MolFatMemoryDisk> mDisk;
    MolFatVolume mVol;
    Geo g;
};

TEST_P(FatHostileTest, LoopInAFileChainIsBounded)
{
    uint32_t first = EntryCluster(FileEntry());
    uint32_t second = GetFat(first);
    ASSERT_NE(second, 0u);
    // The second cluster links back to the first, forming a cycle of two clusters.
    SetFat(second, first); // first -> second -> first -> ...
    Remount();
    MolFatVolume::File f;
    ASSERT_EQ(mVol.Open(f, "/DIR/FILE.BIN", FA_READ), FR_OK);
    std::vector<uint8_t> buf(1 << 20);
    uint32_t br = 0;
    EXPECT_EQ(mVol.Read(f, buf.data(), static_cast<uint32_t>(buf.size()), br), FR_OK);
    // The read stops at the file size, so a 1 MiB request yields exactly 12288 bytes.
    EXPECT_EQ(br, 6u * 512 * 4); // the size bounds the walk
    mVol.Close(f);
    FResult del = mVol.Unlink("/DIR/FILE.BIN");
    // Deleting a looped chain may succeed or report FR_INT_ERR; either result is accepted.
    EXPECT_TRUE(del == FR_OK || del == FR_INT_ERR) << ResultName(del);
    WalkAndWrite();
}

TEST_P(FatHostileTest, BrokenLinksInAChainAreRefused)
{
    uint32_t first = EntryCluster(FileEntry());
    uint32_t second = GetFat(first);
    uint32_t reserved = g.bits == 12 ? 0xFF0 : g.bits == 16 ? 0xFFF0 : 0x0FFFFFF0;
    // Each bad link replaces the previous one in the same FAT entry: free, 1, one past the last
    // cluster (valid numbers run 2 to clusters + 1), far past the end, and the start of the
    // reserved range.
    for (uint32_t bad : {0u, 1u, g.clusters + 2, g.clusters + 100, reserved}) {
        SetFat(second, bad);
        Remount();
        MolFatVolume::File f;
        ASSERT_EQ(mVol.Open(f, "/DIR/FILE.BIN", FA_READ), FR_OK);
        std::vector<uint8_t> buf(1 << 16);
        uint32_t br = 0;
        EXPECT_EQ(mVol.Read(f, buf.data(), static_cast<uint32_t>(buf.size()), br), FR_INT_ERR) << bad;
        mVol.Close(f);
    }
    WalkAndWrite();
}

TEST_P(FatHostileTest, OutOfRangeStartClusterAndAbsurdSizesAreRefused)
{
    uint8_t* file = FileEntry();
    // FILE.BIN starts in the reserved range, SHORT.TXT claims 0xFFFFFFFF bytes, and /ab has 10
    // bytes but no cluster.
    SetEntryCluster(file, g.bits == 32 ? 0x0FFFFFF0 : 0xFFF0);
    uint8_t* shortTxt = FindEntry(0, "SHORT   TXT");
    S32(shortTxt + 28, 0xFFFFFFFF);
    uint8_t* ab = FindEntry(0, "AB         ");
    SetEntryCluster(ab, 0); // ten bytes but no cluster
    Remount();
    MolFatVolume::File f;
    FileInfo info;
    // Stat still succeeds, because only opening the data is refused.
    EXPECT_EQ(mVol.Stat("/DIR/FILE.BIN", info), FR_OK); // the entry itself is readable
    EXPECT_EQ(mVol.Open(f, "/DIR/FILE.BIN", FA_READ), FR_INT_ERR);
    EXPECT_EQ(mVol.Open(f, "/SHORT.TXT", FA_READ), FR_INT_ERR);
    EXPECT_EQ(mVol.Open(f, "/ab", FA_READ), FR_INT_ERR);
    WalkAndWrite();
}

TEST_P(FatHostileTest, ListingOfALoopedFolderEnds)
{
    uint32_t dirClust = EntryCluster(DirEntry());
    // The folder's only cluster links to itself.
    SetFat(dirClust, dirClust);
    // No end mark in the cluster, so a reader must follow the chain.
    uint8_t* first = Img() + ClusterSector(dirClust) * 512;
    // Every slot from the fourth onward is marked deleted, so the listing never meets an end mark.
    for (uint32_t i = 3; i < g.csize * 16; ++i) {
        first[i * 32] = 0xE5;
    }
    Remount();
    MolFatVolume::Dir d;
    ASSERT_EQ(mVol.OpenDir(d, "/DIR"), FR_OK);
    FileInfo info;
    uint32_t n = 0;
    FResult res;
    while ((res = mVol.ReadDir(d, info)) == FR_OK && !info.fname.empty()) {
        // This cap keeps the test itself from hanging if the listing never ends.
        ASSERT_LE(++n, 65536u);
    }
    EXPECT_EQ(res, FR_OK);
    EXPECT_GT(n, 1u); // FILE.BIN came round more than once
    WalkAndWrite();
}

TEST_P(FatHostileTest, FolderPointingBackToTheRootIsBounded)
{
    // On FAT32, DIR then points at the root cluster and forms a cycle; on FAT12/16 it points at
    // cluster 0.
    SetEntryCluster(DirEntry(), g.bits == 32 ? g.rootClus : 0);
    Remount();
    MolFatVolume::Dir d;
    FResult res = mVol.OpenDir(d, "/DIR/DIR/DIR/DIR/DIR/DIR/DIR/DIR");
    if (g.bits == 32) {
        EXPECT_EQ(res, FR_OK); // a cycle, but every path is finite
    } else {
        EXPECT_EQ(res, FR_INT_ERR); // cluster 0 is no folder
    }
    WalkStats st = WalkAndWrite();
    // The walk limits keep the folder count bounded despite the cycle.
    EXPECT_LE(st.dirs, 64u);
}

TEST_P(FatHostileTest, NamesThatAreNoSinglePathComponentAreNeverReported)
{
    // Long names rewritten to ".." and to "a/b" (the checksum still matches).
    uint8_t* abShort = FindEntry(0, "AB         ");
    // The long-name entry sits just before its short entry; attribute 0x0F confirms it.
    uint8_t* abLong = abShort - 32;
    ASSERT_EQ(abLong[11], 0x0F);
    // The UTF-16 characters at offsets 1 and 3 turn "ab" into ".."; the checksum covers only the
    // short name, so it still matches.
    S16(abLong + 1, '.');
    S16(abLong + 3, '.');
    uint8_t* slashShort = FindEntry(0, "A_B        ");
    uint8_t* slashLong = slashShort - 32;
    ASSERT_EQ(slashLong[11], 0x0F);
    // The second character becomes '/', turning "a_b" into "a/b".
    S16(slashLong + 3, '/');
    // Short entries named ".." and "X/Y" in the root, after the last entry.
    uint8_t* end = FindEntry(0, "\0\0\0\0\0\0\0\0\0\0\0");
    ASSERT_NE(end, nullptr);
    std::memcpy(end, "..         ", 11);
    end[11] = 0x20;
    std::memcpy(end + 32, "X/Y        ", 11);
    end[32 + 11] = 0x20;
    std::memcpy(end + 64,
                "\x01"
                "BAD      ",
                11);
    end[64 + 11] = 0x20;
    Remount();
    std::vector<std::string> names;
    MolFatVolume::Dir d;
    ASSERT_EQ(mVol.OpenDir(d, "/"), FR_OK);
    FileInfo info;
    while (mVol.ReadDir(d, info) == FR_OK && !info.fname.empty()) {
        names.push_back(info.fname);
    }
    // The rewritten long names fall back to the short names AB and A_B, and the three crafted
    // entries are not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"DIR", "SHORT.TXT", "AB", "A_B"}));
    EXPECT_EQ(mVol.Stat("/..", info), FR_INVALID_NAME);
    WalkAndWrite();
}

TEST_P(FatHostileTest, GarbageAfterTheEndMarkStaysHidden)
{
    uint8_t* end = FindEntry(0, "\0\0\0\0\0\0\0\0\0\0\0");
    ASSERT_NE(end, nullptr);
    // Three ghost entries are written after the end mark, which itself is left in place.
    for (int i = 1; i < 4; ++i) {
        std::memcpy(end + 32 * i, "GHOST   TXT", 11);
        end[32 * i + 11] = 0x20;
    }
    Remount();
    // A short name takes exactly the end mark's slot; the next entry becomes the end.
    ASSERT_EQ(Put("/NEW.TXT", {1}), FR_OK);
    Remount();
    FileInfo info;
    // GHOST.TXT must still be hidden after NEW.TXT has taken the old end slot.
    EXPECT_EQ(mVol.Stat("/GHOST.TXT", info), FR_NO_FILE);
    EXPECT_EQ(mVol.Stat("/NEW.TXT", info), FR_OK);
}

// Each case edits the boot sector and/or the MBR. onlyBits limits it to one type, and cases for 16
// also run on FAT12.
struct BootCorruption {
    const char* name;
    void (*apply)(uint8_t* boot, uint8_t* mbr, uint32_t diskSectors, int bits);
    int onlyBits; // 0: every type
};

TEST_P(FatHostileTest, BrokenBootSectorsAreRefused)
{
    static const BootCorruption cases[] = {
        {"bytes per sector 1024", [](uint8_t* b, uint8_t*, uint32_t, int) { S16(b + 11, 1024); }, 0},
        {"no sectors per cluster", [](uint8_t* b, uint8_t*, uint32_t, int) { b[13] = 0; }, 0},
        {"3 sectors per cluster", [](uint8_t* b, uint8_t*, uint32_t, int) { b[13] = 3; }, 0},
        {"no reserved sectors", [](uint8_t* b, uint8_t*, uint32_t, int) { S16(b + 14, 0); }, 0},
        {"no FAT", [](uint8_t* b, uint8_t*, uint32_t, int) { b[16] = 0; }, 0},
        {"three FATs", [](uint8_t* b, uint8_t*, uint32_t, int) { b[16] = 3; }, 0},
        {"FAT size 0",
         [](uint8_t* b, uint8_t*, uint32_t, int) {
             // Both FAT size fields are cleared.
             S16(b + 22, 0);
             S32(b + 36, 0);
         },
         0},
        {"FAT too small",
         [](uint8_t* b, uint8_t*, uint32_t, int bits) { bits == 32 ? S32(b + 36, 1) : S16(b + 22, 1); }, 0},
        {"volume beyond the disk",
         [](uint8_t* b, uint8_t*, uint32_t n, int) {
             // The 32-bit total is set to the whole disk, which overruns it because the volume
             // starts at volStart.
             S16(b + 19, 0);
             S32(b + 32, n);
         },
         0},
        {"huge volume",
         [](uint8_t* b, uint8_t*, uint32_t, int) {
             S16(b + 19, 0);
             S32(b + 32, 0xFFFFFFFF);
         },
         0},
        {"partition beyond the disk", [](uint8_t*, uint8_t* m, uint32_t n, int) { S32(m + 446 + 8, n + 5); }, 0},
        {"no boot signature",
         [](uint8_t* b, uint8_t* m, uint32_t, int) {
             // The signature is cleared in both the boot sector and the MBR.
             S16(b + 510, 0);
             S16(m + 510, 0);
         },
         0},
        {"root entries not whole sectors", [](uint8_t* b, uint8_t*, uint32_t, int) { S16(b + 17, 513); }, 16},
        {"root cluster 0", [](uint8_t* b, uint8_t*, uint32_t, int) { S32(b + 44, 0); }, 32},
        {"root cluster beyond the volume", [](uint8_t* b, uint8_t*, uint32_t, int) { S32(b + 44, 0x0FFFFFF0); }, 32},
        {"FAT32 with root entries", [](uint8_t* b, uint8_t*, uint32_t, int) { S16(b + 17, 512); }, 32},
    };
    // The image is restored before each case so corruptions do not pile up.
    std::vector<uint8_t> pristine = mDisk->Bytes();
    for (const auto& c : cases) {
        // Cases marked 16 also run on FAT12, since both types have a fixed root region.
        if (c.onlyBits != 0 && c.onlyBits != g.bits && !(c.onlyBits == 16 && g.bits == 12)) {
            continue;
        }
        mDisk->Bytes() = pristine;
        c.apply(Img() + g.volStart * 512, Img(), mDisk->SectorCount(), g.bits);
        Remount();
        // Mount must refuse with FR_NO_FILESYSTEM, and the later walk and writes must still only
        // return.
        EXPECT_EQ(mVol.Mount(), FR_NO_FILESYSTEM) << c.name;
        WalkAndWrite();
    }
}

TEST_P(FatHostileTest, UntrustedFreeCountIsRecounted)
{
    uint32_t truth = 0;
    Remount();
    ASSERT_EQ(mVol.GetFree(truth), FR_OK);
    if (g.bits == 32) {
        // The FSInfo sector follows the boot sector; the free count at offset 488 is set far above
        // the volume's cluster count. FAT12/16 get no edit and must also match.
        S32(Img() + (g.volStart + 1) * 512 + 488, 0xFFFFFFF0);
    }
    Remount();
    uint32_t got = 0;
    ASSERT_EQ(mVol.GetFree(got), FR_OK);
    EXPECT_EQ(got, truth);
}

// 2 MiB with FM_FAT gives FAT12, 8 MiB with FM_ANY gives FAT16, and 33 MiB with FM_FAT32 gives
// FAT32; the lambda uses the case name as the test suffix.
INSTANTIATE_TEST_SUITE_P(Volumes, FatHostileTest,
                         ::testing::Values(HostileCase{"Fat12", 12, 2, FM_FAT}, HostileCase{"Fat16", 16, 8, FM_ANY},
                                           HostileCase{"Fat32", 32, 33, FM_FAT32}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
