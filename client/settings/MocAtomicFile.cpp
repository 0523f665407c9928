/*
 * Replaces and reads whole files through POSIX descriptors. Write makes a unique temporary file
 * beside the target with mkostemp and writes and flushes it. It then renames it over the target,
 * and on any failure it removes the temporary. WriteAll and Read retry calls that a signal
 * interrupted. SetError fills in the operation, the path and the strerror text only when the
 * caller passed an error string.
 */
#include "MocAtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SetError(std::string* error, const char* operation, const std::string& path, int err)
{
    if (error)
        *error = std::string(operation) + " " + path + ": " + strerror(err);
}

// Loops because write may store fewer bytes than asked; on failure errno still holds the cause for
// the caller.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

namespace MocAtomicFile {

bool Write(const std::string& path, const std::string& data, std::string* error)
{
    // mkostemp replaces the six X in place, so tempPath then names the real file; staying in the
    // target's folder keeps the rename on one file system.
    std::string tempPath = path + ".tmpXXXXXX";
    const int fd = mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) {
        SetError(error, "create temporary file for", path, errno);
        return false;
    }

    struct stat st {};
    // A missing or non-regular target leaves the temporary file's 0600 mode from mkostemp.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        fchmod(fd, st.st_mode & 07777);

    const char* failedOp = nullptr;
    int err = 0;
    if (!WriteAll(fd, data.data(), data.size())) {
        failedOp = "write";
        err = errno;
    } else if (fsync(fd) != 0) { // the rename must not reach the disk before the data
        failedOp = "flush";
        err = errno;
    }
    // The descriptor is closed on every path, and a close error is recorded only when write and
    // flush succeeded, so the first errno wins.
    if (::close(fd) != 0 && !failedOp) {
        failedOp = "close";
        err = errno;
    }
    if (failedOp) {
        SetError(error, failedOp, tempPath, err);
        ::unlink(tempPath.c_str());
        return false;
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        SetError(error, "rename temporary file over", path, errno);
        ::unlink(tempPath.c_str());
        return false;
    }
    return true;
}

bool Read(const std::string& path, std::string* data, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, "open", path, errno);
        return false;
    }
    // Cleared only after a successful open, so a failed open leaves the caller's string untouched,
    // while a failed read leaves partial data.
    data->clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetError(error, "read", path, errno);
            ::close(fd);
            return false;
        }
        // Zero bytes from read means end of file; an empty file yields an empty string and true.
        if (n == 0)
            break;
        data->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

} // namespace MocAtomicFile
