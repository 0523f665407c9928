/*
 * Formats log lines and hands each one to the writer MotLogManager currently selects. LogV filters
 * by the logger's level and clamps levels above Fatal. It builds the header and message into a
 * stack buffer, ends it with a newline, and makes one Write call. Thread-local state gives each
 * thread a fixed index and a per-second time cache.
 */
#include "MotLogger.h"

#include "MotLogManager.h"
#include "MotLogWriterI.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Indexed by the clamped level value, so Trace = 0 maps to "TRA" and Fatal = 5 to "FAT".
const char* const kLevelTags[6] = {"TRA", "DBG", "IFO", "WRN", "ERR", "FAT"};

// Process-wide counter for thread indexes; the first thread that logs gets 0.
std::atomic<uint32_t> gNexIndex{0};

// Assigned on a thread's first line, never reused.
thread_local bool tHasIndex = false;
thread_local uint32_t tThreadIndex = 0;

// localtime_r takes a process-wide lock in the C library; the broken-down
// time only changes with the second, so each thread keeps the last one.
thread_local time_t tCachedSecond = -1;
thread_local struct tm tCachedTm {};

uint32_t ThreadIndex()
{
    // Relaxed ordering suffices because only the index's uniqueness matters; it is printed in hex,
    // eight columns wide.
    if (!tHasIndex) {
        tThreadIndex = gNexIndex.fetch_add(1, std::memory_order_relaxed);
        tHasIndex = true;
    }
    return tThreadIndex;
}

MotLogger::Level ClampLevel(MotLogger::Level level)
{
    return level > MotLogger::Level::Fatal ? MotLogger::Level::Fatal : level;
}

} // namespace

MotLogger::MotLogger(const char* name, Level level) : mLevel(level)
{
    // strnlen stops at kMaxName, so n always fits mName with its terminator; a null name becomes
    // empty.
    size_t n = name ? strnlen(name, kMaxName) : 0;
    memcpy(mName, name ? name : "", n);
    mName[n] = '\0';
}

void MotLogger::SetLevel(Level level)
{
    std::atomic_ref<Level>(mLevel).store(level, std::memory_order_relaxed);
}

unsigned long MotLogger::AddLeadingText(char* buffer, unsigned long size, Level level)
{
    if (!buffer || size == 0)
        return 0;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // localtime_r runs only when the second changes; the cache is per thread, so no lock guards
    // it.
    if (now.tv_sec != tCachedSecond) {
        localtime_r(&now.tv_sec, &tCachedTm);
        tCachedSecond = now.tv_sec;
    }
    const struct tm& t = tCachedTm;
    int n = snprintf(buffer, size, "%04u/%02u/%02u %02u:%02u:%02u.%06u %8x [%s] %s: ", unsigned(t.tm_year + 1900),
                     unsigned(t.tm_mon + 1), unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min),
                     unsigned(t.tm_sec), unsigned(now.tv_nsec / 1000), ThreadIndex(),
                     kLevelTags[static_cast<uint32_t>(ClampLevel(level))], mName);
    if (n < 0)
        return 0;
    // snprintf reports the untruncated length; when that did not fit, size - 1 characters precede
    // the terminator.
    return static_cast<unsigned long>(n) < size ? static_cast<unsigned long>(n) : size - 1;
}

void MotLogger::LogV(Level level, const char* format, va_list args)
{
    // The filter runs before clamping, so an out-of-range level such as 9 always passes and is
    // tagged FAT.
    if (level < std::atomic_ref<Level>(mLevel).load(std::memory_order_relaxed))
        return;
    level = ClampLevel(level);

    char buffer[kMaxLine];
    unsigned long length = AddLeadingText(buffer, sizeof buffer, level);
    int message = vsnprintf(buffer + length, sizeof buffer - length, format, args);
    // A formatting error or an empty message drops the whole line, header included.
    if (message <= 0)
        return;
    length += static_cast<unsigned long>(message);
    // Example: a 60-byte header plus a 5000-byte message gives 5060, cut to 4095; the newline then
    // replaces the terminator at index 4095, giving 4096 bytes.
    if (length > kMaxLine - 1)
        length = kMaxLine - 1;
    buffer[length++] = '\n';
    MotLogManager::Instance()->GetWriter()->Write(buffer, length);
}

void MotLogger::Log(Level level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(level, format, args);
    va_end(args);
}

#define MOT_LEVEL_FUNCTION(Name)                                                                                       \
    void MotLogger::Name(const char* format, ...)                                                                      \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        LogV(Level::Name, format, args);                                                                               \
        va_end(args);                                                                                                  \
    }

MOT_LEVEL_FUNCTION(Trace)
MOT_LEVEL_FUNCTION(Debug)
MOT_LEVEL_FUNCTION(Info)
MOT_LEVEL_FUNCTION(Warn)
MOT_LEVEL_FUNCTION(Error)
MOT_LEVEL_FUNCTION(Fatal)
