// The partition probe over crafted tables and boot sectors, and over images
// made by the host view and by sfdisk with mkfs.fat.

#include "VdiskTestSupport.h"

#include "MocSettings.h"
#include "MocVirtualDiskHost.h"
#include "MocVirtualDiskPartition.h"
#include "MocWiring.h"

#include <fstream>
#include <sstream>

using namespace FatTest;
namespace Partition = MocVirtualDisk::Partition;

namespace {

// Writes the low 16 bits of v at byte at, low byte first; higher bits are dropped.
void S16(std::string& s, size_t at, uint32_t v)
{
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}
void S32(std::string& s, size_t at, uint32_t v)
{
    // Writes the low half first, so the four bytes end up little-endian.
    S16(s, at, v);
    S16(s, at + 2, v >> 16);
}

// A disk with a partition table of the given (type, start) entries.
std::string Mbr(std::initializer_list<std::pair<uint8_t, uint32_t>> entries)
{
    // Builds a single 512-byte sector whose last two bytes hold 0xAA55, with every table entry
    // zero unless given.
    std::string d(512, '\0');
    S16(d, 510, 0xAA55);
    size_t i = 0;
    for (auto [type, start] : entries) {
        // Entry i starts at byte 446 + 16 * i, with its type 4 bytes in and its start sector 8
        // bytes in. For example, the second entry's start sector lands at byte 470.
        d[446 + i * 16 + 4] = static_cast<char>(type);
        S32(d, 446 + i * 16 + 8, start);
        ++i;
    }
    return d;
}

// Text boxes go where the program sends them: the modal dialog.
class PartitionTest : public VdiskTest::VdiskFixture {
protected:
    void SetUp() override
    {
        VdiskTest::VdiskFixture::SetUp();
        MocWiring::InstallHooks();
    }
};

struct OffsetCase {
    const char* name;
    std::string disk;
    int32_t offset;
    const char* textBox; // "" for none
};

TEST_F(PartitionTest, OffsetTable)
{
    std::string noSig(512, '\0');
    // Expected offsets are start sector × 512: 63 gives 32256, 128 gives 65536 and 2048 gives
    // 1048576. Here -1 stands for a bad signature and -2 for no usable entry. The 100-byte file is
    // too short to hold a signature, so it reads as 0, and 0x1234 is logged as 4660.
    const OffsetCase cases[] = {
        {"empty sector", noSig, -1, "Invalid MBR signature: 0"},
        {"short file", std::string(100, '\x55'), -1, "Invalid MBR signature: 0"},
        {"wrong signature",
         [] {
             std::string d = Mbr({{0x06, 63}});
             S16(d, 510, 0x1234);
             return d;
         }(),
         -1, "Invalid MBR signature: 4660"},
        {"0x0B skipped for 0x0C", Mbr({{0x0B, 100}, {0x0C, 2048}}), 2048 * 512, ""},
        {"FAT12 type skipped", Mbr({{0x01, 63}}), -2, "No FAT partition found"},
        {"type 0x04", Mbr({{0x04, 63}}), 32256, ""},
        {"type 0x06", Mbr({{0x00, 0}, {0x06, 63}}), 32256, ""},
        {"type 0x0E", Mbr({{0x0E, 128}}), 65536, ""},
        {"type 0xEE", Mbr({{0xEE, 1}}), 512, ""},
        {"no entries", Mbr({}), -2, "No FAT partition found"},
        // 2 GiB and beyond cannot be carried by the 32-bit result.
        {"start beyond 2 GiB", Mbr({{0x06, 0x00400000}}), -2, "No FAT partition found"},
    };
    for (const auto& c : cases) {
        // Each case reads from its own stream, and its log lines are taken before the next case
        // runs, so a dialog from one case cannot show up in another.
        std::istringstream in(c.disk);
        EXPECT_EQ(Partition::GetFatPartitionOffset(in), c.offset) << c.name;
        std::vector<std::string> lines = NewLogLines();
        // An empty textBox means the probe must log nothing. Otherwise exactly one dialog line is
        // expected, and TakeDialogTitles also destroys that dialog.
        if (*c.textBox) {
            EXPECT_EQ(
                lines,
                std::vector<std::string>{std::string("UiModalDialog: Title: Virtual Disk Info Contents: ") + c.textBox})
                << c.name;
            EXPECT_EQ(TakeDialogTitles(), std::vector<std::string>{"Virtual Disk Info"}) << c.name;
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{}) << c.name;
        }
    }
}

TEST_F(PartitionTest, BootSectorFields)
{
    std::string disk = Mbr({{0x06, 63}});
    // Pads the disk to 64 sectors so that sector 63, where the partition starts, exists in the
    // stream.
    disk.resize(64 * 512, '\0');
    std::string boot(512, '\0');
    S16(boot, 11, 512);
    S16(boot, 19, 0);
    // The 16-bit total at byte 19 is zero, so the count comes from the 32-bit total alone.
    S32(boot, 32, 67521);
    S16(boot, 510, 0xAA55);
    disk.replace(63 * 512, 512, boot);
    std::istringstream in(disk);
    uint32_t offset = 0, bps = 0, count = 0;
    ASSERT_TRUE(Partition::GetFatPartitionInfo(in, offset, bps, count));
    EXPECT_EQ(offset, 32256u);
    EXPECT_EQ(bps, 512u);
    EXPECT_EQ(count, 67521u);

    // Both totals set by a hostile writer: summed without wrapping.
    S16(boot, 19, 0xFFFF);
    // In 32 bits, 0xFFFF + 0xFFFFFFFF would wrap to 0xFFFE. Expecting 0xFFFFFFFF shows the sum
    // stops at the largest value instead.
    S32(boot, 32, 0xFFFFFFFF);
    disk.replace(63 * 512, 512, boot);
    std::istringstream in2(disk);
    ASSERT_TRUE(Partition::GetFatPartitionInfo(in2, offset, bps, count));
    EXPECT_EQ(count, 0xFFFFFFFFu);

    // No boot sector signature.
    S16(boot, 510, 0);
    disk.replace(63 * 512, 512, boot);
    std::istringstream in3(disk);
    // Moves the read mark past earlier lines, so the check below sees only this call's dialog.
    NewLogLines();
    EXPECT_FALSE(Partition::GetFatPartitionInfo(in3, offset, bps, count));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{
                                 "UiModalDialog: Title: Virtual Disk Info Contents: Invalid boot sector signature: 0"});
    // The volume lies beyond the end of the file: zeros, so no signature either.
    std::istringstream in4(Mbr({{0x06, 63}}));
    EXPECT_FALSE(Partition::GetFatPartitionInfo(in4, offset, bps, count));
}

TEST_F(PartitionTest, ImagesOfTheHostViewAndOfOtherTools)
{
    for (bool fat32 : {true, false}) {
        MocSettings::Get().vDisk.forceFat32 = fat32;
        std::string image = mTmp.File(fat32 ? "v32.img" : "v16.img");
        ASSERT_TRUE(MocVirtualDisk::Host::DiskImage::ForceOpen(image, 33));
        // Closes the view before fopen so the file is read as the host view left it on disk. Both
        // layouts must report the same start and the same count.
        MocVirtualDisk::Host::DiskImage::Close();
        FILE* f = std::fopen(image.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint32_t offset = 0, bps = 0, count = 0;
        EXPECT_TRUE(Partition::GetFatPartitionInfo(f, offset, bps, count));
        std::fclose(f);
        EXPECT_EQ(offset, 32256u);
        EXPECT_EQ(bps, 512u);
        EXPECT_EQ(count, 67521u);
    }
    std::string image = mTmp.File("mkfs.img");
    // 40u << 20 is a 40 MiB file.
    ASSERT_TRUE(MakeSparseFile(image, 40u << 20));
    std::string script = mTmp.File("table");
    ASSERT_TRUE(WriteFile(
        script, {'s', 't', 'a', 'r', 't', '=', '2', '0', '4', '8', ',', ' ', 't', 'y', 'p', 'e', '=', '6', '\n'}));
    // The image and script are passed as $0 and $1 rather than spliced into the command. PATH
    // includes the sbin folders where sfdisk usually lives.
    RunResult r = RunTool({"sh", "-c", "sfdisk -q \"$0\" < \"$1\"", image, script},
                          {"PATH=/usr/sbin:/sbin:/usr/bin:/bin"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The offset is in 512-byte sectors, so the filesystem starts at the partition's first sector.
    r = RunTool({"mkfs.fat", "--offset", "2048", "-F", "16", image});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::ifstream in(image, std::ios::binary);
    uint32_t offset = 0, bps = 0, count = 0;
    EXPECT_TRUE(Partition::GetFatPartitionInfo(in, offset, bps, count));
    EXPECT_EQ(offset, 2048u * 512);
    EXPECT_EQ(bps, 512u);
    // 40 MiB is 40 << 11 = 81920 sectors, and the 2048 sectors before the partition leave 79872.
    EXPECT_EQ(count, (40u << 11) - 2048);
}

} // namespace
