#pragma once
// Counts events (video frames) and now and then logs their rate. Count may be
// called from any thread; one counter is meant for one producer thread.
//
// The check cadence is shared by all counters: every checkEvery-th counted
// event of any counter checks whether minSeconds have passed since that
// counter's last report. The first ten reports log the counter's own rate at
// Debug level on the System channel; every eleventh logs the user interface's
// frame rate at Info level instead.

#include <atomic>
#include <cstdint>
#include <string>

namespace MocUtils {

class RefreshRateCounter {
public:
    // Time is MocClock's (milliseconds).
    RefreshRateCounter(std::string name, uint32_t checkEvery, uint32_t minSeconds);
    void Count();

    // The user interface's measured frame rate, published by the main thread.
    static inline std::atomic<float> s_uiFrameRate{0.0f};
    // Shared by all counters.
    static inline std::atomic<uint32_t> s_checkCount{0};
    static inline std::atomic<uint32_t> s_infoLogCount{0};

private:
    std::string mName;
    uint32_t mCheckEvery;
    uint32_t mMinSeconds;
    uint64_t mEvents = 0;
    uint64_t mStartTicks;
};

} // namespace MocUtils
