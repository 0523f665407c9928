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

// Moves count sectors from or to sector with op (pread or pwrite), resuming
// after interrupts and short transfers; any other failure, or a transfer
// that moves nothing, is RES_ERROR.
template <class Buffer, class Op>
DResult TransferAll(int fd, Buffer* buffer, uint32_t sector, uint32_t count, Op op)
{
    size_t want = static_cast<size_t>(count) * SectorSize;
    off_t offset = static_cast<off_t>(sector) * SectorSize;
    size_t done = 0;
    while (done < want) {
        ssize_t n = op(fd, buffer + done, want - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return RES_ERROR;
        }
        done += static_cast<size_t>(n);
    }
    return RES_OK;
}

}  // namespace

DResult MolFatFileDisk::Read(uint8_t* buffer, uint32_t sector, uint32_t count)
{
    if (mFd < 0) {
        return RES_NOTRDY;
    }
    if (static_cast<uint64_t>(sector) + count > mSectorCount) {
        return RES_ERROR;
    }
    return TransferAll(mFd, buffer, sector, count, ::pread);
}

DResult MolFatFileDisk::Write(const uint8_t* buffer, uint32_t sector, uint32_t count)
{
    if (mFd < 0) {
        return RES_NOTRDY;
    }
    if (mReadOnly) {
        return RES_WRPRT;
    }
    if (static_cast<uint64_t>(sector) + count > mSectorCount) {
        return RES_ERROR;
    }
    return TransferAll(mFd, buffer, sector, count, ::pwrite);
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
