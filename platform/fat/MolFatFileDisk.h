#pragma once
// A whole-disk image file as a FAT medium (pread/pwrite on one descriptor).
// Used by the command-line tool, tests and benchmarks; the program's own
// host view has its locked stream in client/vdisk. One user at a time.

#include "fat/MolFatDiskI.h"

#include <cstdint>
#include <string>

namespace MolFatFileIo {

// Exactly count bytes at a byte offset of the open file fd, with pread or
// pwrite, resuming after interrupts and short transfers. False on any
// failure (the system's error number is left in errno) or when the file ends
// first: the bytes went to or came from the file itself, nothing is held in
// this process.
bool ReadAll(int fd, void* buffer, uint64_t count, uint64_t offset);
bool WriteAll(int fd, const void* buffer, uint64_t count, uint64_t offset);

} // namespace MolFatFileIo

class MolFatFileDisk : public MolFatDiskI {
public:
    MolFatFileDisk() = default;
    ~MolFatFileDisk() override;
    MolFatFileDisk(const MolFatFileDisk&) = delete;
    MolFatFileDisk& operator=(const MolFatFileDisk&) = delete;

    // Opens an existing image. The sector count is the file size in whole
    // sectors, limited to maxSectors. On failure returns false and sets
    // errorNumber to the system's error number.
    bool Open(const std::string& path, bool readOnly, uint32_t maxSectors, int& errorNumber);
    void Close();
    bool IsOpen() const { return mFd >= 0; }

    uint8_t Status() override;
    uint8_t Initialize() override;
    MolFat::DResult Read(uint8_t* buffer, uint32_t sector, uint32_t count) override;
    MolFat::DResult Write(const uint8_t* buffer, uint32_t sector, uint32_t count) override;
    MolFat::DResult IoCtl(uint8_t command, void* buffer) override;

    uint32_t SectorCount() const { return mSectorCount; }

private:
    // RES_OK when a transfer of count sectors at sector may go ahead.
    MolFat::DResult CheckTransfer(uint32_t sector, uint32_t count, bool write) const;

    int mFd = -1;
    bool mReadOnly = false;
    uint32_t mSectorCount = 0;
};
