/*
 * Implements the sector medium under the FAT volume as one process-wide FileDiskIo over a stdio
 * stream on the image file, and exposes it as the classic disk_* functions for drive 0. Read and
 * Write turn sector ranges into byte offsets, check them against mSectorCount and move the bytes
 * through ReadRaw/WriteRaw on the stream's descriptor, each under the timed mutex. Initialize
 * waits for that mutex and then clears mStatus. That lifts the STA_NOINIT gate that Read, Write
 * and IoControl check. Transfers succeed only after OpenStream has opened the image.
 */
#include "MocFatFsDiskIo.h"

#include "MocClock.h"
#include "MocLog.h"
#include "fat/MolFatFileDisk.h"

#include <atomic>
#include <cerrno>

using namespace MolFat;

namespace MocFatFsDiskIo {

// The single medium that every disk_* function below forwards to; the drive number argument is
// never consulted.
FileDiskIo s_instance;

namespace {

// Command 200 is a control code the volume layer never needs from this medium.
constexpr uint8_t kRefusedCommand = 200;

} // namespace

DiskIoBase::~DiskIoBase() = default;

void DiskIoBase::Close()
{
    Unmount();
}

FResult DiskIoBase::Mount()
{
    // Only hands this medium to the volume object; no sector is touched here, so the result is
    // always FR_OK.
    mFatFs.Register(this);
    return FR_OK;
}

void DiskIoBase::Unmount()
{
    mFatFs.Unregister();
}

DResult DiskIoBase::IoControl(uint8_t command, void* buffer)
{
    // CTRL_SYNC is answered before every other check; the base medium has nothing to flush, so
    // only readiness decides the answer.
    if (command == CTRL_SYNC) {
        return (mStatus & STA_NOINIT) ? RES_NOTRDY : RES_OK;
    }
    if (command == kRefusedCommand) {
        return RES_PARERR;
    }
    if (mStatus & STA_NOINIT) {
        return RES_NOTRDY;
    }
    // Every remaining command needs an initialised medium and is answered from the current sector
    // count.
    return AnswerGeometry(command, buffer, mSectorCount);
}

FileDiskIo::~FileDiskIo()
{
    if (mStream) {
        std::fclose(mStream);
        mStream = nullptr;
    }
}

bool FileDiskIo::OpenStream(const std::string& path, int& errorNumber)
{
    errorNumber = 0;
    // Reopening replaces any stream already held, so a second call never leaves the first one
    // open.
    if (mStream) {
        std::fclose(mStream);
        mStream = nullptr;
    }
    // errno is cleared first so the number reported belongs to this fopen, not to an earlier call.
    errno = 0;
    mStream = std::fopen(path.c_str(), "r+be"); // e: close-on-exec
    if (!mStream) {
        errorNumber = errno;
        return false;
    }
    return true;
}

void FileDiskIo::Close()
{
    // The stream is closed first, then the base unregisters the volume.
    if (mStream) {
        std::fclose(mStream);
        mStream = nullptr;
    }
    DiskIoBase::Close();
}

DResult FileDiskIo::IoControl(uint8_t command, void* buffer)
{
    MocLog::mSystemLog->Debug("   - disk_ioctl(%hhd, control %hhd)", 0, static_cast<signed char>(command));
    // The flush is done here rather than in the base; with no stream open, a sync on an
    // initialised medium still reports RES_OK.
    if (command == CTRL_SYNC) {
        if (mStatus & STA_NOINIT) {
            return RES_NOTRDY;
        }
        // A flush that fails is reported, not taken for success.
        return (mStream && std::fflush(mStream) != 0) ? RES_ERROR : RES_OK;
    }
    return DiskIoBase::IoControl(command, buffer);
}

// Transfers go straight to the stream's descriptor: a write that fails (a
// full host disk under the sparse image) fails here, at the write that
// caused it, not later at an unrelated flush or seek; the stream itself
// never buffers a byte.
bool FileDiskIo::ReadRaw(uint64_t offset, uint64_t count, void* buffer)
{
    return mStream && MolFatFileIo::ReadAll(fileno(mStream), buffer, count, offset);
}

bool FileDiskIo::WriteRaw(uint64_t offset, uint64_t count, const void* buffer)
{
    return mStream && MolFatFileIo::WriteAll(fileno(mStream), buffer, count, offset);
}

uint8_t FileDiskIo::Status()
{
    MocLog::mSystemLog->Debug("   - disk_status(%hhd)", 0);
    return mStatus;
}

uint8_t FileDiskIo::Initialize()
{
    MocLog::mSystemLog->Debug("   - disk_initialize(%hhd)", 0);
    std::unique_lock<TimedMutex> lock(mMutex, std::defer_lock);
    // Waits up to mInitializeLockWait so the status is never cleared while a transfer holds the
    // mutex; on timeout the medium still reports itself uninitialised.
    if (!lock.try_lock_for(mInitializeLockWait)) {
        MocLog::mSystemLog->Error("Timed out while initialize disk image");
        return STA_NOINIT;
    }
    // Clearing every bit also clears STA_PROTECT, so the medium is writable after each successful
    // initialisation.
    mStatus = 0;
    return 0;
}

DResult FileDiskIo::Read(uint8_t* buffer, uint32_t sector, uint32_t count)
{
    MocLog::mSystemLog->Debug("   - disk_read(%hhd, sector %u, count %u)", 0, sector, count);
    std::unique_lock<TimedMutex> lock(mMutex, std::defer_lock);
    if (!lock.try_lock_for(mTransferLockWait)) {
        return RES_NOTRDY;
    }
    if (mStatus & STA_NOINIT) {
        return RES_NOTRDY;
    }
    // The sum is taken in 64 bits so a sector near the 32-bit limit cannot wrap. For example,
    // sector 100 with count 8 on a 104-sector image gives 108 > 104 and fails before any byte
    // moves.
    if (static_cast<uint64_t>(sector) + count > mSectorCount) {
        return RES_ERROR;
    }
    // A failed or short transfer is an error, never reported as done.
    return ReadRaw(static_cast<uint64_t>(sector) * SectorSize, static_cast<uint64_t>(count) * SectorSize, buffer)
               ? RES_OK
               : RES_ERROR;
}

DResult FileDiskIo::Write(const uint8_t* buffer, uint32_t sector, uint32_t count)
{
    MocLog::mSystemLog->Debug("   - disk_write(%hhd, sector %u, count %u)", 0, sector, count);
    std::unique_lock<TimedMutex> lock(mMutex, std::defer_lock);
    if (!lock.try_lock_for(mTransferLockWait)) {
        return RES_NOTRDY;
    }
    if (mStatus & STA_NOINIT) {
        return RES_NOTRDY;
    }
    // Readiness is checked before protection, so an uninitialised medium reports RES_NOTRDY even
    // when it is also protected.
    if (mStatus & STA_PROTECT) {
        return RES_WRPRT;
    }
    if (static_cast<uint64_t>(sector) + count > mSectorCount) {
        return RES_ERROR;
    }
    return WriteRaw(static_cast<uint64_t>(sector) * SectorSize, static_cast<uint64_t>(count) * SectorSize, buffer)
               ? RES_OK
               : RES_ERROR;
}

uint32_t FileDiskIo::GetFatTime()
{
    return get_fattime();
}

uint8_t disk_status(uint8_t)
{
    return s_instance.Status();
}

uint8_t disk_initialize(uint8_t)
{
    return s_instance.Initialize();
}

DResult disk_read(uint8_t, uint8_t* buffer, uint32_t sector, uint32_t count)
{
    return s_instance.Read(buffer, sector, count);
}

DResult disk_write(uint8_t, const uint8_t* buffer, uint32_t sector, uint32_t count)
{
    return s_instance.Write(buffer, sector, count);
}

DResult disk_ioctl(uint8_t, uint8_t command, void* buffer)
{
    return s_instance.IoControl(command, buffer);
}

uint32_t get_fattime()
{
    time_t now = static_cast<time_t>(MocClock::WallTime());
    struct tm utc {};
    // gmtime_r gives UTC; tm counts years from 1900 and months from 0, which is why 1900 and 1 are
    // added before packing.
    gmtime_r(&now, &utc);
    return PackFatTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

} // namespace MocFatFsDiskIo
