#pragma once
// Time since the kernel started this process, for the start-up figure in the log.

#include <cstdint>

class MocStartupClock {
public:
    // Milliseconds since process start (10 ms resolution: the kernel counts
    // start times in clock ticks); 0 when /proc cannot tell.
    static uint64_t MillisecondsSinceProcessStart();
};
