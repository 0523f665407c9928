#include "MotFileLogWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr unsigned kRotationPollUs = 80;
// Names tried per rotation when the archive name is taken, before giving up
// (the rotation then fails like one whose archive cannot be created).
constexpr unsigned kArchiveNameTries = 1000;

int OpenCloexec(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The counter of an archive name's middle part after its seconds: "-N" up to
// the end, N decimal; anything else (nothing, or other text) counts as 0.
unsigned long long ArchiveCounter(const char* afterSeconds)
{
    if (afterSeconds[0] != '-' || afterSeconds[1] < '0' || afterSeconds[1] > '9')
        return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long counter = strtoull(afterSeconds + 1, &end, 10);
    return *end == '\0' && errno != ERANGE ? counter : 0;
}

} // namespace

long long MotFileLogWriter::SystemClock()
{
    return static_cast<long long>(time(nullptr));
}

MotFileLogWriter::~MotFileLogWriter()
{
    Close();
}

void MotFileLogWriter::Close()
{
    // From kClosed on no reservation succeeds: every compare-and-swap in Write
    // and OnWriteMax expects a non-negative offset. A rotation under way is
    // let finish first; it restores a non-negative offset when done.
    for (;;) {
        int32_t offset = mOffset.load();
        if (offset == kClosed)
            break;
        if (offset < 0) {
            SleepUs(kRotationPollUs);
            continue;
        }
        if (mOffset.compare_exchange_weak(offset, kClosed))
            break;
    }
    // Writers that reserved before the switch are counted in mWriters until
    // their copy is done; the ones that did not are refused and never touch
    // the view.
    while (mWriters.load() != 0)
        SleepUs(kRotationPollUs);
    CloseMap(mView);
    mView = nullptr;
}

void MotFileLogWriter::CloseMap(char* view)
{
    if (view) {
        munlock(view, mMapSize);
        munmap(view, mMapSize);
    }
    if (mLockFd >= 0) {
        close(mLockFd); // also releases the flock
        mLockFd = -1;
    }
}

bool MotFileLogWriter::Init(unsigned long maxSize, const std::string& dir, const std::string& prefix,
                            const std::string& ext, unsigned long maxFiles)
{
    if (mView)
        return true;
    mMaxFiles = maxFiles == 0 ? kDefaultMaxFiles : static_cast<uint32_t>(maxFiles > UINT32_MAX ? UINT32_MAX : maxFiles);
    if (maxSize == 0)
        mMapSize = kDefaultMapSize;
    else if (maxSize > kMaxMapSize)
        mMapSize = kMaxMapSize;
    else
        mMapSize = static_cast<uint32_t>((maxSize + 4095) / 4096 * 4096);
    return OpenLog(dir, prefix, ext);
}

bool MotFileLogWriter::OpenLog(const std::string& dir, const std::string& prefix, const std::string& ext)
{
    mDir = dir;
    mPrefix = prefix;
    mExt = ext;
    if (mDir.empty()) {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return false;
        mDir = cwd;
    }
    if (mDir.back() != '/')
        mDir += '/';
    if (!mExt.empty() && mExt.front() != '.')
        mExt.insert(mExt.begin(), '.');

    char* view = OpenMap(mDir + mPrefix + mExt);
    if (view && !SeekLog(view))
        CloseMap(view);
    return mView != nullptr;
}

char* MotFileLogWriter::OpenMap(const std::string& path)
{
    int fd = OpenCloexec(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0)
        return nullptr;
    // The lock comes before anything touches the file: a second process that
    // finds it held must not resize or rewrite the live log of the first.
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 || ftruncate(fd, static_cast<off_t>(mMapSize)) != 0) {
        close(fd);
        return nullptr;
    }
    void* view = mmap(nullptr, mMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    mlock(view, mMapSize); // best effort: the limit for locked memory may be low
    // The descriptor stays open for the lifetime of the writer: it holds the lock.
    mLockFd = fd;
    return static_cast<char*>(view);
}

bool MotFileLogWriter::SeekLog(char* view)
{
    try {
        const uint32_t* words = reinterpret_cast<const uint32_t*>(view);
        const uint32_t count = mMapSize / 4;
        uint32_t i = 0;
        while (i < count && words[i] != 0)
            ++i;
        int32_t offset = 0;
        if (i < count) {
            offset = static_cast<int32_t>(i * 4);
            if (offset != 0 && static_cast<uint32_t>(offset) < mMapSize - 1) {
                view[offset] = '\n';
                offset++;
            }
        } else {
            if (RotateLog(view, mMapSize))
                memset(view, 0, mMapSize);
        }
        // The view first, then the offset that lets writers in.
        mView = view;
        mOffset.store(offset);
    } catch (...) {
        return false;
    }
    return true;
}

bool MotFileLogWriter::Write(const char* data, unsigned long length)
{
    if (length == 0)
        return false;
    const int32_t chunk = static_cast<int32_t>(length < 4096 ? length : 4096);
    for (;;) {
        int32_t offset = mOffset.load();
        if (offset == kClosed)
            return false; // not open, or closed: the view may be gone
        if (offset < 0) {
            SleepUs(kRotationPollUs);
            continue;
        }
        if (static_cast<int64_t>(offset) + chunk < static_cast<int64_t>(mMapSize)) {
            mWriters.fetch_add(1);
            if (!mOffset.compare_exchange_strong(offset, offset + chunk)) {
                mWriters.fetch_sub(1);
                continue;
            }
            memcpy(mView + offset, data, static_cast<size_t>(chunk));
            mWriters.fetch_sub(1);
            return true;
        }
        bool retry = false;
        OnWriteMax(static_cast<unsigned>(offset), data, static_cast<unsigned long>(chunk), retry);
        if (!retry)
            return true;
    }
}

bool MotFileLogWriter::OnWriteMax(unsigned expectedOffset, const char* data, unsigned long length, bool& retry)
{
    const int32_t chunk = static_cast<int32_t>(length);
    mWriters.fetch_add(1);
    int32_t expected = static_cast<int32_t>(expectedOffset);
    if (!mOffset.compare_exchange_strong(expected, chunk | kRotating)) {
        mWriters.fetch_sub(1);
        retry = true;
        return false;
    }
    // Writers that reserved space before the announcement finish their copies first.
    while (mWriters.load() > 1)
        SleepUs(kRotationPollUs);
    if (RotateLog(mView, mMapSize))
        memset(mView, 0, mMapSize);
    memcpy(mView, data, length);
    mOffset.store(chunk);
    mWriters.fetch_sub(1);
    return true;
}

std::string MotFileLogWriter::ArchivePath(long long second, unsigned counter) const
{
    std::string path = mDir + mPrefix + std::to_string(second);
    if (counter != 0)
        path += "-" + std::to_string(counter);
    return path + mExt;
}

bool MotFileLogWriter::RotateLog(const char* data, unsigned long length)
{
    // O_EXCL: a taken name (an earlier rotation in this second, a file left by
    // another run) moves on to the next counter instead of replacing that file.
    const long long second = mClock();
    unsigned counter = second == mArchiveSecond ? mArchiveCounter + 1 : 0;
    int fd = -1;
    for (unsigned tries = 0; tries < kArchiveNameTries; ++tries, ++counter) {
        fd = OpenCloexec(ArchivePath(second, counter).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0)
        return false;
    mArchiveSecond = second;
    mArchiveCounter = counter;
    const bool written = WriteAll(fd, data, length);
    const bool closed = close(fd) == 0;
    PurgeLogs();
    return written && closed;
}

void MotFileLogWriter::PurgeLogs()
{
    std::vector<std::string> names;
    if (!EnumLogs(names))
        return;
    std::string oldest;
    if (names.size() > mMaxFiles && FindOldestLog(names, oldest))
        unlink((mDir + oldest).c_str());
}

bool MotFileLogWriter::EnumLogs(std::vector<std::string>& names)
{
    DIR* dir = opendir(mDir.c_str());
    if (!dir)
        return false;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, mPrefix.size(), mPrefix) != 0)
            continue;
        if (!mExt.empty() &&
            (name.size() <= mExt.size() || name.compare(name.size() - mExt.size(), mExt.size(), mExt) != 0))
            continue;
        names.push_back(name);
    }
    closedir(dir);
    return true;
}

bool MotFileLogWriter::FindOldestLog(const std::vector<std::string>& names, std::string& oldest)
{
    bool found = false;
    long long smallest = 0;
    unsigned long long smallestCounter = 0;
    for (const std::string& name : names) {
        if (name.size() < mPrefix.size() + mExt.size())
            continue; // prefix and extension overlap: no middle part
        const std::string middle = name.substr(mPrefix.size(), name.size() - mPrefix.size() - mExt.size());
        const char* start = middle.c_str();
        char* end = nullptr;
        errno = 0;
        long long number = strtoll(start, &end, 10);
        if (end == start || errno == ERANGE)
            continue;
        const unsigned long long counter = ArchiveCounter(end);
        if (!found || number < smallest || (number == smallest && counter < smallestCounter)) {
            smallest = number;
            smallestCounter = counter;
            oldest = name;
            found = true;
        }
    }
    return found;
}

bool MotFileLogWriter::Flush()
{
    return true;
}

void MotFileLogWriter::SleepUs(unsigned microseconds)
{
    if (microseconds == 0)
        return;
    struct timespec request {
        static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000
    };
    struct timespec remaining {};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}
