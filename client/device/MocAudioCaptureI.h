#pragma once
// The Lumo's sound as the connection sees it. MocAudioCapture opens the
// Lumo's recording device and the host's default playback device, both
// signed 16-bit stereo at 48 kHz, and on every DoCapture (the connection's
// capture thread, before the video) moves everything recorded so far to
// playback, so the user hears the target, and to the registered consumers
// (the recorder), in blocks of at most 8192 bytes.
//
// Threads: any; one mutex per instance, held while consumers run. A
// consumer must not call back into the same capture object.

#include "MocCaptureResponse.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using MocAudioCallback = void (*)(void* user, void* data, unsigned int length);

class MocAudioCaptureI {
public:
    virtual ~MocAudioCaptureI() = default;
    // Opens capture on the recording device whose name contains name (the
    // device identifier) and playback on the default device.
    virtual MocCaptureResponse Open(const std::string& name) = 0;
    virtual void Close() = 0;
    virtual bool IsOpened() = 0;
    // Channels and frequency of the audio format; returns the sample format (0x8010,
    // signed 16-bit little-endian) or 0 while no capture is open.
    virtual uint16_t GetSpec(int& channels, int& frequency) = 0;
    virtual int RegisterConsumer(MocAudioCallback callback, void* user) = 0;
    virtual void UnRegisterConsumer(int id) = 0;
    // Drains what has been recorded; returns the bytes moved.
    virtual int DoCapture() = 0;

    // A new MocAudioCapture, owned by the caller.
    static std::unique_ptr<MocAudioCaptureI> CreateInstance();
};

// Finding the Lumo's recording device by name.
class MocMicrophone {
public:
    // The recording devices whose names match ".*Lumo \([0-9a-fA-F]+\).*"
    // (lumoDevices true) or do not (false), in the system's order.
    static std::vector<std::string> GetDeviceList(bool lumoDevices);
    // 1 + the index of the first recording device whose name contains text,
    // or 0 when there is none (SDL2 has no device ids before opening).
    static uint32_t GetDeviceIdByIdString(const std::string& text);
    // The name of that device; empty when there is none.
    static std::string GetDeviceNameByIdString(const std::string& text);
    // Whether name has the form "...Lumo (<hex digits>)...".
    static bool IsLumoName(const std::string& name);
};
