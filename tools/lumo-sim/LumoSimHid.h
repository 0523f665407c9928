#pragma once
// The simulated Lumo's HID interface: a unix socket at <root>/dev/hidraw<N>
// answering HIDIOCGRAWINFO, HIDIOCSFEATURE and HIDIOCGFEATURE requests
// (platform/deviceroot/MolSimWire.h) with the device's 9-byte feature
// reports:
//
//   request  byte 0 report id 0, byte 1 command (0x0A set, 0x0B get),
//            byte 2 item, bytes 3..8 arguments
//   answer   byte 0 report id, byte 1 the command, byte 2 result (0 = ok),
//            bytes 3..8 result data
//
//   get 1  video status: byte 3 bit 0 signal, bits 1/2 flags, byte 4, bytes
//          5-6 and 7-8 (high byte first); settable with SetVideoStatus
//   get 2  identifier: bytes 3..6 the 32-bit identifier, little-endian
//   set 4  EDID code (byte 3); set 7 sharpness filter (byte 3); set 8
//          brightness, contrast, saturation, hue (bytes 3..6)
//
// A set-feature computes the answer, which the next get-feature returns, as
// the device does. Every set-feature is recorded with its time (monotonic
// microseconds, the clock of the link record) for the tests.
//
// Threads: one server thread (LumoSimEndpoint.h); public methods from any
// thread.

#include "LumoSimEndpoint.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumosim {

struct HidVideoStatus {
    bool inputSignal = true;
    bool flag1 = false;
    bool flag2 = false;
    uint8_t statusByte = 0;
    uint16_t word1 = 1920;
    uint16_t word2 = 1080;
};
struct HidOptions {
    uint32_t busType = 3; // BUS_USB; another bus makes a decoy the client must not use
    int16_t vendor = 0x1A86;
    int16_t product = 0x2019;
    HidVideoStatus status; // the video status at start
};

struct HidRecord {
    uint64_t timeUs = 0;
    std::array<uint8_t, 9> report{};
};

class HidEndpoint : public Endpoint {
public:
    HidEndpoint(std::string socketPath, uint32_t identifier, HidOptions options);
    ~HidEndpoint() override;

    void SetVideoStatus(const HidVideoStatus& status);
    // A result code other than 0 in every answer (-1: the normal codes).
    void ForceResultCode(int code);
    // Every set-feature since the start or the last ClearRecord.
    std::vector<HidRecord> Records() const;
    void ClearRecord();
    // The requests that arrived, any kind (info, set, get).
    uint64_t RequestCount() const;

    // Last values set by the host (-1 / empty: never set).
    int Edid() const;
    int Sharpness() const;
    std::vector<uint8_t> Picture() const;

    // The answer the device gives to a 9-byte set-feature request.
    static std::array<uint8_t, 9> Answer(const uint8_t* request, uint32_t identifier, const HidVideoStatus& status);

private:
    bool OnClientEvent(int fd, short revents) override;
    void Handle(int fd);

    uint32_t mIdentifier;
    HidOptions mOptions;

    mutable std::mutex mMutex;
    HidVideoStatus mStatus;
    int mForcedCode = -1;
    std::array<uint8_t, 9> mPending{};
    std::vector<HidRecord> mRecords;
    uint64_t mRequests = 0;
    int mEdid = -1;
    int mSharpness = -1;
    std::vector<uint8_t> mPicture;
};

} // namespace lumosim
