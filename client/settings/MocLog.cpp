#include "MocLog.h"

#include "MotLogEscape.h"

#include <SDL.h>

#include <array>
#include <cstring>
#include <utility>

namespace {

struct Channel {
    const char* name;
    std::shared_ptr<MotLogger>* member;
};

// The order is fixed: ForEachLogger and the settings keys follow it.
const std::array<Channel, 12> kChannels{{
    {"Application", &MocLog::mApplicationLog},
    {"System", &MocLog::mSystemLog},
    {"Audio", &MocLog::mAudioLog},
    {"Video", &MocLog::mVideoLog},
    {"CommPort", &MocLog::mCommPortLog},
    {"Keyboard", &MocLog::mKeyboardLog},
    {"Mouse", &MocLog::mMouseLog},
    {"VCommPort", &MocLog::mVCommPortLog},
    {"UiNotification", &MocLog::mUiNotificationLog},
    {"UiModalDialog", &MocLog::mUiModalDialogLog},
    {"UiPopupDialog", &MocLog::mUiPopupDialogLog},
    {"LumoDevice", &MocLog::mLumoDeviceLog},
}};

// SDL2 shows messages of the system category only from critical priority on,
// so an error there would be hidden; these two must reach the user. The text
// goes straight to SDL's current log output, at its own priority.
void SdlSystemLog(SDL_LogPriority priority, const char* text)
{
    SDL_LogOutputFunction output = nullptr;
    void* userData = nullptr;
    SDL_LogGetOutputFunction(&output, &userData);
    if (output)
        output(userData, SDL_LOG_CATEGORY_SYSTEM, priority, text);
}

} // namespace

bool MocLog::Initialize(const std::string& dir, const std::string& prefix, const std::string& ext)
{
    const auto type = prefix.empty() ? MotLogManager::Console : MotLogManager::File;
    if (!MotLogManager::Instance()->Initialize(type, kLogFileSize, dir.c_str(), prefix.c_str(), ext.c_str(),
                                               kLogMaxFiles)) {
        // Also the case of a second instance: the live file is locked by the first.
        SdlSystemLog(SDL_LOG_PRIORITY_ERROR, "Failed to initialize the file log, using console log instead");
        if (!OpenConsoleLog())
            return false;
    }
    for (const Channel& channel : kChannels)
        *channel.member = MotLogManager::Instance()->GetLogger(channel.name, MotLogger::Level::Info);
    return true;
}

bool MocLog::OpenConsoleLog()
{
    bool ok = MotLogManager::Instance()->Initialize(MotLogManager::Console, 0, "", "", "", 0);
    if (ok) {
        if (mApplicationLog)
            mApplicationLog->Info("Switched to console log");
    } else {
        SdlSystemLog(SDL_LOG_PRIORITY_CRITICAL, "Failed to initialize the console log");
    }
    return ok;
}

void MocLog::ForEachLogger(std::function<bool(std::shared_ptr<MotLogger>)> fn)
{
    std::array<std::shared_ptr<MotLogger>, kChannels.size()> copies;
    for (size_t i = 0; i < kChannels.size(); ++i)
        copies[i] = *kChannels[i].member;
    for (auto& logger : copies) {
        if (!fn(std::move(logger)))
            break;
    }
}

bool MocLog::HandleLumoLogMessage(const uint8_t* body, size_t size)
{
    if (!body || size < 3)
        return false;
    const char* text = reinterpret_cast<const char*>(body + 2);
    if (!memchr(text, '\0', size - 2))
        return false;
    uint32_t level = static_cast<uint32_t>(body[0]) | static_cast<uint32_t>(body[1]) << 8;
    if (level > static_cast<uint32_t>(MotLogger::Level::Fatal))
        level = static_cast<uint32_t>(MotLogger::Level::Fatal);
    if (std::shared_ptr<MotLogger> log = mLumoDeviceLog)
        log->Log(static_cast<MotLogger::Level>(level), "%s", MotEscapeLogText(text).c_str());
    return true;
}
