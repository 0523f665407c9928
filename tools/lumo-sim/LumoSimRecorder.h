#pragma once
// The record of what the simulated Lumo received: every byte, and every
// frame with its arrival time, in order; and the waits on it that tests use.
//
// Threads: the reader thread adds; every other method from any thread.

#include "LumoSimFrame.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace lumosim {

// The clock of the record and the logs: monotonic microseconds.
inline uint64_t MonotonicUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

struct Received {
    uint64_t timeUs = 0; // monotonic
    Frame frame;
};

class Recorder {
public:
    void AddBytes(const uint8_t* bytes, size_t size);
    void Add(Received message);

    std::vector<Received> Messages() const;
    size_t CountOf(uint16_t type) const;
    std::vector<uint8_t> RawReceived() const;
    void Clear();
    // Waits until pred(messages) holds or timeoutMs passes; returns pred's last value.
    bool WaitFor(const std::function<bool(const std::vector<Received>&)>& pred, int timeoutMs) const;
    bool WaitForCount(uint16_t type, size_t count, int timeoutMs) const;

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<Received> mMessages;
    std::vector<uint8_t> mRaw;
};

} // namespace lumosim
