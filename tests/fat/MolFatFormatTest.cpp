// Our format over a table of sizes and types, checked with sfdisk, fsck.fat
// and minfo: the partition at sector 63 of the right type, a clean volume of
// the chosen FAT type, and the label in the boot sector and the root folder.

#include "FatTestSupport.h"
#include "fat/MolFatFileDisk.h"
#include "fat/MolFatVolume.h"

#include <gtest/gtest.h>

using namespace MolFat;
using namespace FatTest;

namespace {

// One row of the format table: the disk size in MiB, the flags handed to Mkfs, the FAT type the
// volume must end up with, and the partition type string that sfdisk must print for it (empty
// where no partition table is written).
struct FormatCase {
    uint32_t sizeMb;
    uint8_t fmt;
    int expectBits;       // 0: the format must refuse
    const char* partType; // as sfdisk -d prints it
};

// Gives gtest a readable case in failure messages, the size followed by the raw format flags as a
// number.
std::ostream& operator<<(std::ostream& os, const FormatCase& c)
{
    return os << c.sizeMb << "MB fmt " << int(c.fmt);
}

class FatFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FatFormatTest, GivesAValidVolumeOfTheChosenType)
{
    const FormatCase& c = GetParam();
    TempDir tmp;
    std::string image = tmp.File("f.img");
    // The shift is done in 64 bits so the byte count cannot wrap for larger table sizes; 33 MiB
    // gives 34603008 bytes.
    ASSERT_TRUE(MakeSparseFile(image, static_cast<uint64_t>(c.sizeMb) << 20));
    MolFatFileDisk disk;
    int err = 0;
    ASSERT_TRUE(disk.Open(image, false, 0xFFFFFFFF, err));
    MolFatVolume vol;
    vol.Register(&disk);
    MkfsParam p;
    p.fmt = c.fmt;
    FResult res = vol.Mkfs(p);
    // Only the 32 MiB FAT32 row expects a refusal; the test checks the result and stops there.
    if (c.expectBits == 0) {
        EXPECT_EQ(res, FR_MKFS_ABORTED);
        return;
    }
    ASSERT_EQ(res, FR_OK);
    // The label is checked later in two places: minfo reads it from the boot sector and mdir reads
    // it from the root folder.
    ASSERT_EQ(vol.SetLabel("MOT-VDISK"), FR_OK);
    EXPECT_EQ(static_cast<int>(vol.GetFatType()), c.expectBits);
    // With default MkfsParam the test expects a single FAT copy on every accepted size.
    EXPECT_EQ(vol.FatCount(), 1u);
    // The image is closed before sfdisk, fsck.fat and mtools read it.
    disk.Close();

    // With FM_SFD no partition table is written and the volume starts at sector 0, so sfdisk must
    // list no partition.
    bool sfd = (c.fmt & FM_SFD) != 0;
    RunResult part = RunTool({"sfdisk", "-d", image});
    if (sfd) {
        EXPECT_EQ(part.output.find("start="), std::string::npos) << part.output;
    } else {
        ASSERT_EQ(part.exitCode, 0) << part.output;
        // sfdisk -d right-aligns start and size in 12 columns; for 33 MiB the size is 33 * 2048 -
        // 63 = 67521, padded with 7 spaces, giving "start=          63, size=       67521,
        // type=6".
        std::string expect = "start=          63, size=" +
                             std::string(12 - std::to_string(c.sizeMb * 2048 - 63).size(), ' ') +
                             std::to_string(c.sizeMb * 2048 - 63) + ", type=" + c.partType;
        EXPECT_NE(part.output.find(expect), std::string::npos) << "expected '" << expect << "' in\n" << part.output;
    }
    // This sector is the offset that fsck and mtools use to find the volume inside the image.
    uint32_t start = sfd ? 0 : PartitionStartSector;
    RunResult fsck = FsckVolume(image, start, tmp.Path());
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    // "rong" catches both "Wrong" and "wrong" in the fsck report.
    EXPECT_EQ(fsck.output.find("differ"), std::string::npos) << fsck.output;
    EXPECT_EQ(fsck.output.find("rong"), std::string::npos) << fsck.output;

    // mtools takes the volume offset in bytes, the start sector times 512.
    RunResult info = Mtools("minfo", tmp.Path(), image, static_cast<uint64_t>(start) * 512, {});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    // The boot sector stores the label padded with spaces to 11 characters.
    EXPECT_NE(info.output.find("disk label=\"MOT-VDISK  \""), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("disk type=\"FAT" + std::to_string(c.expectBits)), std::string::npos) << info.output;
    RunResult dir = Mtools("mdir", tmp.Path(), image, static_cast<uint64_t>(start) * 512, {"::/"});
    ASSERT_EQ(dir.exitCode, 0) << dir.output;
    EXPECT_NE(dir.output.find("Volume in drive : is MOT-VDISK"), std::string::npos) << dir.output;
}

// Under FM_ANY the type moves from FAT12 to FAT16 between 2 and 3 MiB, and the partition type
// moves from "4" to "6" between 31 and 33 MiB; FAT32 is refused at 32 MiB and accepted from 33
// MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, FatFormatTest,
                         ::testing::Values(FormatCase{1, FM_ANY, 12, "1"}, FormatCase{2, FM_ANY, 12, "1"},
                                           FormatCase{3, FM_ANY, 16, "4"}, FormatCase{31, FM_ANY, 16, "4"},
                                           FormatCase{33, FM_ANY, 16, "6"}, FormatCase{128, FM_ANY, 16, "6"},
                                           FormatCase{256, FM_ANY, 16, "6"}, FormatCase{1024, FM_ANY, 16, "6"},
                                           FormatCase{32, FM_FAT32, 0, ""}, FormatCase{33, FM_FAT32, 32, "c"},
                                           FormatCase{100, FM_FAT32, 32, "c"}, FormatCase{256, FM_FAT32, 32, "c"},
                                           FormatCase{1024, FM_FAT32, 32, "c"}, FormatCase{33, FM_ANY | FM_SFD, 16, ""},
                                           FormatCase{64, FM_FAT32 | FM_SFD, 32, ""}));

TEST(FatFormatParamTest, ParametersAreChecked)
{
    TempDir tmp;
    std::string image = tmp.File("p.img");
    ASSERT_TRUE(MakeSparseFile(image, 8u << 20));
    MolFatFileDisk disk;
    int err = 0;
    ASSERT_TRUE(disk.Open(image, false, 0xFFFFFFFF, err));
    MolFatVolume vol;
    vol.Register(&disk);
    MkfsParam p;
    // Each invalid setting is tried alone on fresh defaults, so each FR_INVALID_PARAMETER is
    // caused by that one field.
    p.nFat = 3;
    EXPECT_EQ(vol.Mkfs(p), FR_INVALID_PARAMETER);
    p = MkfsParam{};
    p.nRoot = 100;
    EXPECT_EQ(vol.Mkfs(p), FR_INVALID_PARAMETER);
    p = MkfsParam{};
    p.auSize = 3000;
    EXPECT_EQ(vol.Mkfs(p), FR_INVALID_PARAMETER);
    p = MkfsParam{};
    p.auSize = 65536; // 8 MiB in 64 KiB clusters: too few clusters for FAT16, so FAT12
    p.fmt = FM_FAT;
    EXPECT_EQ(vol.Mkfs(p), FR_OK);
    // GetFree mounts the volume, after which the type becomes known.
    EXPECT_EQ(vol.GetFatType(), FatType::None); // not mounted yet
    uint32_t freeClusters = 0;
    ASSERT_EQ(vol.GetFree(freeClusters), FR_OK);
    EXPECT_EQ(vol.GetFatType(), FatType::Fat12);
    // 65536-byte clusters over 512-byte sectors give 128 sectors per cluster.
    EXPECT_EQ(vol.SectorsPerCluster(), 128u);
    // The same disk is formatted a second time, and minfo must report the two FATs and 1024 root
    // slots requested here.
    p = MkfsParam{};
    p.nFat = 2;
    p.nRoot = 1024;
    ASSERT_EQ(vol.Mkfs(p), FR_OK);
    ASSERT_EQ(vol.Mount(), FR_OK);
    EXPECT_EQ(vol.FatCount(), 2u);
    disk.Close();
    RunResult fsck = FsckVolume(image, PartitionStartSector, tmp.Path());
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    RunResult info = Mtools("minfo", tmp.Path(), image, PartitionStartSector * 512ull, {});
    EXPECT_NE(info.output.find("max available root directory slots: 1024"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("fats: 2"), std::string::npos) << info.output;
}

} // namespace
