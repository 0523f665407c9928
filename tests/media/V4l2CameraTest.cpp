// The real V4L2 back end against a stand-in driver: the same ioctl
// sequence a UVC camera sees (capabilities, format, frame interval, mapped
// buffers, queue and dequeue), with the driver's choices, damaged and short
// frames and an unplugged device played back to it.

#include "v4l2/MolV4l2Camera.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// One fake capture device; its buffers live in a memfd so that mmap works.
struct FakeDriver {
    // Knobs a test sets before opening the camera: the capability bits QUERYCAP reports, an errno
    // that makes open fail, the size S_FMT imposes, the rate S_PARM answers, the cap on REQBUFS
    // and whether the device has been unplugged.
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    int openError = 0;
    uint32_t width = 1280, height = 720, padding = 64; // what S_FMT chooses
    uint32_t fpsNum = 30;                              // what S_PARM answers
    uint32_t maxBuffers = 3;
    bool gone = false;

    // State the fake builds up as the back end drives it; tests read it back to check which calls
    // were made and in what order.
    int fd = -1;
    uint32_t requested = 0;
    size_t bufferSize = 0;
    bool streaming = false;
    uint32_t askedFourcc = 0, askedWidth = 0, askedHeight = 0;
    std::deque<uint32_t> queued;
    struct Filled {
        uint32_t index, bytesused, flags;
        timeval stamp;
    };
    std::deque<Filled> filled;
    // Every ioctl request in arrival order, with 0 pushed by close, so a test can check that close
    // came after every ioctl.
    std::vector<unsigned long> calls;

    // YUYV takes two bytes per pixel, so the default row is 1280 * 2 + 64 = 2624 bytes, and the
    // padding makes the pitch wider than the visible row.
    uint32_t Pitch() const { return width * 2 + padding; }

    // Fills the oldest queued buffer (as the camera does with a picture).
    bool Produce(uint8_t value, uint32_t flags = 0, int shortBy = 0, long usec = 250)
    {
        // With no buffer queued there is nowhere to put a picture, so nothing is filled and the
        // caller gets false.
        if (queued.empty())
            return false;
        const uint32_t index = queued.front();
        queued.pop_front();
        std::vector<uint8_t> bytes(bufferSize, value);
        ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(index * bufferSize));
        // bytesused is the full image minus shortBy, so a shortBy of 1 yields a frame one byte
        // short. The timestamp is 12 s plus usec microseconds.
        filled.push_back({index, Pitch() * height - static_cast<uint32_t>(shortBy), flags, {12, usec}});
        return true;
    }
};

FakeDriver* g_driver = nullptr;

int FakeOpen(const char*, int)
{
    if (g_driver->openError) {
        errno = g_driver->openError;
        return -1;
    }
    // Each open makes a fresh memfd, which the fake's later ftruncate and the real mmap work on.
    g_driver->fd = memfd_create("fake-v4l2", MFD_CLOEXEC);
    return g_driver->fd;
}

int FakeClose(int fd)
{
    g_driver->calls.push_back(0);
    return ::close(fd);
}

int Fail(int error)
{
    errno = error;
    return -1;
}

int FakeIoctl(int, unsigned long request, void* argument)
{
    FakeDriver& d = *g_driver;
    d.calls.push_back(request);
    // Once unplugged, every ioctl still lands in calls but fails with ENODEV, as a vanished device
    // does.
    if (d.gone)
        return Fail(ENODEV);
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(argument);
        std::memset(caps, 0, sizeof(*caps));
        std::strcpy(reinterpret_cast<char*>(caps->card), "Lumo (1A2B3C4D19)");
        caps->capabilities = d.caps | V4L2_CAP_DEVICE_CAPS;
        caps->device_caps = d.caps;
        return 0;
    }
    case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(argument);
        d.askedFourcc = format->fmt.pix.pixelformat;
        d.askedWidth = format->fmt.pix.width;
        d.askedHeight = format->fmt.pix.height;
        // The requested size and format are recorded above and then overwritten, so the caller
        // must use what comes back.
        format->fmt.pix.width = d.width;
        format->fmt.pix.height = d.height;
        format->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        format->fmt.pix.bytesperline = d.Pitch();
        format->fmt.pix.sizeimage = d.Pitch() * d.height;
        return 0;
    }
    case VIDIOC_S_PARM: {
        auto* parm = static_cast<v4l2_streamparm*>(argument);
        // The interval is always 1/fpsNum, whatever was asked. With the defaults that is 30 fps
        // against the 60 the test wants.
        parm->parm.capture.timeperframe = {1, d.fpsNum};
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* request = static_cast<v4l2_requestbuffers*>(argument);
        request->count = std::min(request->count, d.maxBuffers);
        d.requested = request->count;
        // Each buffer is rounded up to a 4096-byte page: 2624 * 720 = 1,889,280 becomes 1,892,352.
        d.bufferSize = (d.Pitch() * d.height + 4095) & ~4095u;
        // The memfd is sized to hold every buffer. Taking at least one buffer's worth keeps the
        // file non-empty when a count of 0 releases them.
        if (::ftruncate(d.fd, static_cast<off_t>(d.bufferSize * std::max(d.requested, 1u))) != 0)
            return -1;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        // An index at or past the granted count fails with EINVAL.
        if (buffer->index >= d.requested)
            return Fail(EINVAL);
        buffer->length = static_cast<uint32_t>(d.bufferSize);
        buffer->m.offset = static_cast<uint32_t>(buffer->index * d.bufferSize);
        return 0;
    }
    case VIDIOC_QBUF: d.queued.push_back(static_cast<v4l2_buffer*>(argument)->index); return 0;
    case VIDIOC_DQBUF: {
        if (d.filled.empty())
            return Fail(EAGAIN);
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        const auto f = d.filled.front();
        d.filled.pop_front();
        buffer->index = f.index;
        buffer->bytesused = f.bytesused;
        buffer->flags = f.flags | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        buffer->timestamp = f.stamp;
        return 0;
    }
    case VIDIOC_STREAMON: d.streaming = true; return 0;
    case VIDIOC_STREAMOFF: d.streaming = false; return 0;
    // Any request not handled above fails with ENOTTY, as an unsupported ioctl does.
    default: return Fail(ENOTTY);
    }
}

// The timeout is ignored. When unplugged, every descriptor reports POLLHUP | POLLERR; otherwise
// nothing is ready.
int FakePoll(pollfd* fds, nfds_t count, int)
{
    for (nfds_t i = 0; i < count; ++i)
        fds[i].revents = g_driver->gone ? POLLHUP | POLLERR : 0;
    return g_driver->gone ? 1 : 0;
}

// open, close, ioctl and poll are faked, while mmap and munmap are the real calls, mapping the
// memfd.
const MolV4l2Sys kFakeSys{&FakeOpen, &FakeClose, &FakeIoctl, &::mmap, &::munmap, &FakePoll};

class V4l2Camera : public ::testing::Test {
protected:
    // The free functions reach the fixture's driver through g_driver, so it is pointed at it for
    // each test and cleared afterwards.
    void SetUp() override { g_driver = &driver; }
    void TearDown() override { g_driver = nullptr; }

    // Asks for more than the fake gives (1920x1080 at 60 fps), so the tests can tell the driver's
    // choice from the request.
    MolCameraFormat Want() const
    {
        MolCameraFormat want;
        want.pixelFormat = SDL_PIXELFORMAT_YUY2;
        want.width = 1920;
        want.height = 1080;
        want.fpsNum = 60;
        want.fpsDen = 1;
        return want;
    }

    FakeDriver driver;
};

TEST_F(V4l2Camera, OnlyStreamingCaptureNodesAreCameras)
{
    int error = 0;
    EXPECT_TRUE(MolV4l2Camera::IsCaptureNode("/dev/video0", error, kFakeSys));
    // The metadata node has STREAMING but lacks VIDEO_CAPTURE, so it must be rejected.
    driver.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING; // a UVC camera's metadata node
    EXPECT_FALSE(MolV4l2Camera::IsCaptureNode("/dev/video1", error, kFakeSys));
    driver.openError = EACCES;
    EXPECT_FALSE(MolV4l2Camera::IsCaptureNode("/dev/video2", error, kFakeSys));
    EXPECT_EQ(error, EACCES);
}

TEST_F(V4l2Camera, OpenTakesWhatTheDriverChose)
{
    MolV4l2Camera camera(kFakeSys);
    MolCameraFormat got;
    MolCameraError error;
    ASSERT_TRUE(camera.Open("/dev/video0", Want(), got, error)) << error.text;
    EXPECT_EQ(driver.askedFourcc, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(driver.askedWidth, 1920u);
    EXPECT_EQ(driver.askedHeight, 1080u);
    EXPECT_EQ(got.pixelFormat, static_cast<uint32_t>(SDL_PIXELFORMAT_YUY2));
    EXPECT_EQ(got.width, 1280);
    EXPECT_EQ(got.height, 720);
    EXPECT_EQ(got.fpsNum / got.fpsDen, 30);
    EXPECT_TRUE(driver.streaming);
    // REQBUFS caps the count at maxBuffers (3), and Open queues all of them.
    EXPECT_EQ(driver.queued.size(), 3u); // all buffers handed to the driver

    MolVideoFrame frame;
    EXPECT_EQ(camera.Acquire(frame), MolCameraI::Pull::NoFrame);
    ASSERT_TRUE(driver.Produce(0x5A));
    ASSERT_EQ(camera.Acquire(frame), MolCameraI::Pull::Frame);
    EXPECT_EQ(frame.width, 1280);
    EXPECT_EQ(frame.height, 720);
    // The frame carries the driver's padded pitch (2624), not width * 2.
    EXPECT_EQ(frame.pitch, static_cast<int>(driver.Pitch()));
    // 12 s and 250 µs give 12 * 10^9 + 250,000 ns.
    EXPECT_EQ(frame.timestampNs, 12ull * 1000000000ull + 250000ull);
    EXPECT_EQ(frame.pixels[0], 0x5A);
    // The last byte of the last visible row: row 719 at offset 2559, the end of 1280 * 2 bytes.
    EXPECT_EQ(frame.pixels[static_cast<size_t>(frame.pitch) * 719 + 2559], 0x5A);
    // While the frame is held its buffer stays out of the queue, and Release hands it back.
    EXPECT_EQ(driver.queued.size(), 2u);
    camera.Release();
    EXPECT_EQ(driver.queued.size(), 3u);

    camera.Close();
    EXPECT_FALSE(driver.streaming);
    EXPECT_EQ(driver.requested, 0u);
    EXPECT_EQ(driver.calls.back(), 0ul); // closed last
}

TEST_F(V4l2Camera, DamagedAndShortFramesAreRequeuedUnseen)
{
    MolV4l2Camera camera(kFakeSys);
    MolCameraFormat got;
    MolCameraError error;
    ASSERT_TRUE(camera.Open("/dev/video0", Want(), got, error));
    // All three buffers are filled: one flagged as an error, one a byte short, one good.
    ASSERT_TRUE(driver.Produce(1, V4L2_BUF_FLAG_ERROR));
    ASSERT_TRUE(driver.Produce(2, 0, 1));
    ASSERT_TRUE(driver.Produce(3));
    MolVideoFrame frame;
    ASSERT_EQ(camera.Acquire(frame), MolCameraI::Pull::Frame);
    EXPECT_EQ(frame.pixels[0], 3);
    EXPECT_EQ(camera.DamagedFrames(), 2u);
    // Three queued minus three filled leaves 0. The two bad buffers go back to the driver, and the
    // good one is held by the frame.
    EXPECT_EQ(driver.queued.size(), 2u); // the two bad ones are back with the driver
}

TEST_F(V4l2Camera, UnpluggedDeviceIsGone)
{
    MolV4l2Camera camera(kFakeSys);
    MolCameraFormat got;
    MolCameraError error;
    ASSERT_TRUE(camera.Open("/dev/video0", Want(), got, error));
    EXPECT_FALSE(camera.IsGone());
    driver.gone = true;
    // This path notices the unplug through poll alone, with no dequeue.
    EXPECT_TRUE(camera.IsGone()); // hang-up seen by poll
    MolV4l2Camera other(kFakeSys);
    driver.gone = false;
    // A second camera opened while the device is present checks that a dequeue failing with ENODEV
    // also reports Gone.
    ASSERT_TRUE(other.Open("/dev/video0", Want(), got, error));
    driver.gone = true;
    MolVideoFrame frame;
    EXPECT_EQ(other.Acquire(frame), MolCameraI::Pull::Gone); // ENODEV from the dequeue
    EXPECT_TRUE(other.IsGone());
}

TEST_F(V4l2Camera, RefusedOpenNamesNodeAndError)
{
    driver.openError = EACCES;
    MolV4l2Camera camera(kFakeSys);
    MolCameraFormat got;
    MolCameraError error;
    EXPECT_FALSE(camera.Open("/dev/video7", Want(), got, error));
    EXPECT_EQ(error.code, EACCES);
    // The error text is "open", the node path, then strerror of the errno.
    EXPECT_EQ(error.text, std::string("open /dev/video7: ") + std::strerror(EACCES));
    EXPECT_FALSE(camera.IsOpen());
}

} // namespace
