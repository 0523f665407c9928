#pragma once
// A whole connection stack against simulated Lumos: the link engine, the
// main timer (link supervision), the connection with its capture thread,
// SDL audio on the disk driver (playback lands in a file of this test), and
// the test thread as the main loop.

#include "DeviceTestSupport.h"

#include "MocAudioCaptureI.h"
#include "MocMainTimer.h"
#include "MocVideoCaptureI.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

namespace devicetest {

// Share of a signal's energy at freq (Goertzel over the whole block).
inline double ToneShare(const std::vector<int16_t>& samples, double freq, double rate)
{
    if (samples.empty())
        return 0.0;
    const double w = 2.0 * M_PI * freq / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (int16_t sample : samples) {
        const double x = sample;
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return energy > 0 ? 2.0 * power / (static_cast<double>(samples.size()) * energy) : 0.0;
}

// The median tone share of the non-silent windows of the given length.
inline double MedianToneShare(const std::vector<int16_t>& samples, double freq, double rate, size_t window)
{
    std::vector<double> shares;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        const std::vector<int16_t> piece(samples.begin() + static_cast<long>(at),
                                         samples.begin() + static_cast<long>(at + window));
        if (std::any_of(piece.begin(), piece.end(), [](int16_t s) { return s != 0; })) {
            shares.push_back(ToneShare(piece, freq, rate));
        }
    }
    if (shares.empty())
        return 0.0;
    std::sort(shares.begin(), shares.end());
    return shares[shares.size() / 2];
}

// Left channel of interleaved stereo S16LE bytes; also checks left == right.
inline std::vector<int16_t> LeftChannel(const std::vector<uint8_t>& bytes, bool* channelsEqual = nullptr)
{
    std::vector<int16_t> left;
    bool equal = true;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        const int16_t l = static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8);
        const int16_t r = static_cast<int16_t>(bytes[i + 2] | bytes[i + 3] << 8);
        equal = equal && l == r;
        left.push_back(l);
    }
    if (channelsEqual)
        *channelsEqual = equal;
    return left;
}

class ConnectionFixture : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        playbackFile = root + "/playback.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", playbackFile.c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_TIMER), 0) << SDL_GetError();
        auto& lumo = MocSettings::Get().lumo;
        lumo.videoFrameWidth = 640;
        lumo.videoFrameHeight = 480;
        lumo.videoRefreshRate = 30;
        MocLumoMsg::Initialize();
        MocLumoDevice::Initialize();
        ASSERT_TRUE(MocMainTimer::Start());
    }

    void TearDown() override
    {
        MocMainTimer::Stop();
        MocLumoDevice::Finalize();
        SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_TIMER);
        DeviceFixture::TearDown();
    }

    // Scans until one device is found and connects on the main thread.
    void ScanAndConnect()
    {
        ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
        ASSERT_TRUE(MocLumoDevice::Connect());
        ASSERT_TRUE(MocLumoDevice::IsConnected());
    }

    // Waits (running the main loop) until the device information arrived.
    bool WaitForInfo()
    {
        return RunLoopUntil([] { return g_globals.lumoInfoUid.load() != 0; });
    }

    std::string playbackFile;
};

// Counts frames and keeps the stamps and the first frame's bar colours.
struct FrameCounter {
    std::atomic<int> frames{0};
    std::mutex mutex;
    std::vector<uint32_t> stamps;
    std::vector<uint8_t> firstBars; // Y,U,V of each bar's centre in the first frame
    int width = 0, height = 0;

    static void OnFrame(void* user, const MolVideoFrame& frame);
};

// Runs its function when the scope ends, however it ends.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> fn) : mFn(std::move(fn)) {}
    ~ScopeExit() { mFn(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    std::function<void()> mFn;
};

struct SampleCounter {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    static void OnSamples(void* user, void* data, unsigned int length)
    {
        auto* self = static_cast<SampleCounter*>(user);
        std::lock_guard lock(self->mutex);
        const auto* b = static_cast<const uint8_t*>(data);
        self->bytes.insert(self->bytes.end(), b, b + length);
    }
    size_t Size()
    {
        std::lock_guard lock(mutex);
        return bytes.size();
    }
};

} // namespace devicetest
