#pragma once
// The program's clock, set by hand for the notifications (milliseconds).

#include "MocClock.h"

#include <cstdint>

class FakeToastClock {
public:
    static void Install(int64_t ms) { MocClock::UseManual(static_cast<uint64_t>(ms)); }
    static void Set(int64_t ms) { MocClock::Set(static_cast<uint64_t>(ms)); }
};
