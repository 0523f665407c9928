#pragma once
// The program's one clock: SDL milliseconds since start (64-bit) for every
// time-out, rate limit, fade and pacing decision, and the wall time for time
// stamps that are stored (file times on the virtual disk). Tests switch either
// to a manual value and move it by hand, so timing is proven without
// sleeping. Any thread may read it.

#include <cstdint>

namespace MocClock {

uint64_t Now();

// Manual mode: Now() returns the value set here until UseSdl() is called.
void UseManual(uint64_t startMs);
void Set(uint64_t ms);
void Advance(uint64_t ms);
void UseSdl();

// Seconds since the epoch: time() unless a manual value was set.
int64_t WallTime();
void UseManualWallTime(int64_t seconds);
void UseSystemWallTime();

} // namespace MocClock
