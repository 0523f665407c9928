#pragma once
// A named logger of libmotbase. Loggers are created by MotLogManager and
// shared through shared pointers; the registry keeps every logger alive until
// process exit. Any thread may log: a line is formatted into a 4096-byte
// buffer on the caller's stack (header, message, "\n") and handed to the
// process-wide writer in one Write call. Nothing is allocated per line.

#include <cstdarg>
#include <cstdint>

#if defined(__GNUC__)
#define MOT_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define MOT_PRINTF(fmtIndex, firstArg)
#endif

#define MOT_EXPORT __attribute__((visibility("default")))

class MOT_EXPORT MotLogger {
public:
    // Scoped: the level functions below carry the same names, so a level is
    // written MotLogger::Level::Info.
    enum class Level : uint32_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

    // Longest line a single call produces, newline included.
    static constexpr unsigned long kMaxLine = 4096;
    // Longest name kept in mName; longer names are cut (lookup still uses the full name).
    static constexpr unsigned long kMaxName = 32;

    MotLogger(const char* name, Level level);

    // Plain store; other threads see the new level without ordering guarantees.
    void SetLevel(Level level);

    // A level above Fatal (for instance one received from the device) is
    // logged as Fatal: there are only six tags.
    void Log(Level level, const char* format, ...) MOT_PRINTF(3, 4);
    void LogV(Level level, const char* format, va_list args);
    void Trace(const char* format, ...) MOT_PRINTF(2, 3);
    void Debug(const char* format, ...) MOT_PRINTF(2, 3);
    void Info(const char* format, ...) MOT_PRINTF(2, 3);
    void Warn(const char* format, ...) MOT_PRINTF(2, 3);
    void Error(const char* format, ...) MOT_PRINTF(2, 3);
    void Fatal(const char* format, ...) MOT_PRINTF(2, 3);

    // Writes the line header "YYYY/MM/DD hh:mm:ss.uuuuuu <thread index> [TAG] name: "
    // into buffer (NUL-terminated); returns the number of characters written,
    // at most size - 1.
    unsigned long AddLeadingText(char* buffer, unsigned long size, Level level);

    // Public on purpose: the settings store reads and writes the level directly.
    char mName[kMaxName + 1];
    Level mLevel;
};
