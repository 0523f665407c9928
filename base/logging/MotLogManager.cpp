#include "MotLogManager.h"

#include "MotConsoleLogWriter.h"
#include "MotDbgLogWriter.h"
#include "MotFileLogWriter.h"

#include <map>
#include <mutex>
#include <new>

namespace {

std::mutex gMutex;
std::map<std::string, std::shared_ptr<MotLogger>> gLoggers; // full name -> logger, under gMutex

// Built once, never destroyed: threads may still log while the process exits,
// after this library's static destructors have run, and a destroyed writer
// would be called through a dead object. What a writer holds is given back by
// gCloseAtExit below instead.
template <class Writer>
class Immortal {
public:
    Immortal() { new (mStorage) Writer(); }
    Writer* Get() { return std::launder(reinterpret_cast<Writer*>(mStorage)); }

private:
    alignas(Writer) unsigned char mStorage[sizeof(Writer)];
};

Immortal<MotFileLogWriter> gFileWriter;
Immortal<MotConsoleLogWriter> gConsoleWriter;
Immortal<MotDbgLogWriter> gDbgWriter;

// At exit the file writer stops taking lines, lets the copies under way
// finish and unmaps its view; later lines are dropped. The console and debug
// writers hold nothing of their own.
struct CloseAtExit {
    ~CloseAtExit() { gFileWriter.Get()->Close(); }
} gCloseAtExit;

} // namespace

MotLogManager* MotLogManager::Instance()
{
    static MotLogManager instance;
    return &instance;
}

bool MotLogManager::Initialize(LoggerType type, unsigned long maxSize, const char* dir, const char* prefix,
                               const char* ext, unsigned long maxFiles)
{
    mType = type;
    return GetWriter()->Init(maxSize, dir, prefix, ext, maxFiles);
}

MotLogWriterI* MotLogManager::GetWriter()
{
    switch (mType) {
    case Console: return gConsoleWriter.Get();
    case Dbg: return gDbgWriter.Get();
    default: return gFileWriter.Get();
    }
}

std::shared_ptr<MotLogger> MotLogManager::GetLogger(const char* name, MotLogger::Level level)
{
    std::lock_guard<std::mutex> lock(gMutex);
    auto [it, inserted] = gLoggers.try_emplace(name);
    if (inserted)
        it->second = std::make_shared<MotLogger>(name, level);
    return it->second;
}

std::shared_ptr<MotLogger> MotLogManager::GetLogger()
{
    return GetLogger("", MotLogger::Level::Info);
}

bool MotLogManager::SetLevel(const char* name, MotLogger::Level level)
{
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gLoggers.find(name);
    if (it == gLoggers.end())
        return false;
    it->second->SetLevel(level);
    return true;
}
