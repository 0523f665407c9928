#pragma once
// A V4L2 capture device with memory-mapped streaming (linux/videodev2.h).
//
// Open: open the node non-blocking, check that it captures video and
// streams, set the format (S_FMT) and frame interval (S_PARM) and read back
// what the driver chose, request four mapped buffers, queue them, stream on.
// Acquire dequeues one filled buffer without waiting; Release queues it
// again. A frame flagged as damaged or shorter than its format is requeued
// unseen. ENODEV from any call, or a hang-up from poll, marks the device as
// gone (the driver unregistered it: the camera was unplugged).
//
// The system calls go through a table so that tests can stand in for a
// driver; the default table calls the kernel.

#include "v4l2/MolCamera.h"

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/types.h>
#include <vector>

struct MolV4l2Sys {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* address, size_t length);
    int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);

    static const MolV4l2Sys& Kernel();
};

class MolV4l2Camera : public MolCameraI {
public:
    static constexpr uint32_t kBufferCount = 4;

    explicit MolV4l2Camera(const MolV4l2Sys& sys = MolV4l2Sys::Kernel());
    ~MolV4l2Camera() override;

    bool Open(const std::string& node, const MolCameraFormat& want, MolCameraFormat& got,
              MolCameraError& error) override;
    void Close() override;
    bool IsOpen() const override;
    Pull Acquire(MolVideoFrame& frame) override;
    void Release() override;
    bool IsGone() override;
    MolCameraFormat GetFormat() const override;

    // Whether node is a V4L2 device that captures video by streaming (a UVC
    // camera also has a metadata node, which does not). error: the errno of
    // a failed open (EACCES: no permission).
    static bool IsCaptureNode(const std::string& node, int& error, const MolV4l2Sys& sys = MolV4l2Sys::Kernel());

    // V4L2 fourcc <-> SDL pixel format for the formats the frame consumers
    // can convert; 0 for any other.
    static uint32_t SdlFormatOf(uint32_t fourcc);
    static uint32_t FourccOf(uint32_t sdlFormat);

    // Frames dropped because the driver flagged them or they were short.
    uint64_t DamagedFrames() const { return mDamaged; }

private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };

    int Xioctl(unsigned long request, void* argument);
    void Teardown();
    void MarkGone();

    const MolV4l2Sys& mSys;
    int mFd = -1;
    std::vector<Buffer> mBuffers;
    MolCameraFormat mFormat;
    uint32_t mPitch = 0;
    uint32_t mMinBytes = 0; // a complete frame has at least this many bytes
    bool mStreaming = false;
    bool mGone = false;
    int mHeld = -1; // index of the dequeued buffer the caller holds
    uint64_t mDamaged = 0;
};
