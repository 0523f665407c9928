#pragma once
// Process-wide registry of named loggers and the one writer every line goes to.
// The writer is chosen once at start-up (file, console or debug output).

#include "MotLogger.h"

#include <memory>
#include <string>

class MotLogWriterI;

class MOT_EXPORT MotLogManager {
public:
    enum LoggerType : uint32_t { File = 0, Console = 1, Dbg = 2 };

    static MotLogManager* Instance();

    bool Initialize(LoggerType type, unsigned long maxSize, const char* dir, const char* prefix,
                    const char* ext, unsigned long maxFiles);
    MotLogWriterI* GetWriter();

    std::shared_ptr<MotLogger> GetLogger(const char* name, MotLogger::Level level);
    std::shared_ptr<MotLogger> GetLogger();
    bool SetLevel(const char* name, MotLogger::Level level);

    LoggerType mType = File;

private:
    MotLogManager() = default;
};
