// The host view of the disk image: creation, verification with its retries
// and log lines, replacement with the old image kept as ".bak", and the size
// limits; images checked with sfdisk, fsck.fat and mtools.

#include "VdiskTestSupport.h"

#include "MocSettings.h"
#include "MocVirtualDiskHost.h"
#include "fat/MolFatFileDisk.h"

#include <sys/stat.h>

using namespace MolFat;
using namespace FatTest;
using MocVirtualDisk::Host::DiskImage;

namespace {

// One mebibyte; image sizes are whole multiples of it, so a 33 MB image must be 33 * kMiB =
// 34603008 bytes.
constexpr uint64_t kMiB = 1048576;

// Records a failure that carries the tool's output, and also returns the verdict so a caller can
// branch on it.
bool ExpectFsckClean(const RunResult& r)
{
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.exitCode == 0;
}

// A missing or unreadable file reads as size 0, so a size check on it fails instead of aborting
// the test.
uint64_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Reads the volume label straight from an image file, apart from the host view. It gives "<no
// image>" when the file cannot be opened, and "<no volume>" when no label can be read, as with a
// pattern-filled file.
std::string LabelOf(const std::string& image)
{
    MolFatFileDisk disk;
    int err = 0;
    if (!disk.Open(image, true, 0xFFFFFFFF, err)) {
        return "<no image>";
    }
    MolFatVolume vol;
    vol.Register(&disk);
    std::string label;
    return vol.GetLabel(label) == FR_OK ? label : "<no volume>";
}

class VirtualDiskHostTest : public VdiskTest::VdiskFixture {
protected:
    void SetUp() override
    {
        VdiskFixture::SetUp();
        mImage = mTmp.File("vdisk.img");
        // Every test in this fixture creates FAT32 images unless it sets the flag itself, as the
        // parameterised creation test does.
        MocSettings::Get().vDisk.forceFat32 = true;
    }

    // A good image with a file in it, closed again.
    void MakeImageWithFile(const std::string& label = "MOT-VDISK")
    {
        ASSERT_TRUE(DiskImage::ForceOpen(mImage, 33));
        MolFatVolume& vol = MocFatFsDiskIo::s_instance.Volume();
        MolFatVolume::File f;
        ASSERT_EQ(vol.Open(f, "/keep.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        uint32_t bw = 0;
        ASSERT_EQ(vol.Write(f, "kept", 4, bw), FR_OK);
        ASSERT_EQ(vol.Close(f), FR_OK);
        // ForceOpen labels a new image MOT-VDISK, so only a different label needs setting.
        if (label != "MOT-VDISK") {
            ASSERT_EQ(vol.SetLabel(label), FR_OK);
        }
        DiskImage::Close();
        // Drains the creation's log lines so a test sees only what its own steps log.
        NewLogLines();
    }

    // Looks at whichever volume is open now, so after a replacement it tells whether the old
    // content survived.
    bool HasKeepFile()
    {
        FileInfo info;
        return MocFatFsDiskIo::s_instance.Volume().Stat("/keep.txt", info) == FR_OK;
    }

    std::string mImage;
};

struct CreateCase {
    bool forceFat32;
    FatType type;
    const char* partType;
};

class VirtualDiskCreateTest : public VirtualDiskHostTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(VirtualDiskCreateTest, NoImageIsCreatedFormattedLabelledAndLeftOpen)
{
    MocSettings::Get().vDisk.forceFat32 = GetParam().forceFat32;
    ASSERT_TRUE(DiskImage::ForceOpen(mImage, 33));
    EXPECT_TRUE(DiskImage::IsOpened());
    // 33 * 1048576 = 34603008: the image is exactly the requested size.
    EXPECT_EQ(FileSize(mImage), 34603008u);
    uint32_t freeClusters = 0;
    // A successful free-cluster count shows the volume is mounted and readable before its type and
    // FAT count are checked.
    ASSERT_EQ(MocFatFsDiskIo::s_instance.Volume().GetFree(freeClusters), FR_OK);
    EXPECT_EQ(MocFatFsDiskIo::s_instance.Volume().GetFatType(), GetParam().type);
    EXPECT_EQ(MocFatFsDiskIo::s_instance.Volume().FatCount(), 1u);
    EXPECT_TRUE(DiskImage::ForceOpen(mImage, 33)); // already open: nothing happens
    DiskImage::Close();
    EXPECT_FALSE(DiskImage::IsOpened());
    DiskImage::Close(); // closing twice is harmless
    // A new image leaves no ".bak" behind; the tests below show one appearing only when an image
    // is replaced.
    EXPECT_NE(::access((mImage + ".bak").c_str(), F_OK), 0);

    // The partition starts at sector 63 and covers the rest: 33 * 2048 = 67584 sectors less 63
    // gives 67521. The type is the MBR code the parameter names.
    RunResult part = RunTool({"sfdisk", "-d", mImage});
    EXPECT_NE(part.output.find(std::string("start=          63, size=       67521, type=") + GetParam().partType),
              std::string::npos)
        << part.output;
    ExpectFsckClean(FsckVolume(mImage, 63, mTmp.Path()));
    // 32256 = 63 * 512, the byte offset of the volume inside the image, which mtools needs in
    // order to find it.
    RunResult info = Mtools("minfo", mTmp.Path(), mImage, 32256, {});
    // FAT stores the label in 11 bytes, so the 9-character label is padded with two spaces.
    EXPECT_NE(info.output.find("disk label=\"MOT-VDISK  \""), std::string::npos) << info.output;
    RunResult dir = Mtools("mdir", mTmp.Path(), mImage, 32256, {"::/"});
    EXPECT_NE(dir.output.find("Volume in drive : is MOT-VDISK"), std::string::npos) << dir.output;

    // Starts true so the test can see verification clear it on success.
    bool retry = true;
    EXPECT_TRUE(DiskImage::OpenAndVerify(mImage, retry));
    EXPECT_FALSE(retry);
}

INSTANTIATE_TEST_SUITE_P(Formats, VirtualDiskCreateTest,
                         ::testing::Values(CreateCase{true, FatType::Fat32, "c"},
                                           CreateCase{false, FatType::Fat16, "6"}),
                         [](const auto& info) { return info.param.forceFat32 ? "Fat32" : "Fat16"; });

TEST_F(VirtualDiskHostTest, GoodImageIsOpenedAsItIs)
{
    MakeImageWithFile();
    ASSERT_TRUE(DiskImage::ForceOpen(mImage, 33));
    EXPECT_TRUE(HasKeepFile());
    EXPECT_NE(::access((mImage + ".bak").c_str(), F_OK), 0);
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{});
}

TEST_F(VirtualDiskHostTest, MisalignedImageIsLoggedAndReplacedKeepingTheOld)
{
    // One byte more than 33 MiB: 34603009 is not a whole number of MiB.
    std::vector<uint8_t> old = Pattern(34603009, 5);
    ASSERT_TRUE(WriteFile(mImage, old));
    ASSERT_TRUE(DiskImage::ForceOpen(mImage, 33));
    EXPECT_EQ(FileSize(mImage), 34603008u);
    // The old bytes are kept unchanged in the backup, while a new image of the right size takes
    // the original path.
    EXPECT_EQ(ReadBytes(mImage + ".bak"), old);
    std::vector<std::string> lines = NewLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "System: The image file is not aligned to the MB boundary: 34603009");
    EXPECT_EQ(LabelOf(mImage + ".bak"), "<no volume>");
}

TEST_F(VirtualDiskHostTest, WrongLabelIsVerifiedThreeTimesThenReplaced)
{
    MakeImageWithFile("OTHER");
    ASSERT_TRUE(DiskImage::ForceOpen(mImage, 33));
    // Verification is tried three times, each try logging the mismatch, before the image is
    // replaced.
    EXPECT_EQ(CountLogLines("System: Unexpected label 'OTHER', expected 'MOT-VDISK'"), 3);
    // The replacement image has none of the old files.
    EXPECT_FALSE(HasKeepFile());
    DiskImage::Close();
    EXPECT_EQ(LabelOf(mImage), "MOT-VDISK");
    EXPECT_EQ(LabelOf(mImage + ".bak"), "OTHER");
}

TEST_F(VirtualDiskHostTest, UnformattedImageIsRetriedThenReplaced)
{
    // A sparse file of the right size reads as zeros, so there is no partition or volume to find.
    ASSERT_TRUE(MakeSparseFile(mImage, 33 * kMiB));
    ASSERT_TRUE(MakeSparseFile(mImage + ".bak", 1)); // an older backup is replaced
    ASSERT_TRUE(DiskImage::ForceOpen(mImage, 33));
    EXPECT_EQ(CountLogLines("System: Failed to read disk label, error 13"), 3);
    // The 1-byte older backup is overwritten by the 33 MiB unformatted image.
    EXPECT_EQ(FileSize(mImage + ".bak"), 33 * kMiB);
}

struct SizeCase {
    uint64_t bytes;
    const char* logLine; // the one line verification writes, or "" for none
};

class VirtualDiskSizeTest : public VirtualDiskHostTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(VirtualDiskSizeTest, VerificationRefusesWithItsLine)
{
    // Sparse files give each size without writing its bytes, even in the 1 GiB cases.
    ASSERT_TRUE(MakeSparseFile(mImage, GetParam().bytes));
    bool retry = true;
    EXPECT_FALSE(DiskImage::OpenAndVerify(mImage, retry));
    // A size refusal is final: retry is cleared rather than left set for another attempt.
    EXPECT_FALSE(retry);
    EXPECT_FALSE(DiskImage::IsOpened());
    std::vector<std::string> expect;
    // An empty line means the zero-byte file is refused without logging anything.
    if (*GetParam().logLine) {
        expect.push_back(GetParam().logLine);
    }
    EXPECT_EQ(NewLogLines(), expect);
}

// 1073741825 is 1 GiB plus one byte and fails alignment first. 1074790400 is 1025 MiB, aligned but
// over 1 GiB. 257 MiB is aligned and under 1 GiB, but larger than the disk layer serves.
INSTANTIATE_TEST_SUITE_P(
    Sizes, VirtualDiskSizeTest,
    ::testing::Values(SizeCase{0, ""},
                      SizeCase{34603009, "System: The image file is not aligned to the MB boundary: 34603009"},
                      SizeCase{1073741825, "System: The image file is not aligned to the MB boundary: 1073741825"},
                      SizeCase{1074790400, "System: The image file is too big: 1074790400"},
                      // Exactly 1 GiB passes the size check; the disk layer serves at most 256 MiB.
                      SizeCase{1073741824, "System: The disk size request is too large (1024 MB)"},
                      SizeCase{257 * kMiB, "System: The disk size request is too large (257 MB)"}));

TEST_F(VirtualDiskHostTest, LargestServedImageIsVerified)
{
    // 256 MiB is the largest size the disk layer serves, so both creation and verification pass at
    // that edge.
    ASSERT_TRUE(DiskImage::ForceOpen(mImage, 256));
    DiskImage::Close();
    bool retry = true;
    EXPECT_TRUE(DiskImage::OpenAndVerify(mImage, retry));
    // 256 MiB in 512-byte sectors is 256 * 2048 = 524288, the sector count of the whole image
    // file.
    EXPECT_EQ(MocFatFsDiskIo::s_instance.GetSectorCount(), 256u * 2048);
}

TEST_F(VirtualDiskHostTest, MissingOrOddPathsFailSilently)
{
    bool retry = true;
    // A missing file is refused with no retry and no log line.
    EXPECT_FALSE(DiskImage::OpenAndVerify(mImage, retry));
    EXPECT_FALSE(retry);
    // A directory, and a path under missing directories, are refused the same way; the final check
    // covers all three calls.
    EXPECT_FALSE(DiskImage::OpenAndVerify(mTmp.Path(), retry));
    EXPECT_FALSE(DiskImage::OpenAndVerify(mTmp.File("no/such/dir/vdisk.img"), retry));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{});
}

TEST_F(VirtualDiskHostTest, CreationFailuresAreReported)
{
    std::string bad = mTmp.File("missing/vdisk.img");
    EXPECT_FALSE(DiskImage::CreateBlankDiskImage(bad, 33));
    // The failed creation is logged once, with the path it tried.
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"System: Failed to create disk image " + bad + " , error 2"});
    // ForceOpen on the same path tries to create the file again. It logs the same line a second
    // time and leaves nothing open.
    EXPECT_FALSE(DiskImage::ForceOpen(bad, 33));
    EXPECT_FALSE(DiskImage::IsOpened());
    EXPECT_EQ(CountLogLines("System: Failed to create disk image " + bad + " , error 2"), 2);
    // A size the format cannot serve as FAT32 fails the format and closes everything.
    EXPECT_FALSE(DiskImage::ForceOpen(mImage, 20));
    EXPECT_FALSE(DiskImage::IsOpened());
    EXPECT_EQ(CountLogLines("System: Failed to format disk image, error 14"), 1);
}

TEST_F(VirtualDiskHostTest, BlankImageIsExactlyTheSizeAndSparse)
{
    ASSERT_TRUE(DiskImage::CreateBlankDiskImage(mImage, 64));
    struct stat st {};
    ASSERT_EQ(::stat(mImage.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 64 * kMiB);
    // st_blocks counts 512-byte units, so less than 1 MiB allocated for a 64 MiB file shows the
    // image is sparse.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1 * kMiB);
}

} // namespace
