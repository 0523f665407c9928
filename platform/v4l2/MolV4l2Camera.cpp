/*
 * Drives a V4L2 capture node by memory-mapped streaming, with every system call routed through a
 * MolV4l2Sys table. Open negotiates the format and frame interval, maps and queues the driver's
 * buffers, and starts streaming. Acquire dequeues one buffer at a time and exposes it in place;
 * Release or the next Acquire queues it back. Xioctl retries on EINTR and turns ENODEV into a gone
 * state that stays set; IsGone also sets it on a poll hang-up. Teardown undoes whatever Open
 * reached and resets all state, so both a failed Open and Close end the same way.
 */
#include "v4l2/MolV4l2Camera.h"

#include <SDL.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// open and ioctl are variadic, so these wrappers give them the fixed signatures the table stores.
int KernelOpen(const char* path, int flags)
{
    return ::open(path, flags);
}
int KernelIoctl(int fd, unsigned long request, void* argument)
{
    return ::ioctl(fd, request, argument);
}

std::string ErrorText(const std::string& what, const std::string& node, int code)
{
    return what + " " + node + ": " + std::strerror(code);
}

// The fallback timestamp comes from the same clock that monotonic driver timestamps use.
uint64_t MonotonicNowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

bool CapturesByStreaming(const v4l2_capability& caps)
{
    // When DEVICE_CAPS is set, device_caps describes this node alone, while capabilities covers
    // the whole device.
    const uint32_t effective = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (effective & V4L2_CAP_VIDEO_CAPTURE) && (effective & V4L2_CAP_STREAMING);
}

} // namespace

const MolV4l2Sys& MolV4l2Sys::Kernel()
{
    // The table is built once and shared by every camera that uses the default.
    static const MolV4l2Sys sys{&KernelOpen, &::close, &KernelIoctl, &::mmap, &::munmap, &::poll};
    return sys;
}

MolV4l2Camera::MolV4l2Camera(const MolV4l2Sys& sys) : mSys(sys) {}

MolV4l2Camera::~MolV4l2Camera()
{
    Close();
}

uint32_t MolV4l2Camera::SdlFormatOf(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return SDL_PIXELFORMAT_YUY2;
    case V4L2_PIX_FMT_UYVY: return SDL_PIXELFORMAT_UYVY;
    case V4L2_PIX_FMT_YVYU: return SDL_PIXELFORMAT_YVYU;
    case V4L2_PIX_FMT_NV12: return SDL_PIXELFORMAT_NV12;
    case V4L2_PIX_FMT_NV21: return SDL_PIXELFORMAT_NV21;
    case V4L2_PIX_FMT_YUV420: return SDL_PIXELFORMAT_IYUV;
    case V4L2_PIX_FMT_YVU420: return SDL_PIXELFORMAT_YV12;
    default: return 0;
    }
}

uint32_t MolV4l2Camera::FourccOf(uint32_t sdlFormat)
{
    switch (sdlFormat) {
    case SDL_PIXELFORMAT_YUY2: return V4L2_PIX_FMT_YUYV;
    case SDL_PIXELFORMAT_UYVY: return V4L2_PIX_FMT_UYVY;
    case SDL_PIXELFORMAT_YVYU: return V4L2_PIX_FMT_YVYU;
    case SDL_PIXELFORMAT_NV12: return V4L2_PIX_FMT_NV12;
    case SDL_PIXELFORMAT_NV21: return V4L2_PIX_FMT_NV21;
    case SDL_PIXELFORMAT_IYUV: return V4L2_PIX_FMT_YUV420;
    case SDL_PIXELFORMAT_YV12: return V4L2_PIX_FMT_YVU420;
    default: return 0;
    }
}

bool MolV4l2Camera::IsCaptureNode(const std::string& node, int& error, const MolV4l2Sys& sys)
{
    error = 0;
    const int fd = sys.open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is read at once, before close can change it.
        error = errno;
        return false;
    }
    v4l2_capability caps{};
    int result;
    do {
        result = sys.ioctl(fd, VIDIOC_QUERYCAP, &caps);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        error = errno;
    }
    // The node is closed whatever the query returned; the result is judged afterwards.
    sys.close(fd);
    return result == 0 && CapturesByStreaming(caps);
}

int MolV4l2Camera::Xioctl(unsigned long request, void* argument)
{
    int result;
    do {
        result = mSys.ioctl(mFd, request, argument);
    } while (result < 0 && errno == EINTR);
    // ENODEV from any request marks the device gone. Callers then check mGone to tell a lost
    // device from an ordinary failure.
    if (result < 0 && errno == ENODEV) {
        MarkGone();
    }
    return result;
}

void MolV4l2Camera::MarkGone()
{
    mGone = true;
}

bool MolV4l2Camera::Open(const std::string& node, const MolCameraFormat& want, MolCameraFormat& got,
                         MolCameraError& error)
{
    Close();
    mGone = false;
    auto fail = [&](const std::string& what, int code) {
        error.text = ErrorText(what, node, code);
        error.code = code;
        Teardown();
        return false;
    };

    mFd = mSys.open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (mFd < 0) {
        const int code = errno;
        // Keeping mFd at -1 makes Teardown skip the close.
        mFd = -1;
        return fail("open", code);
    }
    v4l2_capability caps{};
    if (Xioctl(VIDIOC_QUERYCAP, &caps) < 0) {
        return fail("query capabilities of", errno);
    }
    if (!CapturesByStreaming(caps)) {
        return fail("capture by streaming from", ENODEV);
    }

    const uint32_t fourcc = FourccOf(want.pixelFormat);
    // A wanted format with no V4L2 fourcc fails before the device is changed.
    if (fourcc == 0) {
        return fail("choose a pixel format for", EINVAL);
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(want.width);
    format.fmt.pix.height = static_cast<uint32_t>(want.height);
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // S_FMT writes the driver's actual choice back into format.
    if (Xioctl(VIDIOC_S_FMT, &format) < 0) {
        return fail("set the format of", errno);
    }
    const v4l2_pix_format& pix = format.fmt.pix;
    const uint32_t sdlFormat = SdlFormatOf(pix.pixelformat);
    // The driver may substitute another format or size. Only convertible formats within 16384
    // pixels per side are accepted.
    if (sdlFormat == 0 || pix.width == 0 || pix.height == 0 || pix.width > 16384 || pix.height > 16384) {
        return fail("use the format the driver chose for", EINVAL);
    }
    const bool packed = SDL_ISPIXELFORMAT_FOURCC(sdlFormat) &&
                        (sdlFormat == SDL_PIXELFORMAT_YUY2 || sdlFormat == SDL_PIXELFORMAT_UYVY ||
                         sdlFormat == SDL_PIXELFORMAT_YVYU);
    const uint32_t minPitch = packed ? pix.width * 2 : pix.width;
    // A bytesperline below the minimum, such as 0, is replaced by it. For 640x480, YUYV gives a
    // pitch of 1280 and 614400 minimum bytes; NV12 gives 640 and 307200 + 153600 = 460800.
    mPitch = pix.bytesperline >= minPitch ? pix.bytesperline : minPitch;
    // Packed 4:2:2 needs pitch x height bytes; the planar 4:2:0 formats add
    // half as much again for their chroma planes.
    mMinBytes = packed ? mPitch * pix.height : mPitch * pix.height + (mPitch * pix.height) / 2;
    mFormat.pixelFormat = sdlFormat;
    mFormat.width = static_cast<int>(pix.width);
    mFormat.height = static_cast<int>(pix.height);
    // The wanted rate stands unless the driver reports one below.
    mFormat.fpsNum = want.fpsNum;
    mFormat.fpsDen = want.fpsDen > 0 ? want.fpsDen : 1;

    // Frame rate: a device that cannot set it keeps its own; the rate
    // reported back (timeperframe is seconds per frame) is used when given.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (want.fpsNum <= 0) {
        mFormat.fpsNum = 0;
    }
    // timeperframe is the inverse of the rate: wanting 30/1 asks for 1/30 of a second.
    parm.parm.capture.timeperframe.numerator = static_cast<uint32_t>(mFormat.fpsDen);
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(want.fpsNum);
    // S_PARM is skipped when no rate is wanted. The reply is used only when both parts are
    // nonzero; for example, 1/25 back gives fpsNum 25 and fpsDen 1.
    if (want.fpsNum > 0 && Xioctl(VIDIOC_S_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator != 0 &&
        parm.parm.capture.timeperframe.denominator != 0) {
        mFormat.fpsNum = static_cast<int>(parm.parm.capture.timeperframe.denominator);
        mFormat.fpsDen = static_cast<int>(parm.parm.capture.timeperframe.numerator);
    } else if (mGone) {
        return fail("set the frame rate of", ENODEV);
    }

    v4l2_requestbuffers request{};
    // The driver may grant a different count. Fewer than two is rejected, since a held buffer
    // would otherwise leave none to fill.
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(VIDIOC_REQBUFS, &request) < 0) {
        return fail("request buffers from", errno);
    }
    if (request.count < 2) {
        return fail("get enough buffers from", ENOMEM);
    }
    // Entries start unmapped, so Teardown unmaps only the buffers this loop reached.
    mBuffers.assign(request.count, Buffer{});
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (Xioctl(VIDIOC_QUERYBUF, &buffer) < 0) {
            return fail("query a buffer of", errno);
        }
        // A buffer too short for a whole frame is rejected before it is mapped.
        if (buffer.length < mMinBytes) {
            return fail("use the buffers of", EINVAL);
        }
        void* start = mSys.mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, buffer.m.offset);
        if (start == MAP_FAILED) {
            return fail("map a buffer of", errno);
        }
        mBuffers[i] = Buffer{start, buffer.length};
    }
    // All buffers are queued before STREAMON, so the driver has somewhere to capture into from the
    // start.
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (Xioctl(VIDIOC_QBUF, &buffer) < 0) {
            return fail("queue a buffer of", errno);
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(VIDIOC_STREAMON, &type) < 0) {
        return fail("start streaming from", errno);
    }
    // mStreaming tells Teardown to issue STREAMOFF.
    mStreaming = true;
    got = mFormat;
    return true;
}

void MolV4l2Camera::Teardown()
{
    if (mFd >= 0) {
        // Streaming stops before the mappings go, and the driver's buffers are freed only after
        // every mapping is gone.
        if (mStreaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Xioctl(VIDIOC_STREAMOFF, &type);
        }
        for (const Buffer& buffer : mBuffers) {
            if (buffer.start != nullptr) {
                mSys.munmap(buffer.start, buffer.length);
            }
        }
        // Frees the driver's buffers; ignored by a driver that is gone.
        v4l2_requestbuffers none{};
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        Xioctl(VIDIOC_REQBUFS, &none);
        mSys.close(mFd);
    }
    // The fields are reset even when there was no fd, so every failed Open ends in the closed
    // state.
    mFd = -1;
    mBuffers.clear();
    mStreaming = false;
    // The held index is dropped without queueing, since the fd is already closed.
    mHeld = -1;
    mFormat = MolCameraFormat{};
    mPitch = 0;
    mMinBytes = 0;
}

void MolV4l2Camera::Close()
{
    Teardown();
}

bool MolV4l2Camera::IsOpen() const
{
    return mFd >= 0;
}

MolCameraI::Pull MolV4l2Camera::Acquire(MolVideoFrame& frame)
{
    if (mFd < 0 || mGone) {
        return mGone ? Pull::Gone : Pull::NoFrame;
    }
    if (mHeld >= 0) {
        // The previous frame's buffer goes back first, which invalidates that frame's pointer.
        Release();
    }
    for (;;) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        // With the node opened non-blocking, DQBUF returns at once when nothing is filled.
        if (Xioctl(VIDIOC_DQBUF, &buffer) < 0) {
            // EAGAIN: nothing filled yet. EIO: a transient fault (for
            // instance signal loss); the next turn tries again.
            return mGone ? Pull::Gone : Pull::NoFrame;
        }
        // An index beyond the mapped buffers cannot be exposed.
        if (buffer.index >= mBuffers.size()) {
            return Pull::NoFrame; // a driver fault; that buffer is not ours to requeue
        }
        // A frame counts as damaged if the driver flagged it, if it is shorter than mMinBytes, or
        // if it is longer than its buffer. It is requeued, and the loop tries the next one.
        const bool damaged = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0 || buffer.bytesused < mMinBytes ||
                             buffer.bytesused > mBuffers[buffer.index].length;
        if (damaged) {
            ++mDamaged;
            // A failed requeue ends the pull only once ENODEV has made the device gone. Otherwise
            // the next DQBUF decides.
            if (Xioctl(VIDIOC_QBUF, &buffer) < 0 && mGone) {
                return Pull::Gone;
            }
            continue;
        }
        mHeld = static_cast<int>(buffer.index);
        frame.pixels = static_cast<const uint8_t*>(mBuffers[buffer.index].start);
        frame.pitch = static_cast<int>(mPitch);
        frame.width = mFormat.width;
        frame.height = mFormat.height;
        frame.pixelFormat = mFormat.pixelFormat;
        // A monotonic driver timestamp is converted to nanoseconds: tv_sec 12 with tv_usec 500000
        // gives 12500000000. Any other kind falls back to the time of dequeue.
        if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
            frame.timestampNs = static_cast<uint64_t>(buffer.timestamp.tv_sec) * 1000000000ull +
                                static_cast<uint64_t>(buffer.timestamp.tv_usec) * 1000ull;
        } else {
            frame.timestampNs = MonotonicNowNs();
        }
        return Pull::Frame;
    }
}

void MolV4l2Camera::Release()
{
    if (mFd < 0 || mHeld < 0) {
        return;
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = static_cast<uint32_t>(mHeld);
    // The index is cleared before QBUF, so a failed queue is not retried.
    mHeld = -1;
    Xioctl(VIDIOC_QBUF, &buffer);
}

bool MolV4l2Camera::IsGone()
{
    if (mGone || mFd < 0) {
        return mGone;
    }
    pollfd p{mFd, POLLIN, 0};
    // Any hang-up marks the device gone here, even if data is still readable.
    if (mSys.poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) {
        MarkGone();
    }
    return mGone;
}

MolCameraFormat MolV4l2Camera::GetFormat() const
{
    return mFormat;
}
