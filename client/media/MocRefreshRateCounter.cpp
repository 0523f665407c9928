/*
 * Counts one producer's events and logs their rate, with the check cadence and Debug/Info
 * alternation shared by all counters.
 */
#include "MocRefreshRateCounter.h"

#include "MocClock.h"
#include "MocLog.h"

namespace MocUtils {

RefreshRateCounter::RefreshRateCounter(std::string name, uint32_t checkEvery, uint32_t minSeconds)
    : mName(std::move(name)), mCheckEvery(checkEvery), mMinSeconds(minSeconds), mStartTicks(MocClock::Now())
{}

void RefreshRateCounter::Count()
{
    ++mEvents;
    // With checkEvery 60, shared calls 1 to 60 return here and the 61st goes on to check.
    if (s_checkCount.fetch_add(1) + 1 <= mCheckEvery)
        return;
    s_checkCount.store(0);
    const uint64_t now = MocClock::Now();
    const uint64_t elapsed = now - mStartTicks;
    // Too early: mEvents keeps accumulating toward a later check.
    if (elapsed < static_cast<uint64_t>(mMinSeconds) * 1000)
        return;
    if (s_infoLogCount.fetch_add(1) + 1 <= 10) {
        MocLog::mSystemLog->Debug("%s refresh rate: %.1f", mName.c_str(),
                                  static_cast<double>(mEvents) * 1000.0 / static_cast<double>(elapsed));
    } else {
        // The eleventh report restarts the shared count and logs the user interface's rate
        // instead.
        s_infoLogCount.store(0);
        MocLog::mSystemLog->Info("%s refresh rate: %.1f", mName.c_str(), static_cast<double>(s_uiFrameRate.load()));
    }
    mEvents = 0;
    mStartTicks = now;
}

} // namespace MocUtils
