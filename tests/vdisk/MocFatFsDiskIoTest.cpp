// The disk-I/O layer on its own: status, transfers with their bounds and
// errors, the control commands, the lock waits, and the FAT time stamp.

#include "VdiskTestSupport.h"

#include "MocClock.h"

#include "fat/MolFatTypes.h"

#include <thread>

using namespace MolFat;
using MocFatFsDiskIo::FileDiskIo;

namespace {

// Each test drives one FileDiskIo directly, with no volume mounted on it.
class DiskIoTest : public VdiskTest::VdiskFixture {
protected:
    // The file size and the sector count are set separately, so a test can claim more sectors than
    // the file holds. Initialize is left to the test, so the state before initialisation can be
    // checked.
    void OpenImage(uint64_t fileBytes, uint32_t sectorCount)
    {
        mPath = mTmp.File("io.img");
        ASSERT_TRUE(FatTest::WriteFile(mPath, FatTest::Pattern(fileBytes, 1)));
        int err = 0;
        ASSERT_TRUE(mIo.OpenStream(mPath, err)) << err;
        mIo.SetSectorCount(sectorCount);
    }

    FileDiskIo mIo;
    std::string mPath;
};

TEST_F(DiskIoTest, NothingIsServedBeforeInitialisation)
{
    // Before Initialize, every transfer and known control reports not ready. An unknown command
    // code such as 200 is still a parameter error.
    EXPECT_EQ(mIo.Status(), STA_NOINIT);
    uint8_t buf[512];
    EXPECT_EQ(mIo.Read(buf, 0, 1), RES_NOTRDY);
    EXPECT_EQ(mIo.Write(buf, 0, 1), RES_NOTRDY);
    uint32_t count = 0;
    EXPECT_EQ(mIo.IoControl(GET_SECTOR_COUNT, &count), RES_NOTRDY);
    EXPECT_EQ(mIo.IoControl(CTRL_SYNC, nullptr), RES_NOTRDY);
    EXPECT_EQ(mIo.IoControl(200, nullptr), RES_PARERR);
    EXPECT_FALSE(mIo.IsReady());
}

TEST_F(DiskIoTest, TransfersStayInsideTheSectorCount)
{
    OpenImage(64 * 512, 64);
    EXPECT_EQ(mIo.Initialize(), 0);
    EXPECT_EQ(mIo.Status(), 0);
    std::vector<uint8_t> buf(2 * 512);
    // Sectors 62 and 63 are the last two of 64, so this read ends exactly at the bound, while
    // starting at 63 would need a 65th sector.
    ASSERT_EQ(mIo.Read(buf.data(), 62, 2), RES_OK);
    std::vector<uint8_t> all = FatTest::ReadBytes(mPath);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), all.begin() + 62 * 512));
    EXPECT_EQ(mIo.Read(buf.data(), 63, 2), RES_ERROR);
    // In 32-bit arithmetic, 0xFFFFFFFF + 2 wraps round to 1, so the bound must be checked without
    // that wrap for this read to fail.
    EXPECT_EQ(mIo.Read(buf.data(), 0xFFFFFFFF, 2), RES_ERROR); // no 32-bit wrap
    std::vector<uint8_t> data = FatTest::Pattern(512, 2);
    ASSERT_EQ(mIo.Write(data.data(), 10, 1), RES_OK);
    // The sync must come before the file is read through the host, so the written sector has
    // reached the file.
    ASSERT_EQ(mIo.IoControl(CTRL_SYNC, nullptr), RES_OK);
    all = FatTest::ReadBytes(mPath);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin() + 10 * 512));
    // Setting write protection in the status turns later writes into RES_WRPRT.
    mIo.SetStatus(STA_PROTECT);
    EXPECT_EQ(mIo.Write(data.data(), 10, 1), RES_WRPRT);
}

TEST_F(DiskIoTest, ControlCommands)
{
    OpenImage(16 * 512, 16);
    mIo.Initialize();
    uint32_t count = 0;
    uint16_t size = 0;
    uint32_t block = 0;
    EXPECT_EQ(mIo.IoControl(GET_SECTOR_COUNT, &count), RES_OK);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(mIo.IoControl(GET_SECTOR_SIZE, &size), RES_OK);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(mIo.IoControl(GET_BLOCK_SIZE, &block), RES_OK);
    EXPECT_EQ(block, 1u);
    EXPECT_EQ(mIo.IoControl(200, nullptr), RES_PARERR);
    EXPECT_EQ(mIo.IoControl(99, nullptr), RES_PARERR);
    EXPECT_EQ(mIo.IoControl(CTRL_SYNC, nullptr), RES_OK);
    mIo.Close();
    EXPECT_FALSE(mIo.IsReady());
    // Close drops the stream, so IsReady is false, but the status flags from Initialize remain.
    EXPECT_EQ(mIo.Status(), 0); // stays initialised after a close
}

// A transfer the file cannot complete is an error, not a success with
// whatever happened to be in the buffer.
TEST_F(DiskIoTest, ShortFileGivesAnErrorNotSuccess)
{
    OpenImage(10 * 512, 2048);
    mIo.Initialize();
    std::vector<uint8_t> buf(512);
    // The file holds sectors 0 to 9 while the count claims 2048, so sector 10 and the two-sector
    // read from 9 run past its end.
    EXPECT_EQ(mIo.Read(buf.data(), 9, 1), RES_OK);
    EXPECT_EQ(mIo.Read(buf.data(), 10, 1), RES_ERROR);
    EXPECT_EQ(mIo.Read(buf.data(), 9, 2), RES_ERROR);
    mIo.Close();
    EXPECT_EQ(mIo.Read(buf.data(), 0, 1), RES_ERROR); // no stream
}

// A full host disk: the write that does not fit fails itself, and nothing
// left pending makes a later read or sync fail in its place.
TEST_F(DiskIoTest, WriteToAFullMediumFailsAtOnceAndLeavesNothingPending)
{
    int err = 0;
    // On Linux, a write to /dev/full fails with "no space", and a read from it returns zeros.
    ASSERT_TRUE(mIo.OpenStream("/dev/full", err)) << err;
    mIo.SetSectorCount(16);
    mIo.Initialize();
    std::vector<uint8_t> buf(512, 0x5A);
    EXPECT_EQ(mIo.Write(buf.data(), 3, 1), RES_ERROR);
    EXPECT_EQ(mIo.Read(buf.data(), 3, 1), RES_OK);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0)); // /dev/full reads as zeros
    EXPECT_EQ(mIo.IoControl(CTRL_SYNC, nullptr), RES_OK);
    mIo.Close();
}

TEST_F(DiskIoTest, BusyMutexGivesNotReadyAndNotInitialised)
{
    OpenImage(16 * 512, 16);
    mIo.Initialize();
    // 20 ms waits keep the timeouts short; the main thread holds the mutex for the whole time the
    // other thread makes its three calls.
    mIo.mTransferLockWait = std::chrono::milliseconds(20);
    mIo.mInitializeLockWait = std::chrono::milliseconds(20);
    std::unique_lock<MocFatFsDiskIo::TimedMutex> held(mIo.mMutex);
    std::vector<uint8_t> buf(512);
    uint8_t readResult = 0, writeResult = 0, initResult = 0;
    std::thread other([&] {
        readResult = mIo.Read(buf.data(), 0, 1);
        writeResult = mIo.Write(buf.data(), 0, 1);
        initResult = mIo.Initialize();
    });
    // The join comes before the unlock, so each of the three calls finds the lock taken and times
    // out.
    other.join();
    held.unlock();
    EXPECT_EQ(readResult, RES_NOTRDY);
    EXPECT_EQ(writeResult, RES_NOTRDY);
    EXPECT_EQ(initResult, STA_NOINIT);
    // Only the Initialize timeout is logged; the transfer timeouts show just in their result
    // codes.
    EXPECT_EQ(NewLogLines(), std::vector<std::string>{"System: Timed out while initialize disk image"});
    // Once the lock is free the same read succeeds, so a timeout leaves the disk usable.
    EXPECT_EQ(mIo.Read(buf.data(), 0, 1), RES_OK);
}

TEST_F(DiskIoTest, DebugLinesNameEachCall)
{
    OpenImage(16 * 512, 16);
    // At Debug level every entry point logs one line with its arguments; the level goes back to
    // Info before the lines are checked.
    MocLog::mSystemLog->SetLevel(MotLogger::Level::Debug);
    mIo.Initialize();
    std::vector<uint8_t> buf(1024);
    mIo.Read(buf.data(), 3, 2);
    mIo.Write(buf.data(), 4, 1);
    mIo.Status();
    mIo.IoControl(GET_SECTOR_SIZE, buf.data());
    MocLog::mSystemLog->SetLevel(MotLogger::Level::Info);
    EXPECT_EQ(NewLogLines(), (std::vector<std::string>{
                                 "System:    - disk_initialize(0)",
                                 "System:    - disk_read(0, sector 3, count 2)",
                                 "System:    - disk_write(0, sector 4, count 1)",
                                 "System:    - disk_status(0)",
                                 "System:    - disk_ioctl(0, control 2)",
                             }));
}

// The packed value holds the year minus 1980 in the top 7 bits, then month (4 bits), day (5), hour
// (5), minute (6) and seconds halved (5). Here that gives 44, 5, 17, 13, 45 and 29.
TEST(DiskIoClockTest, FatTimeIsTheUtcTimePacked)
{
    // 2024-05-17 13:45:59 UTC: the seconds field holds 59 / 2 = 29.
    MocClock::UseManualWallTime(1715953559);
    uint32_t t = MocFatFsDiskIo::get_fattime();
    // The manual clock is restored right after the call, before any check, so a failing check
    // cannot leave it set.
    MocClock::UseSystemWallTime();
    EXPECT_EQ(t >> 25, 2024u - 1980);
    EXPECT_EQ((t >> 21) & 0x0F, 5u);
    EXPECT_EQ((t >> 16) & 0x1F, 17u);
    EXPECT_EQ((t >> 11) & 0x1F, 13u);
    EXPECT_EQ((t >> 5) & 0x3F, 45u);
    EXPECT_EQ(t & 0x1F, 29u);
}

} // namespace
