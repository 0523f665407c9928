// lumo-vdisk end to end: images it creates checked with sfdisk, fsck.fat and
// mtools; files it puts read back by mcopy and files mcopy writes read back
// by it; a clear message and a non-zero exit on every failure.

#include "FatTestSupport.h"

#include <gtest/gtest.h>

using namespace FatTest;

namespace {

// Runs the binary whose path the build supplies as LUMO_VDISK_BIN, with the test's arguments after
// it, and returns the exit code and output that RunTool captures.
RunResult Tool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {LUMO_VDISK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv);
}

class LumoVdiskToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test has its own temporary folder; the image is only named here, so the first
        // "create" in a test makes the file and a second "create" finds it already there.
        ASSERT_FALSE(mTmp.Path().empty());
        mImage = mTmp.File("v.img");
    }
    // The mtools commands address the volume at byte 32256, that is sector 63 times 512 bytes,
    // where the tool puts the partition; its "info" command reports the same start.
    RunResult Mt(const std::string& tool, const std::vector<std::string>& args)
    {
        return Mtools(tool, mTmp.Path(), mImage, 32256, args);
    }
    TempDir mTmp;
    std::string mImage;
};

// Extra create arguments, the partition type expected in sfdisk's dump, and the FAT type minfo
// must report.
struct CreateCase {
    std::vector<std::string> args;
    const char* partType;
    const char* fatType;
};

class LumoVdiskCreateTest : public LumoVdiskToolTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(LumoVdiskCreateTest, MakesThePartitionedLabelledVolume)
{
    std::vector<std::string> args = {"create", mImage};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    RunResult r = Tool(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    RunResult part = RunTool({"sfdisk", "-d", mImage});
    // All three cases expect the same extent: 63 + 67521 = 67584 sectors of 512 bytes, or 33 MiB.
    // So an image made without --size has the same geometry as --size 33, and the partition runs
    // from sector 63 to the end. The spaces match sfdisk's column padding.
    EXPECT_NE(part.output.find(std::string("start=          63, size=       67521, type=") + GetParam().partType),
              std::string::npos)
        << part.output;
    RunResult fsck = FsckVolume(mImage, 63, mTmp.Path());
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    RunResult info = Mt("minfo", {});
    // FAT labels are 11 characters padded with spaces, so the nine-character label shows with two
    // trailing blanks.
    EXPECT_NE(info.output.find("disk label=\"MOT-VDISK  \""), std::string::npos) << info.output;
    EXPECT_NE(info.output.find(std::string("disk type=\"") + GetParam().fatType), std::string::npos) << info.output;
    RunResult dir = Mt("mdir", {"::/"});
    EXPECT_NE(dir.output.find("Volume in drive : is MOT-VDISK"), std::string::npos) << dir.output;
    RunResult label = Tool({"label", mImage});
    EXPECT_EQ(label.exitCode, 0);
    EXPECT_EQ(label.output, "MOT-VDISK\n");
}

// Cases are named by index because their argument lists, such as "--fat32", would not make valid
// test names.
INSTANTIATE_TEST_SUITE_P(Formats, LumoVdiskCreateTest,
                         ::testing::Values(CreateCase{{}, "6", "FAT16"}, CreateCase{{"--fat32"}, "c", "FAT32"},
                                           CreateCase{{"--size", "33", "--fat32"}, "c", "FAT32"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(LumoVdiskToolTest, FilesCrossBothWays)
{
    // 8 MB without --fat32 gives FAT16, which the "info" check near the end expects.
    ASSERT_EQ(Tool({"create", mImage, "--size", "8"}).exitCode, 0);
    // The non-ASCII folder name makes both the tool and mtools go through long Unicode names
    // rather than 8.3 names.
    ASSERT_EQ(Tool({"mkdir", mImage, "/Ünïcode Földer"}).exitCode, 0);
    std::vector<uint8_t> data = Pattern(300000, 1);
    std::string host = mTmp.File("Data File.bin");
    ASSERT_TRUE(WriteFile(host, data));
    RunResult r = Tool({"put", mImage, host, "/Ünïcode Földer/"}); // into a folder: the host name is kept
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = Tool({"put", mImage, host, "/renamed.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    r = Mt("mcopy", {"-n", "::/Ünïcode Földer/Data File.bin", mTmp.File("m.out")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadBytes(mTmp.File("m.out")), data);

    std::vector<uint8_t> other = Pattern(4097, 2);
    ASSERT_TRUE(WriteFile(mTmp.File("other"), other));
    // The other direction: mtools writes a mixed-case name with spaces, 4097 bytes long, one byte
    // past 4096, and the tool must read it back exactly.
    r = Mt("mcopy", {mTmp.File("other"), "::/Written By Mtools.dat"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = Tool({"get", mImage, "/Written By Mtools.dat", mTmp.File("got")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadBytes(mTmp.File("got")), other);
    std::string outDir = mTmp.File("outdir");
    ASSERT_EQ(::mkdir(outDir.c_str(), 0755), 0);
    r = Tool({"get", mImage, "/renamed.bin", outDir}); // into a folder: the volume's name is kept
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadBytes(outDir + "/renamed.bin"), data);

    r = Tool({"ls", mImage});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // A folder lists as "d" with size 0 and the put file's size is right-aligned, so these column
    // widths are part of the check.
    EXPECT_NE(r.output.find("d           0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Ünïcode Földer\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("      300000  "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Written By Mtools.dat\n"), std::string::npos) << r.output;
    r = Tool({"ls", mImage, "/Ünïcode Földer"});
    EXPECT_NE(r.output.find("Data File.bin"), std::string::npos) << r.output;

    // The file goes first and its folder last, because rm refuses a folder that is not empty, as
    // the failure test shows.
    EXPECT_EQ(Tool({"rm", mImage, "/renamed.bin"}).exitCode, 0);
    EXPECT_EQ(Tool({"rm", mImage, "/Ünïcode Földer/Data File.bin"}).exitCode, 0);
    EXPECT_EQ(Tool({"rm", mImage, "/Ünïcode Földer"}).exitCode, 0);
    // A label given in lower case is stored and read back in upper case.
    EXPECT_EQ(Tool({"label", mImage, "backup"}).exitCode, 0);
    EXPECT_EQ(Tool({"label", mImage}).output, "BACKUP\n");
    r = Tool({"info", mImage});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("volume start:   sector 63 (byte 32256)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("type:           FAT16"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("label:          BACKUP"), std::string::npos) << r.output;
    RunResult fsck = FsckVolume(mImage, 63, mTmp.Path());
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    // "-/" makes mdir list every folder recursively, so no entry named "renamed" may remain
    // anywhere.
    r = Mt("mdir", {"-/", "::/"});
    EXPECT_EQ(r.output.find("renamed"), std::string::npos) << r.output;
}

TEST_F(LumoVdiskToolTest, EveryFailureSaysWhyAndExitsNonZero)
{
    // 3 MB is the smallest size create accepts for FAT16 (the "--size 2" case says "needs at least
    // 3 MB").
    ASSERT_EQ(Tool({"create", mImage, "--size", "3"}).exitCode, 0);
    ASSERT_EQ(Tool({"mkdir", mImage, "/dir"}).exitCode, 0);
    std::string small = mTmp.File("small");
    ASSERT_TRUE(WriteFile(small, {1}));
    ASSERT_EQ(Tool({"put", mImage, small, "/dir/x"}).exitCode, 0);
    std::string big = mTmp.File("big");
    // A sparse 4 MiB file costs little host space but cannot fit in the 3 MB image, which produces
    // "does not fit".
    ASSERT_TRUE(MakeSparseFile(big, 4u << 20));
    std::string notFat = mTmp.File("plain");
    // 8192 patterned bytes with no partition table or FAT volume, for the "no usable FAT volume"
    // case.
    ASSERT_TRUE(WriteFile(notFat, Pattern(8192, 3)));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"create", mImage}, "already exists"},
        {{"create", mTmp.File("a.img"), "--size", "0"}, "--size must be"},
        {{"create", mTmp.File("a.img"), "--size", "257"}, "--size must be"},
        {{"create", mTmp.File("a.img"), "--size", "12x"}, "--size must be"},
        {{"create", mTmp.File("a.img"), "--size", "2"}, "needs at least 3 MB"},
        {{"create", mTmp.File("a.img"), "--fat32", "--size", "20"}, "needs at least 33 MB"},
        {{"create", mTmp.File("no/dir/a.img")}, "cannot create"},
        {{"ls", mTmp.File("missing.img")}, "cannot open image"},
        {{"ls", notFat}, "no usable FAT volume"},
        {{"ls", mImage, "/nothing"}, "cannot list /nothing"},
        {{"put", mImage, mTmp.File("missing"), "/m"}, "cannot open"},
        {{"put", mImage, small, "/nope/x"}, "cannot create /nope/x"},
        {{"put", mImage, small, "/bad:name"}, "FR_INVALID_NAME"},
        {{"put", mImage, big, "/big"}, "does not fit"},
        {{"get", mImage, "/missing", mTmp.File("o")}, "cannot find /missing"},
        {{"get", mImage, "/dir", mTmp.File("o")}, "cannot open /dir"},
        {{"rm", mImage, "/dir"}, "not empty"},
        {{"rm", mImage, "/missing"}, "cannot remove /missing"},
        {{"mkdir", mImage, "/dir"}, "cannot create folder /dir"},
        {{"label", mImage, "bad.label"}, "cannot set label"},
        {{"frobnicate", mImage}, "usage:"},
        {{"ls"}, "usage:"},
    };
    // Each case must exit non-zero and print its own message; the joined arguments name the
    // failing case in the test report.
    for (const auto& c : cases) {
        RunResult r = Tool(c.args);
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        EXPECT_NE(r.exitCode, 0) << joined;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << joined << "\n" << r.output;
    }
    // The failures changed nothing.
    EXPECT_EQ(FsckVolume(mImage, 63, mTmp.Path()).exitCode, 0);
    // The failed "get" of "/dir" into "o" must not have left a host file behind.
    EXPECT_NE(::access(mTmp.File("o").c_str(), F_OK), 0);
}

} // namespace
