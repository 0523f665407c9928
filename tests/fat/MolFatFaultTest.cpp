// The volume stays consistent when one medium write fails: every write of
// an operation is failed in turn on a memory disk, the copy or folder change
// stops with an error, and fsck.fat -n finds nothing wrong with the image.

#include "FatCheck.h"
#include "FatTestSupport.h"
#include "fat/MolFatMemoryDisk.h"
#include "fat/MolFatVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace MolFat;
using namespace FatTest;

namespace {

// The chunk the program copies a host file into the image with.
constexpr uint32_t kCopyChunk = 1024;
constexpr uint32_t kFileSize = 20000;

struct FaultCase {
    const char* name;
    uint8_t fmt;
    uint8_t nFat;
    uint32_t sizeMb;
    FatType type;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c)
{
    return os << c.name;
}

const FaultCase kCases[] = {
    {"Fat16OneFat", FM_FAT, 1, 4, FatType::Fat16},
    {"Fat16TwoFats", FM_FAT, 2, 4, FatType::Fat16},
    {"Fat32OneFat", FM_FAT32, 1, 33, FatType::Fat32},
    {"Fat32TwoFats", FM_FAT32, 2, 33, FatType::Fat32},
};

struct Volume {
    explicit Volume(const FaultCase& c) : disk(c.sizeMb * 2048)
    {
        vol.Register(&disk);
        MkfsParam p;
        p.fmt = c.fmt;
        p.nFat = c.nFat;
        formatResult = vol.Mkfs(p);
        if (formatResult == FR_OK) {
            formatResult = vol.Mount();
        }
    }
    MolFatMemoryDisk disk;
    MolFatVolume vol;
    FResult formatResult;
};

// The program's copy into the image: create, write chunk by chunk, stop at
// the first failure, close. written: the bytes the writes reported done.
FResult Copy(MolFatVolume& vol, const std::string& path, const std::vector<uint8_t>& data, uint32_t& written)
{
    written = 0;
    MolFatVolume::File f;
    FResult res = vol.Open(f, path, FA_WRITE | FA_CREATE_ALWAYS);
    if (res != FR_OK) {
        return res;
    }
    while (written < data.size()) {
        uint32_t n = std::min<uint32_t>(kCopyChunk, static_cast<uint32_t>(data.size()) - written);
        uint32_t bw = 0;
        res = vol.Write(f, data.data() + written, n, bw);
        written += bw;
        if (res != FR_OK || bw < n) {
            break;
        }
    }
    FResult closeRes = vol.Close(f);
    return res != FR_OK ? res : closeRes;
}

// fsck.fat -n over the memory disk's image, written out sparse.
std::string Problems(MolFatMemoryDisk& disk, uint32_t volStart, const TempDir& tmp)
{
    const std::string image = tmp.File("fault.img");
    std::FILE* out = std::fopen(image.c_str(), "wbe");
    if (!out) {
        return "cannot write the image";
    }
    const std::vector<uint8_t>& bytes = disk.Bytes();
    constexpr size_t kBlock = 65536;
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
        size_t n = std::min(kBlock, bytes.size() - at);
        if (std::any_of(bytes.begin() + at, bytes.begin() + at + n, [](uint8_t b) { return b != 0; })) {
            std::fseek(out, static_cast<long>(at), SEEK_SET);
            std::fwrite(bytes.data() + at, 1, n, out);
        }
    }
    std::fseek(out, static_cast<long>(bytes.size() - 1), SEEK_SET);
    std::fputc(bytes.back(), out);
    if (std::fclose(out) != 0) {
        return "cannot write the image";
    }
    RunResult r = FsckVolume(image, volStart, tmp.Path());
    std::string problems = FsckProblems(r);
    std::string copies = FatCopiesDiffer(bytes, static_cast<uint64_t>(volStart) * SectorSize);
    if (!copies.empty()) {
        problems += copies + "\n";
    }
    return problems.empty() ? problems : problems + r.output;
}

// The file as a fresh mount of the image sees it; found false when absent.
std::vector<uint8_t> ReadBack(MolFatMemoryDisk& disk, const std::string& path, bool& found)
{
    MolFatVolume vol;
    vol.Register(&disk);
    std::vector<uint8_t> out;
    MolFatVolume::File f;
    FResult res = vol.Open(f, path, FA_READ);
    found = res == FR_OK;
    if (!found) {
        EXPECT_EQ(res, FR_NO_FILE);
        return out;
    }
    FileInfo info;
    EXPECT_EQ(vol.Stat(path, info), FR_OK);
    out.resize(info.fsize);
    uint32_t br = 0;
    EXPECT_EQ(vol.Read(f, out.data(), info.fsize, br), FR_OK);
    EXPECT_EQ(br, info.fsize);
    vol.Close(f);
    return out;
}

// Old bytes in every data cluster of a fresh volume but the FAT32 root
// folder's, as on a reused medium.
void FillFreeClusters(MolFatMemoryDisk& disk, uint32_t volStart, uint8_t junk)
{
    std::vector<uint8_t>& img = disk.Bytes();
    BootFields f;
    ASSERT_TRUE(ReadBootFields(img, static_cast<uint64_t>(volStart) * SectorSize, f));
    const size_t dataStart = (static_cast<size_t>(volStart) + f.reserved +
                              static_cast<size_t>(f.fatCount) * f.fatSectors + f.rootEntries * 32 / SectorSize) *
                             SectorSize;
    const size_t clusterBytes = static_cast<size_t>(f.clusterSectors) * SectorSize;
    for (size_t at = dataStart, c = 2; at + clusterBytes <= img.size(); at += clusterBytes, ++c) {
        if (c != f.rootCluster) {
            std::fill(img.begin() + static_cast<ptrdiff_t>(at), img.begin() + static_cast<ptrdiff_t>(at + clusterBytes),
                      junk);
        }
    }
}

class FatFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    TempDir mTmp;
};

// Each write of a 20,000-byte copy fails in turn. The copy reports the
// failure, the image stays clean, and the file is either absent or holds
// exactly the bytes that reached the medium before the failure.
TEST_P(FatFaultTest, FailedWriteDuringACopyLeavesTheVolumeConsistent)
{
    const std::vector<uint8_t> data = Pattern(kFileSize, 11);
    uint32_t points = 0;
    for (int64_t n = 0;; ++n) {
        Volume v(GetParam());
        ASSERT_EQ(v.formatResult, FR_OK);
        ASSERT_EQ(v.vol.GetFatType(), GetParam().type);
        ASSERT_EQ(v.vol.FatCount(), GetParam().nFat);
        v.disk.mWrites = 0;
        v.disk.mFailWriteNumber = n;
        uint32_t written = 0;
        FResult res = Copy(v.vol, "/copy of a file.bin", data, written);
        const bool faultHit = v.disk.mWrites > static_cast<uint64_t>(n);
        v.disk.mFailWriteNumber = -1;
        if (!faultHit) {
            ASSERT_EQ(res, FR_OK);
            bool found = false;
            EXPECT_EQ(ReadBack(v.disk, "/copy of a file.bin", found), data);
            EXPECT_EQ(Problems(v.disk, v.vol.VolumeStartSector(), mTmp), "");
            break;
        }
        ++points;
        SCOPED_TRACE("write " + std::to_string(n) + " of the copy failed");
        EXPECT_EQ(res, FR_DISK_ERR);
        EXPECT_EQ(Problems(v.disk, v.vol.VolumeStartSector(), mTmp), "");
        bool found = false;
        std::vector<uint8_t> back = ReadBack(v.disk, "/copy of a file.bin", found);
        if (found) {
            // The bytes reported written, less at most the tail still in the
            // file's sector buffer when that buffer's write failed.
            EXPECT_LE(back.size(), written);
            EXPECT_GE(back.size(), written - written % SectorSize);
            EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
        }
        ASSERT_LT(n, 400) << "the copy never finished";
    }
    EXPECT_GT(points, 10u);
}

// A folder that grows by a cluster: the new cluster is zeroed before it is
// linked, so a failed zeroing write leaves the folder as it was, even when
// the cluster still holds an old file's bytes.
TEST_P(FatFaultTest, FailedZeroingOfANewFolderClusterLeavesTheFolderIntact)
{
    Volume probe(GetParam());
    ASSERT_EQ(probe.formatResult, FR_OK);
    const uint32_t clusterBytes = probe.vol.SectorsPerCluster() * SectorSize;
    const uint32_t perCluster = clusterBytes / 32;
    // Short upper-case names take one entry each; "." and ".." take two.
    const uint32_t filesToFill = perCluster - 2;

    for (int64_t k = 0;; ++k) {
        Volume v(GetParam());
        ASSERT_EQ(v.formatResult, FR_OK);
        FillFreeClusters(v.disk, v.vol.VolumeStartSector(), 0x41);
        ASSERT_EQ(v.vol.Mkdir("/D"), FR_OK);
        uint32_t written = 0;
        for (uint32_t i = 0; i < filesToFill; ++i) {
            char name[16];
            std::snprintf(name, sizeof(name), "/D/F%u", i);
            ASSERT_EQ(Copy(v.vol, name, {}, written), FR_OK) << name;
        }
        const uint64_t before = v.disk.mWrites;
        v.disk.mFailWriteNumber = static_cast<int64_t>(before) + k;
        FResult res = Copy(v.vol, "/D/GROWS", {1, 2, 3}, written);
        const bool faultHit = v.disk.mWrites > before + static_cast<uint64_t>(k);
        v.disk.mFailWriteNumber = -1;
        SCOPED_TRACE("write " + std::to_string(k) + " of the growth failed");
        // A later operation syncs whatever the failure left pending.
        ASSERT_EQ(v.vol.Mkdir("/LATER"), FR_OK);
        EXPECT_EQ(Problems(v.disk, v.vol.VolumeStartSector(), mTmp), "");
        // Every earlier entry is still listed, and nothing else but the new one.
        MolFatVolume fresh;
        fresh.Register(&v.disk);
        MolFatVolume::Dir dir;
        ASSERT_EQ(fresh.OpenDir(dir, "/D"), FR_OK);
        uint32_t listed = 0;
        bool grown = false;
        FileInfo info;
        while (fresh.ReadDir(dir, info) == FR_OK && !info.fname.empty()) {
            if (info.fname == "GROWS") {
                grown = true;
            } else {
                ASSERT_EQ(info.fname[0], 'F') << info.fname;
                ++listed;
            }
        }
        EXPECT_EQ(listed, filesToFill);
        if (!faultHit) {
            EXPECT_EQ(res, FR_OK);
            EXPECT_TRUE(grown);
            EXPECT_GT(k, 0);
            break;
        }
        EXPECT_EQ(res, FR_DISK_ERR);
        ASSERT_LT(k, 100);
    }
}

// A failed write of the second FAT copy is not forgotten: the next sync,
// even one that changes no FAT sector, writes it again, and both copies end
// up equal.
TEST_P(FatFaultTest, FailedMirrorFatWriteIsRetriedAtTheNextSync)
{
    if (GetParam().nFat < 2) {
        GTEST_SKIP() << "one FAT copy";
    }
    const std::vector<uint8_t> data = Pattern(kFileSize, 5);
    Volume v(GetParam());
    Volume dry(GetParam());
    ASSERT_EQ(v.formatResult, FR_OK);
    ASSERT_EQ(dry.formatResult, FR_OK);
    uint32_t written = 0;
    ASSERT_EQ(Copy(v.vol, "/a.bin", data, written), FR_OK);
    ASSERT_EQ(Copy(dry.vol, "/a.bin", data, written), FR_OK);
    // Where the second FAT copy lies: right after the first.
    BootFields f;
    ASSERT_TRUE(ReadBootFields(v.disk.Bytes(), static_cast<uint64_t>(v.vol.VolumeStartSector()) * SectorSize, f));
    const uint32_t mirrorStart = v.vol.VolumeStartSector() + f.reserved + f.fatSectors;

    // The first write of a delete into the second FAT, found on a twin volume.
    const size_t from = dry.disk.mWriteSectors.size();
    ASSERT_EQ(dry.vol.Unlink("/a.bin"), FR_OK);
    int64_t mirrorWrite = -1;
    for (size_t i = from; i < dry.disk.mWriteSectors.size() && mirrorWrite < 0; ++i) {
        uint32_t s = dry.disk.mWriteSectors[i];
        if (s >= mirrorStart && s < mirrorStart + f.fatSectors) {
            mirrorWrite = static_cast<int64_t>(i);
        }
    }
    ASSERT_GE(mirrorWrite, 0) << "the delete never wrote the second FAT";

    ASSERT_EQ(v.disk.mWriteSectors.size(), from);
    v.disk.mFailWriteNumber = mirrorWrite;
    EXPECT_EQ(v.vol.Unlink("/a.bin"), FR_DISK_ERR);
    v.disk.mFailWriteNumber = -1;
    EXPECT_NE(FatCopiesDiffer(v.disk.Bytes(), static_cast<uint64_t>(v.vol.VolumeStartSector()) * SectorSize), "");
    // A label change touches the root folder and the boot sector only.
    ASSERT_EQ(v.vol.SetLabel("LATER"), FR_OK);
    EXPECT_EQ(Problems(v.disk, v.vol.VolumeStartSector(), mTmp), "");
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatFaultTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
