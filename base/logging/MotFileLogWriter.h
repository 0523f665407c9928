#pragma once
// The memory-mapped log file. The live file dir/prefix+ext always has exactly
// mMapSize bytes: log text from offset 0, then zero bytes. Writers reserve the
// place of a line with a compare-and-swap on mOffset and copy into the shared
// mapping in parallel; no lock and no system call per line. The writer whose
// line no longer fits rotates: it announces the rotation with bit 31 of
// mOffset, waits until the writers that reserved before it have finished
// their copies, writes the whole view to the archive dir/prefix+<epoch
// seconds>+ext, zeroes the view and puts its line at offset 0. An archive
// never replaces an existing file: when that name is taken (a second rotation
// within the same second, or a file of an earlier run), "-1", "-2", ... follows
// the seconds, and the oldest archive is the one with the smallest seconds,
// then the smallest counter (none counts as 0).
//
// Close (also run by the destructor, and for the process-wide writer at
// process exit) takes the offset away from writers with the kClosed value,
// waits until the copies already under way have finished, and only then
// unmaps the view: a Write racing with it either lands whole before the unmap
// or is refused (returns false, the line is dropped as when no file is open).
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
    static constexpr uint32_t kDefaultMapSize = 2097152; // 2 MiB
    static constexpr uint32_t kMaxMapSize = 8388608;     // 8 MiB
    static constexpr uint32_t kDefaultMaxFiles = 10;
    static constexpr int32_t kRotating = INT32_MIN; // bit 31 of mOffset
    // mOffset while no view is mapped (before Init, after Close). Negative like
    // a rotation, but no rotation value: those are kRotating | (1..4096).
    static constexpr int32_t kClosed = -1;

    // Seconds since the Unix epoch, used for archive names.
    using Clock = long long (*)();

    MotFileLogWriter() = default;
    ~MotFileLogWriter() override;
    MotFileLogWriter(const MotFileLogWriter&) = delete;
    MotFileLogWriter& operator=(const MotFileLogWriter&) = delete;

    // Opens (once) the live file; later calls return true and change nothing.
    bool Init(unsigned long maxSize, const std::string& dir, const std::string& prefix, const std::string& ext,
              unsigned long maxFiles) override;
    // Any thread, also while another thread closes the writer. Lines longer
    // than 4096 bytes are cut to 4096. False when the writer is not open.
    bool Write(const char* data, unsigned long length) override;
    // Refuses further lines, waits for the copies under way, then unmaps the
    // view and releases the live file's lock. One closing thread at a time;
    // Init may open the writer again afterwards (with no writer running).
    void Close();
    // The shared mapping carries the text into the file; nothing to do.
    bool Flush() override;

    bool IsOpen() const { return mView != nullptr; }

    std::string mDir; // ends with "/" once opened
    std::string mPrefix;
    std::string mExt; // begins with "." unless empty
    uint32_t mMaxFiles = kDefaultMaxFiles;
    uint32_t mMapSize = kDefaultMapSize;
    char* mView = nullptr;                 // set (only by Init) exactly while the file is open
    std::atomic<int32_t> mOffset{kClosed}; // next line's offset; kRotating bit while rotating
    std::atomic<int32_t> mWriters{0};      // writers copying into the view, the rotating one included
    int mLockFd = -1;                      // the live file, open and flock'ed while the view exists
    Clock mClock = &SystemClock;           // tests replace it to name archives deterministically
    // The name of the newest archive: its seconds and counter (0: no "-N").
    // Only the rotating writer (one at a time) and Init touch them.
    long long mArchiveSecond = -1;
    unsigned mArchiveCounter = 0;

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
    std::string ArchivePath(long long second, unsigned counter) const;
};
