#pragma once
// The program's log channels over libmotbase. Initialize runs first at
// start-up, on the main thread: it starts the memory-mapped log file in the
// preference folder (or standard output when that cannot be had) and creates
// the twelve channels. Afterwards the channel references are only read, and
// any thread logs through them. The device's own log lines (LumoLog, type 300)
// arrive on the link's input thread and go to the LumoDevice channel.

#include "MotLogManager.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class MocLog {
public:
    static constexpr unsigned long kLogFileSize = 2097152; // bytes of the live file and of each archive
    static constexpr unsigned long kLogMaxFiles = 10;      // live file plus archives
    static constexpr uint16_t kLumoLogMessageType = 300;

    // An empty prefix logs to standard output. Safe to call again: the
    // channels stay the same objects and keep their levels.
    static bool Initialize(const std::string& dir, const std::string& prefix, const std::string& ext);
    // Switches all output of the process to standard output.
    static bool OpenConsoleLog();
    // Calls fn for each channel in order until it returns false. An empty fn
    // throws std::bad_function_call.
    static void ForEachLogger(std::function<bool(std::shared_ptr<MotLogger>)> fn);

    // Body of a LumoLog message: level (u16 little-endian) and NUL-terminated
    // text. A body shorter than three bytes or without a NUL after the level is
    // dropped; a level above Fatal is logged as Fatal. Returns whether the body
    // was accepted (the channel's level filter still applies). Link input thread.
    static bool HandleLumoLogMessage(const uint8_t* body, size_t size);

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
