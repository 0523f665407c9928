#pragma once
// The main timer: link supervision while a Lumo is connected.
//
// Until the device information has arrived it asks for it (Ping 1) every
// 200 ms; when none comes within 2 s it either slows the device's pacing
// (frames start to arrive but get lost) or re-opens a silent port. Once the
// information is there it ticks every 1000 ms, keeps the link alive (Ping 2
// after a second of output silence) and remembers the pacing that worked.
// It also requests the idle release of capture and drives the mouse jiggle.
//
// Threads: ticks run on SDL's timer thread. OnTimerEvent is public so that
// tests drive ticks directly with the manual clock (MocClock).
//
// Entry points for the application shell: Start() at the end of
// MocGlobals::Initialize, Stop() first in MocGlobals::Finalize.

#include "MocTimer.h"

#include <cstdint>

class MocMainTimer {
public:
    static bool Start();
    static void Stop();
    // One tick; returns the milliseconds until the next one.
    static uint32_t OnTimerEvent();

private:
    static inline MocTimer mTimer;
};
