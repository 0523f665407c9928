#pragma once
// MocAudioCaptureI over the audio seam (platform/audio/MolAudio.h): an SDL
// recording device, or the simulated Lumo's with a device root; playback is
// SDL's default device in both cases.

#include "MocAudioCaptureI.h"
#include "audio/MolAudio.h"

#include <cstdint>
#include <map>
#include <mutex>

class MocAudioCapture : public MocAudioCaptureI {
public:
    static constexpr int kBlockSize = 8192; // bytes moved per step

    struct ConsumerInfo {
        MocAudioCallback callback = nullptr;
        void* user = nullptr;
    };

    MocAudioCapture();
    ~MocAudioCapture() override;

    MocCaptureResponse Open(const std::string& name) override;
    void Close() override;
    bool IsOpened() override;
    uint16_t GetSpec(int& channels, int& frequency) override;
    int RegisterConsumer(MocAudioCallback callback, void* user) override;
    void UnRegisterConsumer(int id) override;
    int DoCapture() override;

    // At most one "dropped" line per this many milliseconds.
    static constexpr uint64_t kDropLogIntervalMs = 10000;

private:
    void CloseLocked();
    // Under mMutex. A failed Put is logged once per episode; the episode ends
    // (with a count) at the next successful Put or at close.
    void OnPutFailed(const std::string& error);
    void EndPutFailures();
    // Logs audio the playback dropped to stay within its delay bound, at most
    // once per kDropLogIntervalMs (final: now, whatever the interval).
    void LogDropped(bool final);

    std::mutex mMutex;
    std::map<int, ConsumerInfo> mConsumers;
    MolAudioSpec mSpec; // S16LE, 2 channels, 48 kHz: asked of capture and used for playback
    std::unique_ptr<MolAudioSourceI> mCapture;
    std::unique_ptr<MolAudioSinkI> mPlayback;
    uint64_t mPutFailures = 0;   // in the current failure episode
    uint64_t mLoggedDropped = 0; // the playback's dropped bytes at the last log line
    uint64_t mLastDropLogMs = 0; // MocClock time of that line; 0: none yet
    // The transfer buffer, only touched under mMutex. One per instance: a
    // static one would be shared by concurrent instances (tests have several).
    uint8_t mBuffer[kBlockSize];
};
