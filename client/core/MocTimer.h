#pragma once
// A small wrapper around one SDL timer. The callback runs on SDL's timer
// thread and returns the milliseconds until its next call (0 ends the timer).

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>

class MocTimer {
public:
    using Callback = std::function<uint32_t()>;

    // Shows "Start Timer" and returns false when SDL gives no timer.
    bool Start(const char* timerName, uint32_t intervalMs, Callback timerCallback);
    void Stop();
    // Waits (10 ms, then up to 50 steps of timeoutMs / 50) for a running
    // callback to end; logs when it is still running after that.
    void WaitCallbackEnd(int timeoutMs);

    bool IsRunning() const { return timerId.load() != 0; }
    bool IsInCallback() const { return inCallback.load(); }

    // The SDL timer function (SDL2 form: no timer id).
    static Uint32 OnTimer(Uint32 interval, void* userdata);

private:
    const char* name = "";
    Callback callback;
    std::atomic<SDL_TimerID> timerId{0};
    std::atomic<bool> inCallback{false};
};
