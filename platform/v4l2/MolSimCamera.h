#pragma once
// The client of the simulated Lumo's camera (deviceroot/MolSimWire.h): the
// same streaming model as V4L2 over a unix socket, with the buffers in a
// memfd shared with the simulator, so a frame reaches the consumers without
// being copied.

#include "v4l2/MolCamera.h"

#include <cstdint>

class MolSimCamera : public MolCameraI {
public:
    MolSimCamera() = default;
    ~MolSimCamera() override;

    bool Open(const std::string& node, const MolCameraFormat& want, MolCameraFormat& got,
              MolCameraError& error) override;
    void Close() override;
    bool IsOpen() const override;
    Pull Acquire(MolVideoFrame& frame) override;
    void Release() override;
    bool IsGone() override;
    MolCameraFormat GetFormat() const override;

private:
    bool MapBuffers(const void* formatMsg, int memfd, std::string& error);
    void UnmapBuffers();
    void Send(uint32_t type, uint32_t generation, uint32_t index);

    int mFd = -1;
    bool mGone = false;
    uint8_t* mMap = nullptr;
    size_t mMapSize = 0;
    uint32_t mGeneration = 0;
    uint32_t mBufferSize = 0;
    uint32_t mBufferCount = 0;
    uint32_t mPitch = 0;
    int mHeld = -1;
    MolCameraFormat mFormat;
};
