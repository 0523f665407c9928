#pragma once
// The program's log channels over libmotbase. Initialize runs first at
// start-up; afterwards the channel references are only read, from any thread.

#include "MotLogManager.h"

#include <functional>
#include <memory>
#include <string>

class MocLog {
public:
    static bool Initialize(const std::string& dir, const std::string& prefix, const std::string& ext);
    static bool OpenConsoleLog();
    static void ForEachLogger(std::function<bool(std::shared_ptr<MotLogger>)> fn);

    // Channels, in the fixed order that ForEachLogger and the settings keys use.
    static inline std::shared_ptr<MotLogger> mApplicationLog;
    static inline std::shared_ptr<MotLogger> mSystemLog;
    static inline std::shared_ptr<MotLogger> mAudioLog;
    static inline std::shared_ptr<MotLogger> mVideoLog;
    static inline std::shared_ptr<MotLogger> mCommPortLog;
    static inline std::shared_ptr<MotLogger> mKeyboardLog;
    static inline std::shared_ptr<MotLogger> mMouseLog;
    static inline std::shared_ptr<MotLogger> mVCommPortLog;
    static inline std::shared_ptr<MotLogger> mUiNotificationLog;
    static inline std::shared_ptr<MotLogger> mUiModalDialogLog;
    static inline std::shared_ptr<MotLogger> mUiPopupDialogLog;
    static inline std::shared_ptr<MotLogger> mLumoDeviceLog;
};
