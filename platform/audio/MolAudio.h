#pragma once
// Audio under the audio capture: a recording source (the Lumo's capture
// device) and a playback sink (the host's default output). The real source
// is an SDL2 recording device; with a device root (deviceroot/MolDeviceRoot.h)
// it is the simulated Lumo's audio socket, listed under <root>/audio. The sink
// is always SDL2's default playback device (SDL_AUDIODRIVER=dummy or disk in
// tests). Both work in queue mode (no SDL callback): the owner pulls captured
// bytes and pushes them to playback on its own thread.
//
// Threads: one object is used by one thread at a time (the owner locks).
// SDL's audio subsystem must be initialised by the program (SDL_INIT_AUDIO).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MolAudioSpec {
    uint16_t format = 0x8010; // SDL's AUDIO_S16LSB
    int channels = 2;
    int frequency = 48000;
};

class MolAudioSourceI {
public:
    virtual ~MolAudioSourceI() = default;
    // Opens the recording device with exactly this name; samples are
    // delivered in the requested audio format (converted when the device uses another format).
    virtual bool Open(const std::string& deviceName, const MolAudioSpec& spec, std::string& error) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Starts delivery (devices open paused).
    virtual void Resume() = 0;
    // Bytes that can be read now (whole sample frames); negative on error.
    virtual int Available() = 0;
    // Up to length bytes (whole sample frames); 0 when none, negative with
    // error set on failure.
    virtual int Read(void* buffer, int length, std::string& error) = 0;
};

class MolAudioSinkI {
public:
    virtual ~MolAudioSinkI() = default;
    // Opens the default playback device.
    virtual bool Open(const MolAudioSpec& spec, std::string& error) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual void Resume() = 0;
    // Queues bytes for playback; false with error set on failure.
    virtual bool Put(const void* data, int length, std::string& error) = 0;
    // Bytes queued and not yet played.
    virtual uint32_t Queued() const = 0;
    // Bytes of the oldest queued audio dropped so far to keep the playback
    // delay bounded (0 for a sink that never drops).
    virtual uint64_t DroppedBytes() const { return 0; }
};

namespace MolAudio {

// The names of the recording devices, in the order the system lists them.
std::vector<std::string> ListRecordingDevices();
std::unique_ptr<MolAudioSourceI> CreateSource();
std::unique_ptr<MolAudioSinkI> CreateSink();
// Shuts SDL's audio subsystem down and starts it again (so that it sees
// devices that came or went). False with SDL's error text on failure.
bool ResetSubsystem(std::string& error);

} // namespace MolAudio
