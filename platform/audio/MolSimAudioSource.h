#pragma once
// The client of the simulated Lumo's audio capture device: a stream socket
// under <root>/audio/capture<N>/pcm delivering interleaved PCM in real time
// (deviceroot/MolSimWire.h). Another format than the requested one is
// converted with SDL's audio stream, as SDL does for a real device.

#include "audio/MolAudio.h"

#include <SDL.h>

#include <vector>

class MolSimAudioSource : public MolAudioSourceI {
public:
    ~MolSimAudioSource() override;
    bool Open(const std::string& deviceName, const MolAudioSpec& spec, std::string& error) override;
    void Close() override;
    bool IsOpen() const override;
    void Resume() override;
    int Available() override;
    int Read(void* buffer, int length, std::string& error) override;

    // The simulated devices: name and socket path, by device number.
    struct Entry {
        std::string name;
        std::string pcm;
    };
    static std::vector<Entry> List();

private:
    // Moves what the socket holds into mPending (converted); false once the
    // source has gone away.
    bool Pump();

    int mFd = -1;
    bool mResumed = false;
    bool mGone = false;
    int mFrameBytes = 4;
    SDL_AudioStream* mConverter = nullptr;
    std::vector<uint8_t> mPending; // converted bytes not yet read
};
