#pragma once
// The connection to one Lumo: link, audio and video opened and closed together.

#include "MocLumoDeviceInfo.h"

#include <mutex>

class MocLumoDevice {
public:
    static void Initialize();
    static void Finalize();
    static bool IsConnected();
    static bool IsAnyConnected();
    // Closes the connection; from another thread the work is handed to the
    // main thread.
    static void Disconnect();
    // The device connected last (empty record when none).
    static MocLumoDeviceInfo::LumoInfo GetConnectedLumo();
    // Held by connect and disconnect while they open or close the link; link
    // supervision try-locks it around a re-open and skips the tick when busy.
    static std::mutex& ConnectionMutex();
};
