#pragma once
// Process-wide registry of named loggers and the one writer every line goes to.
// The writer is chosen at start-up, before other threads log: the memory-mapped
// file (the normal case), standard output, or the debug output. Loggers are
// only ever added to the registry and live until process exit; the program and
// the recorder plug-in share this one instance.

#include "MotLogger.h"

#include <memory>
#include <string>

class MotLogWriterI;

class MOT_EXPORT MotLogManager {
public:
    // Any other value selects the file writer.
    enum LoggerType : uint32_t { File = 0, Console = 1, Dbg = 2 };

    static MotLogManager* Instance();

    // Stores type, then initialises the writer it selects and returns that
    // result; the type stays switched even when the writer fails. The strings
    // must not be null.
    bool Initialize(LoggerType type, unsigned long maxSize, const char* dir, const char* prefix, const char* ext,
                    unsigned long maxFiles);
    MotLogWriterI* GetWriter();

    // The logger registered under the full name, or a new one at level. For an
    // existing name the level argument is ignored. Any thread.
    std::shared_ptr<MotLogger> GetLogger(const char* name, MotLogger::Level level);
    std::shared_ptr<MotLogger> GetLogger();
    // False when no logger has that name.
    bool SetLevel(const char* name, MotLogger::Level level);

    // Plain field: switched only during start-up.
    LoggerType mType = File;

private:
    MotLogManager() = default;
};
