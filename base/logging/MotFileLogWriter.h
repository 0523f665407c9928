#pragma once
// The memory-mapped log file. The live file dir/prefix+ext always has exactly
// mMapSize bytes: log text from offset 0, then zero bytes. Writers reserve the
// place of a line with a compare-and-swap on mOffset and copy into the shared
// mapping in parallel; no lock and no system call per line. The writer whose
// line no longer fits rotates: it announces the rotation with bit 31 of
// mOffset, waits until the writers that reserved before it have finished
// their copies, writes the whole view to the archive dir/prefix+<epoch
// seconds>+ext, zeroes the view and puts its line at offset 0.
//
// The live file is held under an exclusive advisory lock (flock) for the
// lifetime of the writer, so a second process cannot open the same log: its
// Init fails and it logs elsewhere instead of overwriting this one's lines.

#include "MotLogWriterI.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class MOT_EXPORT MotFileLogWriter : public MotLogWriterI {
public:
    static constexpr uint32_t kDefaultMapSize = 2097152;  // 2 MiB
    static constexpr uint32_t kMaxMapSize = 8388608;      // 8 MiB
    static constexpr uint32_t kDefaultMaxFiles = 10;
    static constexpr int32_t kRotating = INT32_MIN;       // bit 31 of mOffset

    // Seconds since the Unix epoch, used for archive names.
    using Clock = long long (*)();

    MotFileLogWriter() = default;
    ~MotFileLogWriter() override;
    MotFileLogWriter(const MotFileLogWriter&) = delete;
    MotFileLogWriter& operator=(const MotFileLogWriter&) = delete;

    // Opens (once) the live file; later calls return true and change nothing.
    bool Init(unsigned long maxSize, const std::string& dir, const std::string& prefix,
              const std::string& ext, unsigned long maxFiles) override;
    // Any thread. Lines longer than 4096 bytes are cut to 4096.
    bool Write(const char* data, unsigned long length) override;
    // The shared mapping carries the text into the file; nothing to do.
    bool Flush() override;

    bool IsOpen() const { return mView != nullptr; }

    std::string mDir;     // ends with "/" once opened
    std::string mPrefix;
    std::string mExt;     // begins with "." unless empty
    uint32_t mMaxFiles = kDefaultMaxFiles;
    uint32_t mMapSize = kDefaultMapSize;
    char* mView = nullptr;  // set (only by Init) exactly while the file is open
    std::atomic<int32_t> mOffset{0};   // next line's offset; kRotating bit while rotating
    std::atomic<int32_t> mWriters{0};  // writers copying into the view, the rotating one included
    int mLockFd = -1;                  // the live file, open and flock'ed while the view exists
    Clock mClock = &SystemClock;       // tests replace it to name archives deterministically

    static long long SystemClock();

protected:
    bool OpenLog(const std::string& dir, const std::string& prefix, const std::string& ext);
    char* OpenMap(const std::string& path);
    bool SeekLog(char* view);
    bool RotateLog(const char* data, unsigned long length);
    void PurgeLogs();
    bool EnumLogs(std::vector<std::string>& names);
    bool FindOldestLog(const std::vector<std::string>& names, std::string& oldest);
    bool OnWriteMax(unsigned expectedOffset, const char* data, unsigned long length, bool& retry);
    static void SleepUs(unsigned microseconds);
    void CloseMap(char* view);
};
