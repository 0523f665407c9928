#pragma once
// The simulated Lumo's camera: a unix socket at <root>/dev/video<N> that
// streams YUY2 pictures (LumoSimPicture.h) in buffers of a shared memfd, the
// way a V4L2 device streams into mapped buffers (the packets are described in
// platform/deviceroot/MolSimWire.h). One client streams at a time; another
// gets -EBUSY, as from a busy camera.
//
// The size and rate follow the client's request unless fixed by the options
// or by SetFormat, which also changes them while streaming (a new Format with
// a new generation of buffers). Frames are produced on a timer at the rate;
// when the client holds every buffer the frame is dropped, as a camera drops
// frames nobody collects.
//
// Threads: one server thread (LumoSimEndpoint.h); every public method may be
// called from any thread.

#include "LumoSimEndpoint.h"
#include "LumoSimPicture.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumosim {

struct CameraOptions {
    int width = 0; // 0: as requested
    int height = 0;
    int fps = 0;
    uint32_t bufferCount = 4;
    int refuseWith = 0; // fault: refuse every stream with this errno (e.g. EACCES)
};

struct CameraStats {
    uint64_t produced = 0; // frames handed to the client
    uint64_t dropped = 0;  // frame slots without a free buffer or a full socket
    uint64_t released = 0; // buffers given back
    uint64_t starts = 0;   // streams started
    bool streaming = false;
    int width = 0, height = 0, fps = 0; // the format in use
};

class Camera : public Endpoint {
public:
    Camera(std::string socketPath, CameraOptions options);
    ~Camera() override;

    // Fixes the format (0 for a field: as requested); applies at once to a
    // running stream.
    void SetFormat(int width, int height, int fps);
    void SetTitle(const std::string& title);
    // Fault: refuse streams with this errno from now on (0: accept).
    void SetRefusal(int error);
    void SetTargetView(const TargetView& view);
    TargetView GetTargetView() const;
    CameraStats Stats() const;

private:
    struct Stream;
    void OnWake() override;
    void OnTimer(uint64_t expirations) override;
    bool OnClientEvent(int fd, short revents) override;
    void OnClosed(int fd) override;
    void OnStopped() override;
    void StartStream(int fd, uint32_t width, uint32_t height, uint32_t fps);
    void StopStream();
    bool NewBuffers();
    void SendFormat();
    void Produce(uint64_t slots);
    void ArmTimer();

    CameraOptions mOptions;

    mutable std::mutex mMutex; // options, view, title, stats
    TargetView mView;
    std::string mTitle;
    bool mTitleChanged = false;
    bool mFormatChanged = false;
    CameraStats mStats;

    // Server thread only.
    int mStreamer = -1; // the client that streams
    Stream* mStream = nullptr;
    Picture mPicture;
    uint64_t mSequence = 0;
    uint32_t mGeneration = 0;
};

} // namespace lumosim
