#pragma once
// SDL2 recording source and playback sink in queue mode (SDL_DequeueAudio /
// SDL_QueueAudio). SDL converts from the device's own format to the requested audio format.

#include "audio/MolAudio.h"

#include <SDL.h>

#include <cstdint>
#include <vector>

class MolSdlAudioSource : public MolAudioSourceI {
public:
    ~MolSdlAudioSource() override;
    bool Open(const std::string& deviceName, const MolAudioSpec& spec, std::string& error) override;
    void Close() override;
    bool IsOpen() const override;
    void Resume() override;
    int Available() override;
    int Read(void* buffer, int length, std::string& error) override;

private:
    SDL_AudioDeviceID mDevice = 0;
    int mFrameBytes = 4;
};

class MolSdlAudioSink : public MolAudioSinkI {
public:
    // Playback lags the capture by at most this much; when a Put would pass
    // it, only the oldest excess of the queue is dropped (whole frames) and
    // counted. Capture and playback run on different clocks, so without a
    // bound the queue (and the delay the user hears) would grow for ever.
    static constexpr int kMaxQueuedMs = 250;

    ~MolSdlAudioSink() override;
    bool Open(const MolAudioSpec& spec, std::string& error) override;
    void Close() override;
    bool IsOpen() const override;
    void Resume() override;
    bool Put(const void* data, int length, std::string& error) override;
    uint32_t Queued() const override;
    uint64_t DroppedBytes() const override { return mDropped; }

private:
    SDL_AudioDeviceID mDevice = 0;
    uint32_t mMaxQueued = 0;
    uint32_t mFrameBytes = 4;
    uint64_t mDropped = 0;
    // The last mMaxQueued bytes put, oldest first: SDL's queue cannot be
    // read back, so a trimmed queue is rebuilt from the end of this copy.
    std::vector<uint8_t> mRecent;
};
