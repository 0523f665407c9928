// The FAT implementation of the file-system interface over a real image made
// by the host view, for FAT16 and FAT32: queries, listing, both copies with
// their size and free-space rules, notifications and log lines, and the
// mends (temporary file and rename, single path components, read errors).

#include "VdiskTestSupport.h"

#include "MocClock.h"
#include "MocFileSystemOnFatFs.h"
#include "MocSettings.h"
#include "MocVirtualDiskHost.h"

#include <dirent.h>

using namespace MolFat;
using namespace FatTest;
using MocVirtualDisk::Host::DiskImage;
using Type = MotFileSystemI::ContentType;

namespace {

// The parameter chooses FAT32 (true) or FAT16 (false) through the forceFat32 setting, which is
// read when the image is opened.
class FatFsTest : public VdiskTest::VdiskFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        // Setting the option before ForceOpen makes the new image use the chosen FAT type, so this
        // order matters.
        VdiskFixture::SetUp();
        MocSettings::Get().vDisk.forceFat32 = GetParam();
        mImage = mTmp.File("vdisk.img");
        ASSERT_TRUE(DiskImage::ForceOpen(mImage, 33));
        mFs = MocVirtualDisk::Host::FileSystem::GetInstance();
        ASSERT_NE(mFs, nullptr);
        mHost = mTmp.File("host");
        ASSERT_EQ(::mkdir(mHost.c_str(), 0755), 0);
        // Cluster size is read from the mounted volume, because it differs between FAT16 and FAT32
        // and later sizes are given in clusters.
        mClusterBytes = Vol().SectorsPerCluster() * SectorSize;
        // Log lines and toasts from setup are drained, so each test sees only what its own calls
        // produce.
        NewLogLines();
        TakeToasts();
    }

    // Goes to the volume directly, around the file-system interface, so filler files and raw
    // writes skip the copy rules and raise no toasts.
    static MolFatVolume& Vol() { return MocFatFsDiskIo::s_instance.Volume(); }

    std::vector<std::pair<std::string, Type>> Scan(const std::string& path)
    {
        std::vector<std::pair<std::string, Type>> out;
        mFs->ScanDirectory(path, [&](const std::string& dir, const std::string& name, Type type, bool link) {
            EXPECT_EQ(dir, path);
            EXPECT_FALSE(link);
            out.emplace_back(name, type);
        });
        return out;
    }

    std::string HostFile(const std::string& name, const std::vector<uint8_t>& data)
    {
        std::string p = mHost + "/" + name;
        EXPECT_TRUE(WriteFile(p, data));
        return p;
    }

    // Leaves exactly `clusters` free clusters by writing one filler file.
    void LeaveFreeClusters(uint32_t clusters)
    {
        uint32_t freeNow = 0;
        ASSERT_EQ(Vol().GetFree(freeNow), FR_OK);
        ASSERT_GT(freeNow, clusters);
        MolFatVolume::File f;
        ASSERT_EQ(Vol().Open(f, "/FILLER.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        std::vector<uint8_t> chunk(1 << 20, 0xAB);
        // For example, with 1000 clusters free and 2 wanted at 512 bytes each, this writes 998 *
        // 512 = 510,976 bytes, all in one chunk; the last check shows the filler used exactly that
        // many clusters.
        uint64_t left = static_cast<uint64_t>(freeNow - clusters) * mClusterBytes;
        while (left > 0) {
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, chunk.size()));
            uint32_t bw = 0;
            ASSERT_EQ(Vol().Write(f, chunk.data(), n, bw), FR_OK);
            ASSERT_EQ(bw, n);
            left -= n;
        }
        ASSERT_EQ(Vol().Close(f), FR_OK);
        ASSERT_EQ(Vol().GetFree(freeNow), FR_OK);
        ASSERT_EQ(freeNow, clusters);
    }

    std::vector<std::string> HostEntries()
    {
        std::vector<std::string> names;
        DIR* d = ::opendir(mHost.c_str());
        // If the folder cannot be opened the list is simply empty. Names are sorted so comparisons
        // do not depend on readdir order.
        while (dirent* e = d ? ::readdir(d) : nullptr) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
                names.push_back(e->d_name);
            }
        }
        if (d) {
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void ExpectToast(ImGuiToastType type, const std::string& text)
    {
        // Exactly one toast must be pending, and taking it clears the queue for the next
        // expectation.
        std::vector<VdiskTest::Toast> toasts = TakeToasts();
        ASSERT_EQ(toasts.size(), 1u) << text;
        EXPECT_EQ(toasts[0].type, type);
        EXPECT_EQ(toasts[0].dismissMs, 4000);
        EXPECT_EQ(toasts[0].content, text);
    }

    std::string mImage;
    std::string mHost;
    uint32_t mClusterBytes = 0;
    std::shared_ptr<MotFileSystemI> mFs;
};

TEST_P(FatFsTest, FullPathsAndSplitting)
{
    EXPECT_EQ(mFs->GetFullPath(""), "/");
    EXPECT_EQ(mFs->GetFullPath("."), "/");
    EXPECT_EQ(mFs->GetFullPath("docs"), "/docs");
    EXPECT_EQ(mFs->GetFullPath("/docs"), "/docs");
    ASSERT_TRUE(mFs->CreateDirectory_("/docs"));
    std::string folder = "x", name = "y";
    EXPECT_FALSE(mFs->ParsePathFileName("", folder, name));
    EXPECT_EQ(folder + name, "");
    struct {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/docs/a.txt", "/docs", "a.txt"}, {"a.txt", "", "a.txt"},         {"/", "/", ""}, {"/docs", "/docs", ""},
        {"/a.txt", "", "a.txt"},           {"/no/such/b", "/no/such", "b"}};
    for (const auto& c : cases) {
        EXPECT_TRUE(mFs->ParsePathFileName(c.path, folder, name)) << c.path;
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    EXPECT_TRUE(TakeToasts().empty()); // paths that do not exist are no error
}

TEST_P(FatFsTest, QueriesAndChanges)
{
    // ".", ".." and "/" all count as the root folder, while an empty path is not a folder.
    for (const char* p : {".", "..", "/"}) {
        EXPECT_TRUE(mFs->IsDirectory(p)) << p;
    }
    EXPECT_FALSE(mFs->IsDirectory(""));
    ASSERT_TRUE(mFs->CreateDirectory_("/docs"));
    ASSERT_TRUE(mFs->CopyFileToHere(HostFile("a.txt", Pattern(10, 1)), "/docs/a.txt"));
    EXPECT_TRUE(mFs->IsDirectory("/docs"));
    // Name lookups ignore case, as FAT does, so "/DOCS" finds "/docs".
    EXPECT_TRUE(mFs->IsDirectoryExist("/DOCS"));
    EXPECT_TRUE(mFs->IsDirectoryCanBeOpened("/docs"));
    EXPECT_FALSE(mFs->IsDirectoryCanBeOpened("/docs/a.txt"));
    EXPECT_FALSE(mFs->IsDirectory("/docs/a.txt"));
    EXPECT_FALSE(mFs->IsDirectory("/missing"));
    EXPECT_FALSE(mFs->IsDirectory("/missing/deeper"));
    EXPECT_TRUE(mFs->IsFileExist("/docs/a.txt"));
    // IsFileExist is true for folders as well as files.
    EXPECT_TRUE(mFs->IsFileExist("/docs"));
    EXPECT_FALSE(mFs->IsFileExist("/docs/b.txt"));
    EXPECT_TRUE(TakeToasts().empty());
    NewLogLines();

    EXPECT_FALSE(mFs->CreateDirectory_("/docs"));
    // The log line carries the numeric result code, while the toast gives only the short text.
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"System: Failed to create directory: /docs, fr code 8"});
    ExpectToast(ImGuiToastType::Error, "Failed to create directory");

    EXPECT_FALSE(mFs->RemoveFile("/docs")); // not empty
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"System: Failed to delete directory: /docs, fr code 7"});
    ExpectToast(ImGuiToastType::Error, "Failed to delete directory");
    EXPECT_TRUE(mFs->RemoveFile("/docs/a.txt"));
    EXPECT_TRUE(mFs->DeleteDirectory("/docs"));
    EXPECT_FALSE(mFs->IsFileExist("/docs"));

    // With the host view closed every query fails, and says why.
    DiskImage::Close();
    NewLogLines();
    EXPECT_FALSE(mFs->IsDirectory("/docs"));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"System: Failed to test path: /docs, fr code 12"});
    ExpectToast(ImGuiToastType::Error, "Failed to test path");
}

TEST_P(FatFsTest, ListingStartsWithDotDot)
{
    ASSERT_TRUE(mFs->CreateDirectory_("/empty"));
    EXPECT_EQ(Scan("/empty"), (std::vector<std::pair<std::string, Type>>{{"..", Type::Directory}}));
    ASSERT_TRUE(mFs->CreateDirectory_("/Ünïcode Földer"));
    ASSERT_TRUE(mFs->CopyFileToHere(HostFile("x", {1}), "/日本語.txt"));
    auto root = Scan("/");
    // Entries appear in the order they were created, after "..", with Unicode names returned
    // unchanged.
    EXPECT_EQ(root, (std::vector<std::pair<std::string, Type>>{{"..", Type::Directory},
                                                               {"empty", Type::Directory},
                                                               {"Ünïcode Földer", Type::Directory},
                                                               {"日本語.txt", Type::RegularFile}}));
    EXPECT_TRUE(TakeToasts().empty());
    // A missing folder still yields "..", so the picker can leave it; the failure is logged as a
    // warning and shown as an error toast.
    EXPECT_EQ(Scan("/missing"), (std::vector<std::pair<std::string, Type>>{{"..", Type::Directory}}));
    std::vector<std::string> lines = NewLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "System: Failed to open folder: /missing, fr code 5");
    EXPECT_NE(VdiskTest::LogText().find("[WRN] System: Failed to open folder: /missing"), std::string::npos);
    ExpectToast(ImGuiToastType::Error, "Failed to open directory to scan");
}

TEST_P(FatFsTest, FileInfoReadsTheStampAsUtc)
{
    // 58 is even, so FAT's two-second time field stores 29 and the read-back time is exactly the
    // time set.
    MocClock::UseManualWallTime(1715953558); // 2024-05-17 13:45:58 UTC
    bool copied = mFs->CopyFileToHere(HostFile("t.txt", Pattern(777, 3)), "/t.txt");
    MocClock::UseSystemWallTime();
    ASSERT_TRUE(copied);
    uint64_t size = 0;
    int64_t modified = 0;
    ASSERT_TRUE(mFs->GetFileInfo("/t.txt", size, modified));
    EXPECT_EQ(size, 777u);
    EXPECT_EQ(modified, 1715953558);
    EXPECT_FALSE(mFs->GetFileInfo("/none.txt", size, modified));
}

TEST_P(FatFsTest, CopiesBothWaysByteForByteAndMtoolsAgrees)
{
    ASSERT_TRUE(mFs->CreateDirectory_("/Ünïcode Földer"));
    ASSERT_TRUE(mFs->CreateDirectory_("/Ünïcode Földer/deeper"));
    // The sizes cover zero bytes, exactly one cluster, a chain of 38 clusters with 5 bytes in the
    // last one, and the largest size allowed.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"/A Long, Mixed-Case Name.TxT", Pattern(100, 1)},
        {"/empty", {}},
        {"/Ünïcode Földer/one cluster.bin", Pattern(mClusterBytes, 2)},
        {"/Ünïcode Földer/deeper/日本語 many clusters.bin", Pattern(37 * mClusterBytes + 5, 3)},
        {"/largest.bin", Pattern(MocFileSystemOnFatFs::MaxCopySize, 4)}, // exactly 10 MiB passes
    };
    int i = 0;
    for (const auto& [path, data] : files) {
        ASSERT_TRUE(mFs->CopyFileToHere(HostFile("in" + std::to_string(i++), data), path)) << path;
    }
    EXPECT_TRUE(TakeToasts().empty());
    // The host view is closed before mtools and fsck read the image, so every write has reached
    // the file.
    DiskImage::Close();
    for (const auto& [path, data] : files) {
        std::string out = mTmp.File("mcopy.out");
        RunResult r = Mtools("mcopy", mTmp.Path(), mImage, 32256, {"-n", "::" + path, out});
        ASSERT_EQ(r.exitCode, 0) << path << ": " << r.output;
        EXPECT_EQ(ReadBytes(out), data) << path;
    }
    RunResult fsck = FsckVolume(mImage, 63, mTmp.Path());
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;

    ASSERT_TRUE(DiskImage::ForceOpen(mImage, 33));
    i = 0;
    for (const auto& [path, data] : files) {
        std::string out = mHost + "/out" + std::to_string(i++);
        // Each output file already exists with other bytes, so the copy must replace it, not
        // append to it or refuse.
        ASSERT_TRUE(WriteFile(out, {9, 9, 9})); // an existing file is replaced
        ASSERT_TRUE(mFs->CopyFileFromHere(path, out)) << path;
        EXPECT_EQ(ReadBytes(out), data) << path;
    }
    EXPECT_TRUE(TakeToasts().empty());
    // No temporary ".part-" file may be left next to the copies.
    for (const auto& name : HostEntries()) {
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
}

TEST_P(FatFsTest, SizeAndFreeSpaceRules)
{
    std::string big = HostFile("big", Pattern(MocFileSystemOnFatFs::MaxCopySize + 1, 5));
    // One byte over MaxCopySize is refused before anything is written, so no "/big" entry is made.
    EXPECT_FALSE(mFs->CopyFileToHere(big, "/big"));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"Application: The source file is too big to copy, " + big});
    ExpectToast(ImGuiToastType::Error, "The source file is too big to copy");
    EXPECT_FALSE(mFs->IsFileExist("/big"));

    // Two free clusters: 1,024 bytes on FAT32 (512-byte clusters). A file
    // fits when its size plus 512 is below the free bytes.
    LeaveFreeClusters(2);
    uint64_t freeBytes = 2ull * mClusterBytes;
    // The file's size plus 512 is exactly the free space, which is not below it, so the copy is
    // refused. One byte less passes. Refusal here is an Info toast, not an Error.
    EXPECT_FALSE(mFs->CopyFileToHere(HostFile("fits-not", Pattern(freeBytes - 512, 6)), "/fits-not"));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"Application: No enough space to copy to the virtual disk"});
    ExpectToast(ImGuiToastType::Info, "No enough space to copy to the virtual disk");
    EXPECT_TRUE(mFs->CopyFileToHere(HostFile("fits", Pattern(freeBytes - 513, 7)), "/fits"));
    EXPECT_TRUE(TakeToasts().empty());
}

TEST_P(FatFsTest, FillingTheDiskStopsWithDiskFullAndStaysConsistent)
{
    // A folder whose first cluster is full: the next entry needs a new cluster.
    ASSERT_TRUE(mFs->CreateDirectory_("/full"));
    // Each entry is 32 bytes, and a new folder's first cluster already holds "." and "..". With
    // 512-byte clusters that leaves 14 short names, F0 to F13, which fill it.
    uint32_t entries = mClusterBytes / 32 - 2;
    for (uint32_t i = 0; i < entries; ++i) {
        char name[32];
        snprintf(name, sizeof(name), "/full/F%u", i);
        MolFatVolume::File f;
        ASSERT_EQ(Vol().Open(f, name, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(Vol().Close(f), FR_OK);
    }
    LeaveFreeClusters(3);
    // The file passes the free-space rule (its size plus 512 is below three
    // clusters), but its 255-character name takes 21 entries, and the folder
    // grows by one cluster for them (two with 512-byte clusters).
    std::string name = "/full/" + std::string(251, 'L') + ".bin";
    // 21 entries take 672 bytes, so the folder grows by 2 clusters of 512 or by 1 of 2048 or more.
    // That leaves 3 - growth clusters for data.
    uint32_t growth = (21 * 32 + mClusterBytes - 1) / mClusterBytes;
    // 3 clusters minus 513 bytes passes the rule: adding 512 gives one byte less than three
    // clusters.
    std::string src = HostFile("last", Pattern(3 * mClusterBytes - 513, 8));
    NewLogLines();
    EXPECT_FALSE(mFs->CopyFileToHere(src, name));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"Application: Destination disk is full"});
    ExpectToast(ImGuiToastType::Error, "The virtual disk is full");
    uint64_t size = 0;
    int64_t modified = 0;
    EXPECT_TRUE(mFs->GetFileInfo(name, size, modified)); // what was written stays
    // With 512-byte clusters, one cluster (512 bytes) is kept; the partly written file stays and
    // fsck must still accept the volume.
    EXPECT_EQ(size, static_cast<uint64_t>(3 - growth) * mClusterBytes);
    DiskImage::Close();
    RunResult fsck = FsckVolume(mImage, 63, mTmp.Path());
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

TEST_P(FatFsTest, CopyFailuresAreReported)
{
    EXPECT_FALSE(mFs->CopyFileToHere("", "/x"));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"Application: No src or dst path supplied, ignore copy"});
    // The toast texts differ between the two directions, so each one is checked exactly as shown.
    ExpectToast(ImGuiToastType::Error, "No source or destinition path supplied");
    EXPECT_FALSE(mFs->CopyFileFromHere("/x", ""));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"Application: No src or dst path supplied, ignore copy"});
    ExpectToast(ImGuiToastType::Error, "No source or destination path supplied, ignore copy");

    std::string missing = mHost + "/missing";
    EXPECT_FALSE(mFs->CopyFileToHere(missing, "/x"));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"System: Failed to open source file to copy, " + missing});
    ExpectToast(ImGuiToastType::Error, "Failed to open source file to copy");

    EXPECT_FALSE(mFs->CopyFileToHere(HostFile("s", {1}), "/no/such/x"));
    EXPECT_EQ(NewLogLines(),
              std::vector<std::string>{"System: Failed to open destination file to copy, /no/such/x, fr code 5"});
    ExpectToast(ImGuiToastType::Error, "Failed to open destination file to copy");

    std::string keep = HostFile("keep", {4, 5, 6});
    EXPECT_FALSE(mFs->CopyFileFromHere("/none.txt", keep));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"System: Failed to get src file info, /none.txt, fr code 4"});
    ExpectToast(ImGuiToastType::Error, "Failed to get source file info");
    // A failed copy from the image must leave an existing host file untouched.
    EXPECT_EQ(ReadBytes(keep), (std::vector<uint8_t>{4, 5, 6}));

    ASSERT_TRUE(mFs->CreateDirectory_("/dir"));
    // A folder passes the info lookup but cannot be opened as a file, so this fails at a later
    // step with its own message.
    EXPECT_FALSE(mFs->CopyFileFromHere("/dir", keep));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"System: Failed to open src file to copy, /dir, fr code 4"});
    ExpectToast(ImGuiToastType::Error, "Failed to open srouce file to copy");

    std::string unwritable = mHost + "/no/such/folder/out";
    ASSERT_TRUE(mFs->CopyFileToHere(HostFile("s2", {1}), "/s2"));
    EXPECT_FALSE(mFs->CopyFileFromHere("/s2", unwritable));
    EXPECT_EQ(NewLogLines(),
              std::vector<std::string>{"System: Failed to open destinition file to copy, " + unwritable});
    ExpectToast(ImGuiToastType::Error, "Failed to open destinition file to copy");
    // Nothing but the files the test made: no partial or temporary files.
    EXPECT_EQ(HostEntries(), (std::vector<std::string>{"keep", "s", "s2"}));
}

TEST_P(FatFsTest, NamesThatLeaveTheHostFolderAreRefused)
{
    ASSERT_TRUE(mFs->CopyFileToHere(HostFile("s", {1}), "/s"));
    std::string inner = mHost + "/inner";
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    // Each pair puts ".." in the source or destination, or gives a destination that names no file.
    // None may write anything, and each produces exactly one toast.
    for (auto [src, dst] : std::vector<std::pair<std::string, std::string>>{
             {"/s", inner + "/.."}, {"/s", inner + "/../escaped"}, {"/x/../s", inner + "/s"}, {"/s", inner + "/"}}) {
        EXPECT_FALSE(mFs->CopyFileFromHere(src, dst)) << src << " -> " << dst;
        ExpectToast(ImGuiToastType::Error, "Unsafe file name, copy refused");
    }
    EXPECT_NE(::access((mHost + "/escaped").c_str(), F_OK), 0);
    EXPECT_EQ(HostEntries(), (std::vector<std::string>{"inner", "s"}));
}

// A file whose cluster chain ends before its size: the copy ends with an
// error, the host file already there is untouched, and no part is left.
TEST_P(FatFsTest, BrokenChainEndsTheCopyWithAnError)
{
    ASSERT_TRUE(mFs->CopyFileToHere(HostFile("s", Pattern(3 * mClusterBytes, 9)), "/broken.bin"));
    DiskImage::Close();
    RunResult chain = Mtools("mshowfat", mTmp.Path(), mImage, 32256, {"::/broken.bin"});
    ASSERT_EQ(chain.exitCode, 0) << chain.output;
    // mshowfat prints the chain as a list whose first number follows '<'; that number is the
    // file's first cluster.
    uint32_t first = static_cast<uint32_t>(std::stoul(chain.output.substr(chain.output.find('<') + 1)));
    std::vector<uint8_t> img = ReadBytes(mImage);
    const uint8_t* b = img.data() + 32256;
    // The little-endian count of reserved sectors at bytes 14 and 15 of the boot sector gives
    // where the first FAT starts, counted in 512-byte sectors from the volume start.
    uint32_t rsv = b[14] | (b[15] << 8);
    size_t fat = 32256 + static_cast<size_t>(rsv) * 512;
    // The file's first FAT entry becomes the end-of-chain mark (4 bytes on FAT32, 2 on FAT16), so
    // the chain stops after one cluster while the size still says three. Only the first FAT is
    // changed.
    if (GetParam()) {
        img[fat + first * 4] = 0xFF;
        img[fat + first * 4 + 1] = 0xFF;
        img[fat + first * 4 + 2] = 0xFF;
        img[fat + first * 4 + 3] = 0x0F;
    } else {
        img[fat + first * 2] = 0xFF;
        img[fat + first * 2 + 1] = 0xFF;
    }
    // The image is rewritten while the view is closed, then reopened, so the volume reads the
    // changed FAT.
    ASSERT_TRUE(WriteFile(mImage, img));
    ASSERT_TRUE(DiskImage::ForceOpen(mImage, 33));
    std::string dest = HostFile("dest", {1, 2, 3});
    NewLogLines();
    EXPECT_FALSE(mFs->CopyFileFromHere("/broken.bin", dest));
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"Application: Failed to read to copy, " + dest + ", fr code 2"});
    ExpectToast(ImGuiToastType::Error, "Failed to read source file to copy");
    // The read error happens mid-copy, yet the existing host file keeps its bytes and no partial
    // file is left.
    EXPECT_EQ(ReadBytes(dest), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(HostEntries(), (std::vector<std::string>{"dest", "s"}));
}

// Parameter false runs as Fat16 and true as Fat32 in the test names.
INSTANTIATE_TEST_SUITE_P(Volumes, FatFsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fat32" : "Fat16"; });

} // namespace
