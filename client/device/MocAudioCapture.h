#pragma once
// MocAudioCaptureI over the audio seam (platform/audio/MolAudio.h): an SDL
// recording device, or the simulated Lumo's with a device root; playback is
// SDL's default device in both cases.

#include "MocAudioCaptureI.h"
#include "audio/MolAudio.h"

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

private:
    void CloseLocked();

    std::mutex mMutex;
    std::map<int, ConsumerInfo> mConsumers;
    MolAudioSpec mSpec; // S16LE, 2 channels, 48 kHz: asked of capture and used for playback
    std::unique_ptr<MolAudioSourceI> mCapture;
    std::unique_ptr<MolAudioSinkI> mPlayback;
    // The transfer buffer, only touched under mMutex. One per instance: a
    // static one would be shared by concurrent instances (tests have several).
    uint8_t mBuffer[kBlockSize];
};
