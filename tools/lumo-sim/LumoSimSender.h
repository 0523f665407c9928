#pragma once
// The simulated Lumo's sending side: frames are encoded and queued by
// whoever sends (responders on the reader thread, tests on theirs) and
// written by one sender thread, paced by the TxFrameFactor the client sent
// (microseconds between frames) and dropped, damaged, split or preceded by
// garbage as the faults say.
//
// Threads: Start and Stop from the controlling thread; everything else from
// any thread.

#include "LumoSimOptions.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumosim {

class FrameSender {
public:
    // Writes one run of wire bytes (unpaced, no faults); called on the sender thread.
    using WriteFn = std::function<void(const uint8_t* bytes, size_t size)>;

    FrameSender(const Faults& faults, uint32_t randomSeed);
    ~FrameSender();
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;

    void Start(WriteFn write);
    // Ends the sender thread; frames still queued stay unsent.
    void Stop();

    // seq 0 takes the next number of the device's own count (a Ping keeps 0);
    // returns the seq the frame carries.
    uint16_t Send(uint16_t type, uint16_t seq, const std::vector<uint8_t>& body, uint8_t revision);

    void SetFaults(const Faults& faults);
    Faults GetFaults() const;
    void SetTxFrameFactor(uint32_t factor) { mTxFrameFactor = factor; }
    uint32_t TxFrameFactor() const { return mTxFrameFactor.load(); }
    uint64_t FramesSent() const;  // frames written (damaged ones included, dropped ones not)
    size_t PendingFrames() const; // queued or being written

private:
    void SenderProc();
    uint32_t Random(); // under mMutex

    WriteFn mWrite;
    mutable std::mutex mMutex; // queue, faults, counters, random state
    std::condition_variable mChanged;
    Faults mFaults;
    std::deque<std::pair<std::vector<uint8_t>, size_t>> mQueue; // wire bytes, body size
    uint64_t mFramesSent = 0;
    bool mInFlight = false;
    uint16_t mSeq = 0;
    uint32_t mRandom = 1;
    bool mRunning = false;
    std::atomic<uint32_t> mTxFrameFactor{0};
    std::thread mThread;
};

} // namespace lumosim
