#pragma once
// SDL2 recording source and playback sink in queue mode (SDL_DequeueAudio /
// SDL_QueueAudio). SDL converts from the device's own format to the requested audio format.

#include "audio/MolAudio.h"

#include <SDL.h>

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
    // Playback lags the capture by at most this much; older queued audio is
    // dropped. Capture and playback run on different clocks, so without a
    // bound the queue (and the delay the user hears) would grow for ever.
    static constexpr int kMaxQueuedMs = 250;

    ~MolSdlAudioSink() override;
    bool Open(const MolAudioSpec& spec, std::string& error) override;
    void Close() override;
    bool IsOpen() const override;
    void Resume() override;
    bool Put(const void* data, int length, std::string& error) override;
    uint32_t Queued() const override;
    uint64_t DroppedBytes() const { return mDropped; }

private:
    SDL_AudioDeviceID mDevice = 0;
    uint32_t mMaxQueued = 0;
    uint64_t mDropped = 0;
};
