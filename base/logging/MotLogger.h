#pragma once
// A named logger of libmotbase. Loggers are created only by MotLogManager and
// shared through shared pointers; the registry keeps every logger alive until
// process exit. Any thread may log; lines are formatted on the caller's stack
// and handed to the process-wide writer in one call.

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
    enum Level : uint32_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

    MotLogger(const char* name, Level level);

    void SetLevel(Level level) { mLevel = level; }

    void Log(Level level, const char* format, ...) MOT_PRINTF(3, 4);
    void LogV(Level level, const char* format, va_list args);
    void Trace(const char* format, ...) MOT_PRINTF(2, 3);
    void Debug(const char* format, ...) MOT_PRINTF(2, 3);
    void Info(const char* format, ...) MOT_PRINTF(2, 3);
    void Warn(const char* format, ...) MOT_PRINTF(2, 3);
    void Error(const char* format, ...) MOT_PRINTF(2, 3);
    void Fatal(const char* format, ...) MOT_PRINTF(2, 3);

    // Writes the line header into buffer; returns the number of characters.
    unsigned long AddLeadingText(char* buffer, unsigned long size, Level level);

    // Public on purpose: the settings store reads and writes the level directly.
    char mName[33];
    Level mLevel;
};
