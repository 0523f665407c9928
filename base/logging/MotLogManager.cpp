#include "MotLogManager.h"

#include "MotConsoleLogWriter.h"
#include "MotDbgLogWriter.h"
#include "MotFileLogWriter.h"

#include <map>
#include <mutex>

namespace {

std::mutex gMutex;
std::map<std::string, std::shared_ptr<MotLogger>> gLoggers;  // full name -> logger, under gMutex

MotFileLogWriter gFileWriter;
MotConsoleLogWriter gConsoleWriter;
MotDbgLogWriter gDbgWriter;

}  // namespace

MotLogManager* MotLogManager::Instance()
{
    static MotLogManager instance;
    return &instance;
}

bool MotLogManager::Initialize(LoggerType type, unsigned long maxSize, const char* dir,
                               const char* prefix, const char* ext, unsigned long maxFiles)
{
    mType = type;
    return GetWriter()->Init(maxSize, dir, prefix, ext, maxFiles);
}

MotLogWriterI* MotLogManager::GetWriter()
{
    switch (mType) {
    case Console:
        return &gConsoleWriter;
    case Dbg:
        return &gDbgWriter;
    default:
        return &gFileWriter;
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
