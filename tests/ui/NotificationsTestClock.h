#pragma once
// A settable clock for the notifications, in milliseconds; any thread may read it.

#include "MocNotifications.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class FakeToastClock {
public:
    static void Install(int64_t ms)
    {
        Set(ms);
        ImGui::SetNotificationClock(&Now);
    }

    static void Set(int64_t ms) { sNowMs.store(ms); }

    static ImGuiToast::Clock::time_point Now()
    {
        return ImGuiToast::Clock::time_point(std::chrono::milliseconds(sNowMs.load()));
    }

private:
    static inline std::atomic<int64_t> sNowMs{0};
};
