// A recorder plug-in whose Stop can be held on a latch the test controls, to
// show that stopping a recording returns to the caller before the file is
// finished and that everything about the end comes after it.
//
// Start writes "header\n" into <path>.mp4; Stop (with a file open) waits
// while the latch is held, then writes "trailer\n" and closes it. The test
// reaches the latch and the counters through the C exports below, on its own
// handle of this library (so they outlive the client's unload).

#include "MotAvRecorderI.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::condition_variable g_latchOpened;
bool g_hold = false;
std::atomic<int> g_stopsEntered{0};
std::atomic<int> g_stopsFinished{0};
std::atomic<int> g_destroyed{0};
std::atomic<unsigned long> g_frames{0};
std::atomic<unsigned long> g_framesInStop{0};
std::atomic<bool> g_inStop{false};

class SlowStopRecorder : public MotAvRecorderI {
public:
    ~SlowStopRecorder() override
    {
        Stop();
        ++g_destroyed;
    }

    MotResponse* Start(const char* path, const MotAudioSpec&, const MotVideoSpec&) override
    {
        Stop();
        auto* response = new MotResponse;
        mFile = std::fopen((std::string(path) + ".mp4").c_str(), "wb");
        // Flushed, so that the test sees the header while Stop is held.
        response->success = mFile != nullptr && std::fputs("header\n", mFile) >= 0 && std::fflush(mFile) == 0;
        return response;
    }

    void Stop() override
    {
        if (!mFile)
            return;
        g_inStop = true;
        ++g_stopsEntered;
        {
            std::unique_lock lock(g_mutex);
            g_latchOpened.wait(lock, [] { return !g_hold; });
        }
        std::fputs("trailer\n", mFile);
        std::fclose(mFile);
        mFile = nullptr;
        g_inStop = false;
        ++g_stopsFinished;
    }

    void OnAudioData(void*, unsigned int, unsigned long, unsigned long) override {}

    void OnVideoFrame(void*, unsigned long, unsigned long) override
    {
        ++g_frames;
        if (g_inStop.load())
            ++g_framesInStop;
    }

private:
    std::FILE* mFile = nullptr;
};

} // namespace

extern "C" __attribute__((visibility("default"))) MotAvRecorderI* CreateInstance()
{
    return new SlowStopRecorder;
}

// Holds (1) or opens (0) the latch a Stop with a file waits on.
extern "C" __attribute__((visibility("default"))) void FakeRecorderHoldStop(int hold)
{
    {
        std::lock_guard lock(g_mutex);
        g_hold = hold != 0;
    }
    g_latchOpened.notify_all();
}

// 0 stops entered, 1 stops finished, 2 recorders destroyed, 3 frames
// received, 4 frames received while a Stop ran.
extern "C" __attribute__((visibility("default"))) unsigned long FakeRecorderCount(int which)
{
    switch (which) {
    case 0: return static_cast<unsigned long>(g_stopsEntered.load());
    case 1: return static_cast<unsigned long>(g_stopsFinished.load());
    case 2: return static_cast<unsigned long>(g_destroyed.load());
    case 3: return g_frames.load();
    case 4: return g_framesInStop.load();
    default: return 0;
    }
}
