#pragma once
// The packets between the simulated Lumo (tools/lumo-sim) and the client's
// simulated back ends, over unix sockets in the device root. They stand in
// for kernel interfaces (V4L2 streaming, hidraw feature reports) and for the
// sound server, so both sides share this one description, the way a driver
// and its users share a uapi header. Fixed-size records, host byte order
// (both ends are on the same machine). See tools/lumo-sim/README.md.
//
// Camera, <root>/dev/video<N> (SOCK_SEQPACKET), modelled on V4L2 memory-
// mapped streaming: the client asks for a format (Start), the camera answers
// with the format it chose (Format) and passes a memfd holding bufferCount
// buffers of bufferSize bytes; each produced frame is announced (Frame) and
// belongs to the client until it gives the buffer back (Release). A format
// change mid-stream sends a new Format with a new memfd and a higher
// generation; frames and releases of older generations are void. A closed
// socket (hang-up) means the device is gone.
//
// HID, <root>/dev/hidraw<N> (SOCK_SEQPACKET): one request, one answer,
// mirroring HIDIOCGRAWINFO, HIDIOCSFEATURE and HIDIOCGFEATURE.
//
// Audio, <root>/audio/capture<N>/pcm (SOCK_STREAM): the client sends an
// AudioStart, the source answers with an AudioFormat and then streams raw
// interleaved PCM in real time; bytes the client does not read in time are
// dropped by the source, as a capture device overruns.

#include <cstddef>
#include <cstdint>

namespace MolSimWire {

// 'YUYV' as V4L2 writes it: packed 4:2:2, Y0 U Y1 V.
inline constexpr uint32_t kFourccYuyv = 0x56595559u;

enum CameraType : uint32_t {
    CameraStart = 1,   // client: width, height, fpsNum (frames per second), pixelFormat
    CameraRelease = 2, // client: generation, index
    CameraFormat = 10, // camera: everything but the frame fields; carries the memfd
    CameraFrame = 11,  // camera: generation, index, bytesUsed, sequence, timestampNs
    CameraError = 12,  // camera: result (a negative errno), e.g. -EBUSY for a second streamer
};

struct CameraMsg {
    uint32_t type = 0;
    int32_t result = 0;
    uint32_t generation = 0;
    uint32_t index = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;
    uint32_t fpsNum = 0;
    uint32_t fpsDen = 0;
    uint32_t pixelFormat = 0;
    uint32_t bufferSize = 0;
    uint32_t bufferCount = 0;
    uint32_t bytesUsed = 0;
    uint32_t reserved = 0;
    uint64_t sequence = 0;    // frames produced since the stream started
    uint64_t timestampNs = 0; // CLOCK_MONOTONIC when the frame was finished
};
static_assert(sizeof(CameraMsg) == 72);

enum HidType : uint32_t {
    HidInfo = 1,       // answer: busType, vendor, product
    HidSetFeature = 2, // request: length, data; answer: result (bytes taken or -errno)
    HidGetFeature = 3, // request: length, data[0] (report id); answer: result, data
};

inline constexpr size_t kHidMaxReport = 64;

struct HidMsg {
    uint32_t type = 0;
    int32_t result = 0;
    uint32_t busType = 0; // BUS_USB = 3, BUS_BLUETOOTH = 5 (linux/input.h)
    int16_t vendor = 0;
    int16_t product = 0;
    uint32_t length = 0;
    uint8_t data[kHidMaxReport] = {};
};
static_assert(sizeof(HidMsg) == 84);

inline constexpr uint32_t kAudioMagic = 0x4F49444Cu; // "LDIO"
inline constexpr uint16_t kAudioS16Le = 0x8010;      // SDL's AUDIO_S16LSB

struct AudioStart {
    uint32_t magic = kAudioMagic;
    uint16_t format = kAudioS16Le;
    uint16_t channels = 2;
    uint32_t frequency = 48000;
    uint32_t reserved = 0;
};
struct AudioFormat {
    uint32_t magic = kAudioMagic;
    uint16_t format = kAudioS16Le;
    uint16_t channels = 2;
    uint32_t frequency = 48000;
    int32_t result = 0; // 0, or a negative errno when the source refuses
};
static_assert(sizeof(AudioStart) == 16 && sizeof(AudioFormat) == 16);

} // namespace MolSimWire
