#pragma once
// The one clock of link timing and supervision: SDL milliseconds since start
// (64-bit). Tests switch it to a manual clock and move it by hand, so
// time-outs are proven without sleeping. Any thread may read it.

#include <cstdint>

namespace MocClock {

uint64_t Now();

// Manual mode: Now() returns the value set here until UseSdl() is called.
void UseManual(uint64_t startMs);
void Set(uint64_t ms);
void Advance(uint64_t ms);
void UseSdl();

} // namespace MocClock
