#pragma once
// The simulated Lumo's audio capture device: a unix stream socket at
// <root>/audio/capture<N>/pcm that plays a tone in real time, interleaved
// signed 16-bit stereo at 48 kHz (platform/deviceroot/MolSimWire.h). Each
// client gets its own continuous tone from the moment it starts; bytes it
// does not read in time are dropped (overrun), so the source never blocks.
//
// Threads: one server thread (LumoSimEndpoint.h); public methods from any
// thread.

#include "LumoSimEndpoint.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumosim {

struct AudioOptions {
    double toneHz = 1000.0;
    double amplitude = 0.25; // of full scale
    uint32_t frequency = 48000;
};

struct AudioStats {
    uint64_t framesSent = 0;    // sample frames written to clients
    uint64_t framesDropped = 0; // overruns
    uint64_t clients = 0;       // streams started
};

class AudioSource : public Endpoint {
public:
    AudioSource(std::string socketPath, AudioOptions options);
    ~AudioSource() override;

    AudioStats Stats() const;

    // Sample n of the tone (both channels carry it), as the source sends it.
    static int16_t ToneSample(const AudioOptions& options, uint64_t n);

private:
    struct Client;
    void OnTimer(uint64_t expirations) override;
    void OnAccepted(int fd) override;
    bool OnClientEvent(int fd, short revents) override;
    void OnClosed(int fd) override;
    void Pump(Client& client, uint64_t nowNs);
    Client* Find(int fd);

    AudioOptions mOptions;
    mutable std::mutex mMutex; // stats
    AudioStats mStats;
    std::vector<Client*> mClients; // server thread
};

} // namespace lumosim
