/*
 * Runs the simulator's camera over a seqpacket unix socket. Open sends a start message and waits
 * for a format answer that carries a memfd. MapBuffers maps that memfd read-only as bufferCount
 * buffers of bufferSize bytes each. Acquire then reads frame messages that name a buffer index,
 * and hands that buffer out until Release sends it back. A later format message remaps the buffers
 * under a new generation, and frames tagged with another generation are skipped. mGone stays set
 * once the socket ends or fails, and only the next Open clears it.
 */
#include "v4l2/MolSimCamera.h"

#include "deviceroot/MolSimSocket.h"
#include "deviceroot/MolSimWire.h"

#include <SDL.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long Open waits for the simulator's format answer.
constexpr int kOpenTimeoutMs = 3000;

} // namespace

MolSimCamera::~MolSimCamera()
{
    Close();
}

bool MolSimCamera::Open(const std::string& node, const MolCameraFormat& want, MolCameraFormat& got,
                        MolCameraError& error)
{
    // Closing first drops any earlier socket and mapping. mGone is cleared separately because
    // Close leaves it as it is.
    Close();
    mGone = false;
    // Every failure path closes, so a failed Open always leaves the camera closed.
    auto fail = [&](const std::string& what, int code) {
        error.text = what + " " + node + ": " + std::strerror(code);
        error.code = code;
        Close();
        return false;
    };
    // Only YUY2 is accepted; it goes on the wire as the YUYV fourcc.
    if (want.pixelFormat != SDL_PIXELFORMAT_YUY2) {
        return fail("choose a pixel format for", EINVAL);
    }
    const int fd = MolSimSocket::Connect(node, SOCK_SEQPACKET);
    if (fd < 0) {
        // Connect reports failure as a negative errno, hence the negation.
        return fail("open", -fd);
    }
    mFd = fd;
    MolSimWire::CameraMsg start;
    start.type = MolSimWire::CameraStart;
    start.width = static_cast<uint32_t>(want.width);
    start.height = static_cast<uint32_t>(want.height);
    // The simulator is sent whole frames per second. For example, 30000/1001 becomes 29, 30/1
    // stays 30, and a non-positive part becomes 0.
    start.fpsNum = want.fpsDen > 0 && want.fpsNum > 0 ? static_cast<uint32_t>(want.fpsNum / want.fpsDen) : 0;
    start.fpsDen = 1;
    start.pixelFormat = MolSimWire::kFourccYuyv;
    if (const int sent = MolSimSocket::SendPacket(mFd, &start, sizeof(start)); sent < 0) {
        return fail("start streaming from", -sent);
    }
    MolSimWire::CameraMsg answer;
    int memfd = -1;
    const long n = MolSimSocket::ReceivePacketWait(mFd, &answer, sizeof(answer), &memfd, kOpenTimeoutMs);
    if (n <= 0) {
        // A zero result is reported as ENODEV, and a negative one as its errno.
        return fail("start streaming from", n == 0 ? ENODEV : static_cast<int>(-n));
    }
    if (n != static_cast<long>(sizeof(answer)) || answer.type != MolSimWire::CameraFormat) {
        if (memfd >= 0)
            ::close(memfd);
        // An error answer with a negative result passes on that errno; any other unexpected answer
        // becomes EPROTO.
        const int code = answer.type == MolSimWire::CameraError && answer.result < 0 ? -answer.result : EPROTO;
        return fail("start streaming from", code);
    }
    std::string mapError;
    if (!MapBuffers(&answer, memfd, mapError)) {
        // mapError's text is not passed on; the caller sees EINVAL.
        return fail("map the buffers of", EINVAL);
    }
    // got carries what the simulator chose, which can differ from want.
    got = mFormat;
    return true;
}

bool MolSimCamera::MapBuffers(const void* formatMsg, int memfd, std::string& error)
{
    MolSimWire::CameraMsg format;
    std::memcpy(&format, formatMsg, sizeof(format));
    // Unmapping first also forgets any held buffer. After this, a rejected format leaves no
    // mapping at all.
    UnmapBuffers();
    if (memfd < 0) {
        error = "no buffer memory passed";
        return false;
    }
    // Everything the simulator says is checked before it is used to index
    // the shared memory.
    const uint64_t need = static_cast<uint64_t>(format.pitch) * format.height;
    // The products are taken in 64 bits so they cannot wrap. For example, pitch 1280 times height
    // 480 gives a need of 614400, which must fit in one buffer.
    const uint64_t total = static_cast<uint64_t>(format.bufferSize) * format.bufferCount;
    // Every value is bounded before it sizes the mapping. The pitch must cover two bytes per YUYV
    // pixel, one buffer must hold a whole frame, and the total must stay within 4 GiB.
    if (format.pixelFormat != MolSimWire::kFourccYuyv || format.width == 0 || format.height == 0 ||
        format.width > 16384 || format.height > 16384 || format.pitch < format.width * 2 || need > format.bufferSize ||
        format.bufferCount == 0 || format.bufferCount > 64 || total > (1ull << 32)) {
        ::close(memfd);
        error = "bad format";
        return false;
    }
    // The memfd is closed right after mmap; the mapping keeps the memory alive on its own.
    void* map = ::mmap(nullptr, static_cast<size_t>(total), PROT_READ, MAP_SHARED, memfd, 0);
    ::close(memfd);
    if (map == MAP_FAILED) {
        error = std::strerror(errno);
        return false;
    }
    mMap = static_cast<uint8_t*>(map);
    mMapSize = static_cast<size_t>(total);
    // The generation lets Acquire ignore frame messages that refer to another mapping.
    mGeneration = format.generation;
    mBufferSize = format.bufferSize;
    mBufferCount = format.bufferCount;
    mPitch = format.pitch;
    mFormat.pixelFormat = SDL_PIXELFORMAT_YUY2;
    mFormat.width = static_cast<int>(format.width);
    mFormat.height = static_cast<int>(format.height);
    mFormat.fpsNum = static_cast<int>(format.fpsNum);
    // A zero denominator is replaced by 1.
    mFormat.fpsDen = format.fpsDen ? static_cast<int>(format.fpsDen) : 1;
    return true;
}

void MolSimCamera::UnmapBuffers()
{
    if (mMap != nullptr) {
        ::munmap(mMap, mMapSize);
    }
    mMap = nullptr;
    mMapSize = 0;
    mBufferCount = 0;
    // A held buffer cannot outlive its mapping, so it is dropped without a release message.
    mHeld = -1;
}

void MolSimCamera::Close()
{
    UnmapBuffers();
    if (mFd >= 0) {
        ::close(mFd);
    }
    mFd = -1;
    // Clearing the format makes GetFormat report zero while closed.
    mFormat = MolCameraFormat{};
}

bool MolSimCamera::IsOpen() const
{
    return mFd >= 0;
}

void MolSimCamera::Send(uint32_t type, uint32_t generation, uint32_t index)
{
    MolSimWire::CameraMsg message;
    message.type = type;
    message.generation = generation;
    message.index = index;
    const int result = MolSimSocket::SendPacket(mFd, &message, sizeof(message));
    // Only these three errors mark the camera gone. Any other send failure is ignored.
    if (result == -EPIPE || result == -ECONNRESET || result == -ENOTCONN) {
        mGone = true;
    }
}

MolCameraI::Pull MolSimCamera::Acquire(MolVideoFrame& frame)
{
    // A closed camera yields NoFrame, unless it was lost first.
    if (mFd < 0 || mGone) {
        return mGone ? Pull::Gone : Pull::NoFrame;
    }
    if (mHeld >= 0) {
        // Acquiring returns the previous frame's buffer, so the old frame's pointer is no longer
        // valid.
        Release();
    }
    for (;;) {
        MolSimWire::CameraMsg message;
        int memfd = -1;
        // The receive does not wait: -EAGAIN means nothing is queued.
        const long n = MolSimSocket::ReceivePacket(mFd, &message, sizeof(message), &memfd, true);
        if (n == -EAGAIN) {
            return Pull::NoFrame;
        }
        if (n <= 0) {
            mGone = true; // end of stream or a reset connection: the device is gone
            return Pull::Gone;
        }
        // A packet of the wrong size is dropped, and any fd it carried is closed so that it does
        // not leak.
        if (n != static_cast<long>(sizeof(message))) {
            if (memfd >= 0)
                ::close(memfd);
            continue;
        }
        // A format change mid-stream remaps the buffers and keeps reading. If the new format
        // cannot be mapped, the camera is gone.
        if (message.type == MolSimWire::CameraFormat) {
            std::string error;
            if (!MapBuffers(&message, memfd, error)) {
                mGone = true;
                return Pull::Gone;
            }
            continue;
        }
        if (memfd >= 0) {
            ::close(memfd);
        }
        // A frame from another generation is skipped without a release message.
        if (message.type != MolSimWire::CameraFrame || message.generation != mGeneration) {
            continue;
        }
        // The index and the byte count are checked before pointing into the mapping. For example,
        // 480 rows at pitch 1280 need at least 614400 bytes. A frame that fails the check is sent
        // straight back.
        if (message.index >= mBufferCount || message.bytesUsed < mPitch * static_cast<uint32_t>(mFormat.height) ||
            message.bytesUsed > mBufferSize) {
            Send(MolSimWire::CameraRelease, message.generation, message.index);
            continue;
        }
        mHeld = static_cast<int>(message.index);
        // Buffer i starts at i times bufferSize; index 2 with 614400-byte buffers starts at
        // 1228800.
        frame.pixels = mMap + static_cast<size_t>(message.index) * mBufferSize;
        frame.pitch = static_cast<int>(mPitch);
        frame.width = mFormat.width;
        frame.height = mFormat.height;
        frame.pixelFormat = mFormat.pixelFormat;
        frame.timestampNs = message.timestampNs;
        return Pull::Frame;
    }
}

void MolSimCamera::Release()
{
    if (mFd < 0 || mHeld < 0) {
        return;
    }
    const uint32_t index = static_cast<uint32_t>(mHeld);
    // The held index is cleared before sending, so a failed send never leaves the buffer held.
    mHeld = -1;
    Send(MolSimWire::CameraRelease, mGeneration, index);
}

bool MolSimCamera::IsGone()
{
    if (mGone || mFd < 0) {
        return mGone;
    }
    // A hang-up with nothing left to read: the simulator closed the camera.
    pollfd p{mFd, POLLIN, 0};
    // A hang-up that still has data to read is not yet gone. Acquire drains the remaining packets
    // and then sees the end.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
        mGone = true;
    }
    return mGone;
}

MolCameraFormat MolSimCamera::GetFormat() const
{
    return mFormat;
}
