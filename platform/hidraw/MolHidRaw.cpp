/*
 * Implements the raw HID interface twice. MolHidRawDevice issues hidraw ioctls on a kernel
 * descriptor through the replaceable MolHidRawSys table. MolSimHidRaw sends one fixed-size HidMsg
 * per request over a seqpacket socket and waits for one answer of the same size. Both hold one
 * descriptor that is -1 when closed; Open closes any previous one first, and requests made before
 * a successful Open return -EBADF. Create picks the back end from the device root, and ListNodes
 * and NodePath look under the device root's /dev.
 */
#include "hidraw/MolHidRaw.h"

#include "deviceroot/MolDeviceRoot.h"
#include "deviceroot/MolDeviceUtils.h"
#include "deviceroot/MolSimSocket.h"
#include "deviceroot/MolSimWire.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Upper bound on the wait for the simulator's answer to one request; a later answer surfaces as
// whatever error ReceivePacketWait returns.
constexpr int kSimAnswerTimeoutMs = 1000;

// ::open and ::ioctl are variadic, so these wrappers give them the fixed signatures MolHidRawSys
// stores; ::close already matches and is used directly.
int KernelOpen(const char* path, int flags)
{
    return ::open(path, flags);
}
int KernelIoctl(int fd, unsigned long request, void* argument)
{
    return ::ioctl(fd, request, argument);
}

} // namespace

const MolHidRawSys& MolHidRawSys::Kernel()
{
    // Built once on first call; devices keep a reference to it in mSys, which a function-local
    // static outlives.
    static const MolHidRawSys sys{&KernelOpen, &::close, &KernelIoctl};
    return sys;
}

// ---------------------------------------------------------------- hidraw

MolHidRawDevice::MolHidRawDevice(const MolHidRawSys& sys) : mSys(sys) {}

MolHidRawDevice::~MolHidRawDevice()
{
    Close();
}

int MolHidRawDevice::Open(const std::string& node)
{
    Close();
    const int fd = mSys.open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is read straight after the failed call, so a test's open replacement must set
        // errno for the result to mean anything.
        return -errno;
    }
    mFd = fd;
    return 0;
}

void MolHidRawDevice::Close()
{
    if (mFd >= 0) {
        mSys.close(mFd);
    }
    mFd = -1;
}

bool MolHidRawDevice::IsOpen() const
{
    return mFd >= 0;
}

int MolHidRawDevice::Xioctl(unsigned long request, void* argument)
{
    if (mFd < 0) {
        return -EBADF;
    }
    int result;
    do {
        result = mSys.ioctl(mFd, request, argument);
    } while (result < 0 && errno == EINTR);
    // A negative kernel result becomes -errno; a non-negative one, such as the byte count of a
    // feature ioctl, is passed through unchanged.
    return result < 0 ? -errno : result;
}

int MolHidRawDevice::GetBusType(uint32_t& busType)
{
    hidraw_devinfo info{};
    const int result = Xioctl(HIDIOCGRAWINFO, &info);
    if (result < 0) {
        return result;
    }
    busType = info.bustype;
    return 0;
}

int MolHidRawDevice::SetFeature(const uint8_t* data, size_t length)
{
    // The ioctl's size is part of the request code; the report is copied so
    // the kernel never writes into the caller's constant buffer.
    std::vector<uint8_t> report(data, data + length);
    // HIDIOCSFEATURE(length) carries the size in the request code, so a 9-byte report sends a
    // request that encodes 9 and the kernel reads 9 bytes from the copy.
    return Xioctl(HIDIOCSFEATURE(length), report.data());
}

int MolHidRawDevice::GetFeature(uint8_t* data, size_t length)
{
    // data[0] must hold the report id on entry; the kernel fills at most length bytes and the
    // ioctl returns the count.
    return Xioctl(HIDIOCGFEATURE(length), data);
}

// ---------------------------------------------------------------- simulated

MolSimHidRaw::~MolSimHidRaw()
{
    Close();
}

int MolSimHidRaw::Open(const std::string& node)
{
    Close();
    const int fd = MolSimSocket::Connect(node, SOCK_SEQPACKET);
    if (fd < 0) {
        // Connect's negative result is passed back as the error.
        return fd;
    }
    mFd = fd;
    return 0;
}

void MolSimHidRaw::Close()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
    mFd = -1;
}

bool MolSimHidRaw::IsOpen() const
{
    return mFd >= 0;
}

int MolSimHidRaw::Exchange(void* request, void* answer)
{
    if (mFd < 0) {
        return -EBADF;
    }
    // The whole HidMsg goes out whatever the payload length; the answer must be exactly one HidMsg
    // too.
    const int sent = MolSimSocket::SendPacket(mFd, request, sizeof(MolSimWire::HidMsg));
    if (sent < 0) {
        return sent;
    }
    const long n = MolSimSocket::ReceivePacketWait(mFd, answer, sizeof(MolSimWire::HidMsg), nullptr,
                                                   kSimAnswerTimeoutMs);
    // A zero-length receive means the simulator closed its end, reported as a vanished device.
    if (n == 0) {
        return -ENODEV;
    }
    if (n < 0) {
        return static_cast<int>(n);
    }
    // Any other size of answer is a protocol error.
    return n == static_cast<long>(sizeof(MolSimWire::HidMsg)) ? 0 : -EPROTO;
}

int MolSimHidRaw::GetBusType(uint32_t& busType)
{
    MolSimWire::HidMsg request;
    request.type = MolSimWire::HidInfo;
    MolSimWire::HidMsg answer;
    const int result = Exchange(&request, &answer);
    if (result < 0) {
        return result;
    }
    // Two error layers: Exchange reports transport failures, answer.result carries the simulated
    // device's own result.
    if (answer.result < 0) {
        return answer.result;
    }
    busType = answer.busType;
    return 0;
}

int MolSimHidRaw::SetFeature(const uint8_t* data, size_t length)
{
    // The payload must fit in HidMsg::data; an empty report is passed on here, unlike in
    // GetFeature.
    if (length > MolSimWire::kHidMaxReport) {
        return -EINVAL;
    }
    MolSimWire::HidMsg request;
    request.type = MolSimWire::HidSetFeature;
    request.length = static_cast<uint32_t>(length);
    std::memcpy(request.data, data, length);
    MolSimWire::HidMsg answer;
    const int result = Exchange(&request, &answer);
    return result < 0 ? result : answer.result;
}

int MolSimHidRaw::GetFeature(uint8_t* data, size_t length)
{
    if (length == 0 || length > MolSimWire::kHidMaxReport) {
        return -EINVAL;
    }
    MolSimWire::HidMsg request;
    request.type = MolSimWire::HidGetFeature;
    request.length = static_cast<uint32_t>(length);
    // Only the report id travels; the simulator fills the rest of the report.
    request.data[0] = data[0];
    MolSimWire::HidMsg answer;
    const int result = Exchange(&request, &answer);
    if (result < 0) {
        return result;
    }
    if (answer.result < 0) {
        return answer.result;
    }
    // The copy is bounded by the answer's count, the caller's buffer and the message's data: an
    // answer of 64 with length 9 copies and returns 9.
    const size_t n = std::min<size_t>({static_cast<size_t>(answer.result), length, MolSimWire::kHidMaxReport});
    std::memcpy(data, answer.data, n);
    return static_cast<int>(n);
}

// ---------------------------------------------------------------- listing

namespace MolHidRaw {

std::vector<std::string> ListNodes()
{
    std::vector<std::string> names;
    MolDeviceUtils::ForEachFile(MolDeviceRoot::Map("/dev"), [&](const std::string& name) {
        // rfind at position 0 is a prefix test: "hidraw0" matches, "myhidraw" does not.
        if (name.rfind("hidraw", 0) == 0) {
            names.push_back(name);
        }
    });
    return names;
}

std::string NodePath(const std::string& name)
{
    // The name is joined under /dev before mapping, so with a device root the path lies under the
    // root's dev directory.
    return MolDeviceRoot::Map("/dev/" + name);
}

std::unique_ptr<MolHidRawI> Create()
{
    // The back end is chosen once, when the object is made.
    if (MolDeviceRoot::IsSimulated()) {
        return std::make_unique<MolSimHidRaw>();
    }
    return std::make_unique<MolHidRawDevice>();
}

} // namespace MolHidRaw
