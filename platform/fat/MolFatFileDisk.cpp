/*
 * Presents a regular file as a sector-addressed disk. Open takes a descriptor and fixes the sector
 * count from the file size. Read and Write check each request with CheckTransfer, then move whole
 * sectors at byte offsets through ReadAll and WriteAll. The descriptor, the read-only flag and the
 * sector count are the shared state. Until Open succeeds, and again after Close, every transfer
 * answers RES_NOTRDY and Status reports no disk.
 */
#include "fat/MolFatFileDisk.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace MolFat;

MolFatFileDisk::~MolFatFileDisk()
{
    Close();
}

bool MolFatFileDisk::Open(const std::string& path, bool readOnly, uint32_t maxSectors, int& errorNumber)
{
    // An earlier image is closed first, so a failed Open leaves the object closed with a zero
    // sector count instead of still serving the old file.
    Close();
    errorNumber = 0;
    int fd;
    do {
        fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errorNumber = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        errorNumber = errno;
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errorNumber = EINVAL;
        ::close(fd);
        return false;
    }
    // Integer division drops a trailing part sector, and the count is then capped at maxSectors so
    // it fits 32 bits; a file of 10 whole sectors and a few bytes, with maxSectors 4, gives 4.
    uint64_t sectors = static_cast<uint64_t>(st.st_size) / SectorSize;
    mSectorCount = static_cast<uint32_t>(sectors < maxSectors ? sectors : maxSectors);
    mFd = fd;
    mReadOnly = readOnly;
    return true;
}

void MolFatFileDisk::Close()
{
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
    mSectorCount = 0;
}

uint8_t MolFatFileDisk::Status()
{
    if (mFd < 0) {
        return STA_NOINIT | STA_NODISK;
    }
    return mReadOnly ? STA_PROTECT : 0;
}

uint8_t MolFatFileDisk::Initialize()
{
    return Status();
}

namespace {

// Moves count bytes at offset with op (pread or pwrite); see MolFatFileIo.
template <class Buffer, class Op>
bool TransferAll(int fd, Buffer* buffer, uint64_t count, uint64_t offset, Op op)
{
    if (offset > static_cast<uint64_t>(INT64_MAX) - count) {
        errno = EINVAL;
        return false;
    }
    uint64_t done = 0;
    while (done < count) {
        // Each call asks only for the remainder at the matching offset, so if 300 of 1024 bytes
        // move, the next call asks for 724 bytes at offset + 300.
        ssize_t n = op(fd, buffer + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A real error keeps the errno set by the call, while a zero-byte result can make no
        // progress and becomes EIO instead of looping.
        if (n <= 0) {
            if (n == 0) {
                errno = EIO; // the file ended, or nothing could be written
            }
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace

bool MolFatFileIo::ReadAll(int fd, void* buffer, uint64_t count, uint64_t offset)
{
    return TransferAll(fd, static_cast<uint8_t*>(buffer), count, offset, ::pread);
}

bool MolFatFileIo::WriteAll(int fd, const void* buffer, uint64_t count, uint64_t offset)
{
    return TransferAll(fd, static_cast<const uint8_t*>(buffer), count, offset, ::pwrite);
}

DResult MolFatFileDisk::CheckTransfer(uint32_t sector, uint32_t count, bool write) const
{
    if (mFd < 0) {
        return RES_NOTRDY;
    }
    if (write && mReadOnly) {
        return RES_WRPRT;
    }
    // The sum is widened to 64 bits so a sector near the 32-bit limit cannot wrap. Sector 8 with
    // count 2 on a 9-sector image gives 10 > 9, so it fails.
    return static_cast<uint64_t>(sector) + count > mSectorCount ? RES_ERROR : RES_OK;
}

DResult MolFatFileDisk::Read(uint8_t* buffer, uint32_t sector, uint32_t count)
{
    DResult res = CheckTransfer(sector, count, false);
    if (res != RES_OK) {
        return res;
    }
    bool ok = MolFatFileIo::ReadAll(mFd, buffer, uint64_t{count} * SectorSize, uint64_t{sector} * SectorSize);
    return ok ? RES_OK : RES_ERROR;
}

DResult MolFatFileDisk::Write(const uint8_t* buffer, uint32_t sector, uint32_t count)
{
    DResult res = CheckTransfer(sector, count, true);
    if (res != RES_OK) {
        return res;
    }
    bool ok = MolFatFileIo::WriteAll(mFd, buffer, uint64_t{count} * SectorSize, uint64_t{sector} * SectorSize);
    return ok ? RES_OK : RES_ERROR;
}

DResult MolFatFileDisk::IoCtl(uint8_t command, void* buffer)
{
    if (mFd < 0) {
        return RES_NOTRDY;
    }
    // pwrite keeps nothing in this process; like the program's stream
    // flush, a sync hands data to the kernel and does not force it to disk.
    return command == CTRL_SYNC ? RES_OK : AnswerGeometry(command, buffer, mSectorCount);
}
