#pragma once
// The disk-I/O layer under the host view's FAT volume: one process-wide
// medium (s_instance, drive 0) over a stdio stream on the image file, with a
// timed mutex around sector transfers and initialisation.
//
// Data flow: MocVirtualDisk::Host::DiskImage opens the stream, sets the
// sector count and registers the volume object (deferred mount); the FAT
// layer then calls the medium (Status, Initialize, Read, Write, IoCtl,
// GetFatTime), which are the classic disk_* functions below. The file-system
// interface reaches the volume through s_instance.Volume().
//
// Threads: opening, closing and formatting run on the UI thread; the mutex
// serialises sector transfers and initialisation (waits of 3 s and 5 s);
// IoControl and Status take no lock. The FAT volume itself has no lock, so
// all volume calls come from one thread at a time.

#include "fat/MolFatDiskI.h"
#include "fat/MolFatVolume.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace MocFatFsDiskIo {

// A mutex with time-limited waits on the steady clock. A wait polls try_lock
// every millisecond: waits happen only while another user holds the medium,
// and plain try_lock keeps every lock visible to ThreadSanitizer, which does
// not see the clock-based waits of the standard timed mutex.
class TimedMutex {
public:
    void lock() { mMutex.lock(); }
    bool try_lock() { return mMutex.try_lock(); }
    void unlock() { mMutex.unlock(); }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait)
    {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (!mMutex.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::mutex mMutex;
};

// The volume path passed to every mount, format and label call.
inline constexpr const char* VolumePath = "/";
inline constexpr const char* VolumeLabel = "MOT-VDISK";

// Abstract base of a medium for the FAT volume.
class DiskIoBase : public MolFatDiskI {
public:
    ~DiskIoBase() override;
    virtual bool IsReady() const = 0;
    // Unregisters the volume and clears the volume object.
    virtual void Close();
    // The disk_ioctl behaviour, without the flush of CTRL_SYNC.
    virtual MolFat::DResult IoControl(uint8_t command, void* buffer);
    // Transfer count bytes at a byte offset of the medium; false when not all were moved.
    virtual bool ReadRaw(uint64_t offset, uint64_t count, void* buffer) = 0;
    virtual bool WriteRaw(uint64_t offset, uint64_t count, const void* buffer) = 0;

    MolFat::DResult IoCtl(uint8_t command, void* buffer) override { return IoControl(command, buffer); }

    // The volume object of the single volume.
    MolFatVolume& Volume() { return mFatFs; }
    // f_mount on VolumePath: registers the volume object; the mount itself is deferred.
    MolFat::FResult Mount();
    // f_mount with no object: unregisters and clears the volume object.
    void Unmount();

    uint8_t GetStatus() const { return mStatus; }
    void SetStatus(uint8_t status) { mStatus = status; }
    uint32_t GetSectorCount() const { return mSectorCount; }
    void SetSectorCount(uint32_t count) { mSectorCount = count; }

protected:
    uint32_t mSectorCount = 0;
    MolFatVolume mFatFs;
    uint8_t mStatus = MolFat::STA_NOINIT; // not initialised until the first open
};

// The medium over the image file.
class FileDiskIo : public DiskIoBase {
public:
    FileDiskIo() = default;
    ~FileDiskIo() override;
    FileDiskIo(const FileDiskIo&) = delete;
    FileDiskIo& operator=(const FileDiskIo&) = delete;

    bool IsReady() const override { return mStream != nullptr; }
    // Closes the stream, unregisters the volume and clears the volume object.
    void Close() override;
    MolFat::DResult IoControl(uint8_t command, void* buffer) override;
    bool ReadRaw(uint64_t offset, uint64_t count, void* buffer) override;
    bool WriteRaw(uint64_t offset, uint64_t count, const void* buffer) override;

    // Opens the stream for reading and writing, binary, without truncation
    // (close-on-exec). On failure returns false with the system's error number.
    bool OpenStream(const std::string& path, int& errorNumber);

    // The media functions the FAT volume calls (disk_status and the rest).
    uint8_t Status() override;
    uint8_t Initialize() override;
    MolFat::DResult Read(uint8_t* buffer, uint32_t sector, uint32_t count) override;
    MolFat::DResult Write(const uint8_t* buffer, uint32_t sector, uint32_t count) override;
    uint32_t GetFatTime() override;

    // How long a sector transfer and the initialisation wait for the mutex.
    std::chrono::milliseconds mTransferLockWait{3000};
    std::chrono::milliseconds mInitializeLockWait{5000};
    // The mutex guarding sector access (public so tests can hold it).
    TimedMutex mMutex;

private:
    FILE* mStream = nullptr;
};

// The one medium backing drive 0.
extern FileDiskIo s_instance;

// The media interface of drive 0 (the drive number is accepted and ignored).
uint8_t disk_status(uint8_t pdrv);
uint8_t disk_initialize(uint8_t pdrv);
MolFat::DResult disk_read(uint8_t pdrv, uint8_t* buffer, uint32_t sector, uint32_t count);
MolFat::DResult disk_write(uint8_t pdrv, const uint8_t* buffer, uint32_t sector, uint32_t count);
MolFat::DResult disk_ioctl(uint8_t pdrv, uint8_t command, void* buffer);
uint32_t get_fattime();

} // namespace MocFatFsDiskIo
