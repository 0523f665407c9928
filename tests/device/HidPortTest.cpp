// The HID control channel against the simulated Lumo's HID endpoint, and the
// real hidraw back end against stand-in ioctls.

#include "DeviceTestSupport.h"

#include "MocLumoHidPort.h"
#include "hidraw/MolHidRaw.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <unistd.h>

using namespace devicetest;

namespace {

// Tests that the HID control channel reaches the right simulated device and formats its requests,
// and that the hidraw back end issues the correct ioctls. EdidCodeFor is checked as a table lookup
// over exact sizes. The HidPort fixture starts simulated devices and calls the MocLumoHidPort
// setters with an identifier text. It then checks the values each simulated HID endpoint stored,
// the raw reports it recorded, its request count and the log lines. The hidraw test gives
// MolHidRawDevice a table of open, close and ioctl functions that write into a FakeHidraw through
// g_hid, so g_hid must be set before the device is used and cleared afterwards.
struct EdidCase {
    int width, height;
    uint8_t code;
};

class EdidCodes : public ::testing::TestWithParam<EdidCase> {};

TEST_P(EdidCodes, Table)
{
    EXPECT_EQ(MocLumoHidPort::EdidCodeFor(GetParam().width, GetParam().height), GetParam().code);
}

// Besides each listed size, 0x0, 3840x2160 and 1080x1920 all give 0; the last is 1920x1080
// swapped, so width and height are matched in order.
INSTANTIATE_TEST_SUITE_P(Sizes, EdidCodes,
                         ::testing::Values(EdidCase{4096, 2160, 1}, EdidCase{1920, 1080, 10}, EdidCase{1280, 720, 11},
                                           EdidCase{1280, 960, 12}, EdidCase{1024, 768, 13}, EdidCase{800, 600, 14},
                                           EdidCase{640, 480, 15}, EdidCase{1280, 1024, 16}, EdidCase{0, 0, 0},
                                           EdidCase{3840, 2160, 0}, EdidCase{1080, 1920, 0}));

class HidPort : public DeviceFixture {};

TEST_F(HidPort, OperationsReachTheDeviceWithTheIdentifier)
{
    lumosim::Simulator* a = StartSim(SimOptions(0x1001ull, 0, '1', '9'));
    lumosim::Simulator* b = StartSim(SimOptions(0x2002ull, 1, '1', '9'));
    // The identifier text is built from the serial and the two version digits; the setters address
    // a device only through this text, so only b should change.
    const std::string idB = IdTextOf(0x2002ull, '1', '9');
    EXPECT_TRUE(MocLumoHidPort::SetVideoEdid(idB, 1280, 1024));
    EXPECT_TRUE(MocLumoHidPort::SetVideoSharpnesFilter(idB, false));
    EXPECT_TRUE(MocLumoHidPort::SetVideoControl(idB, 1, 2, 3, 4));
    // 1280x1024 maps to 16 in the table tested above.
    EXPECT_EQ(b->Av().GetHid()->Edid(), 16);
    EXPECT_EQ(b->Av().GetHid()->Sharpness(), 0);
    EXPECT_EQ(b->Av().GetHid()->Picture(), std::vector<uint8_t>({1, 2, 3, 4}));
    // The other device was only asked for its identifier.
    EXPECT_EQ(a->Av().GetHid()->Edid(), -1);
    // Every report that a recorded carries the same bytes 1 and 2, and these match the request the
    // hidraw test below sends.
    for (const auto& record : a->Av().GetHid()->Records()) {
        EXPECT_EQ(record.report[1], 0x0B);
        EXPECT_EQ(record.report[2], 2);
    }
    EXPECT_TRUE(LogHas("EDID set to: 16"));
    EXPECT_TRUE(LogHas("Sharpness filter set to: 0"));
    EXPECT_TRUE(LogHas("Video control set to: 1, 2, 3, 4"));
    // The wire form of the EDID request.
    const auto records = b->Av().GetHid()->Records();
    // The leading zero, then the EDID request with the code 16 from 1280x1024 in byte 3.
    const std::array<uint8_t, 9> edid{0, 0x0A, 4, 16, 0, 0, 0, 0, 0};
    EXPECT_NE(std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.report == edid; }),
              records.end());
}

TEST_F(HidPort, DevicesOffTheUsbBusAreNeverAsked)
{
    lumosim::Options options = SimOptions(0x3003ull, 0, '1', '9');
    // A non-USB bus makes the port give up after its bus query.
    options.av.hidOptions.busType = BUS_BLUETOOTH;
    lumosim::Simulator* sim = StartSim(options);
    EXPECT_FALSE(MocLumoHidPort::SetVideoEdid(IdTextOf(0x3003ull, '1', '9'), 1920, 1080));
    // A count of 1 with no records shows the bus query is counted but not stored as a report.
    EXPECT_EQ(sim->Av().GetHid()->RequestCount(), 1u); // the bus query only
    EXPECT_TRUE(sim->Av().GetHid()->Records().empty());
    EXPECT_TRUE(LogHas("No Lumo HID device found or No permission for " + IdTextOf(0x3003ull, '1', '9')));
    EXPECT_FALSE(LogHas("EDID set to"));
}

TEST_F(HidPort, NonZeroResultCodeFails)
{
    lumosim::Simulator* sim = StartSim(SimOptions(0x4004ull, 0, '1', '9'));
    // Every reply now carries code 3, so the EDID request fails and the log shows the 3.
    sim->Av().GetHid()->ForceResultCode(3);
    EXPECT_FALSE(MocLumoHidPort::SetVideoEdid(IdTextOf(0x4004ull, '1', '9'), 1920, 1080));
    EXPECT_TRUE(LogHas("Unexpected result, cmd 11/11, code 0/3"));
}

TEST_F(HidPort, ShortOrEmptyIdentifierFailsSilently)
{
    StartSim(SimOptions(0x5005ull, 0, '1', '9'));
    // Taken so the next three calls can be shown to log nothing.
    const size_t before = Log().size();
    EXPECT_FALSE(MocLumoHidPort::SetVideoControl("", 1, 2, 3, 4)); // nothing connected: empty identifier
    EXPECT_FALSE(MocLumoHidPort::SetVideoEdid("1234567", 1920, 1080));
    EXPECT_FALSE(MocLumoHidPort::CanOpen());
    EXPECT_EQ(Log().size(), before);
    // A ten-character text whose leading characters are not digits also fails; only the result is
    // checked here.
    EXPECT_FALSE(MocLumoHidPort::SetVideoEdid("ZZZZZZZZ19", 1920, 1080));
}

// ---------------------------------------------------------------- hidraw

struct FakeHidraw {
    uint32_t bus = BUS_USB;
    int openFlags = 0;
    std::vector<unsigned long> requests;
    std::vector<uint8_t> lastSet;
    int closes = 0;
    int fail = 0;
};
// The fake functions are plain function pointers with no context argument, so they reach their
// state through this global.
FakeHidraw* g_hid = nullptr;

int HidOpen(const char*, int flags)
{
    g_hid->openFlags = flags;
    // A fixed nonnegative descriptor; the fake ignores it in every later call.
    return 42;
}
int HidClose(int)
{
    ++g_hid->closes;
    return 0;
}
int HidIoctl(int, unsigned long request, void* argument)
{
    g_hid->requests.push_back(request);
    // A nonzero fail makes every ioctl fail with that errno, after the request is still recorded.
    if (g_hid->fail) {
        errno = g_hid->fail;
        return -1;
    }
    if (request == HIDIOCGRAWINFO) {
        static_cast<hidraw_devinfo*>(argument)->bustype = g_hid->bus;
        return 0;
    }
    // The feature ioctls encode the length in the request number, so only 9-byte reports match;
    // any other length falls through to ENOTTY.
    if (request == HIDIOCSFEATURE(9)) {
        const auto* bytes = static_cast<const uint8_t*>(argument);
        g_hid->lastSet.assign(bytes, bytes + 9);
        return 9;
    }
    if (request == HIDIOCGFEATURE(9)) {
        auto* bytes = static_cast<uint8_t*>(argument);
        // A canned reply; the test checks only byte 3.
        const uint8_t answer[9] = {0, 0x0B, 0, 0x78, 0x56, 0x34, 0x12, 0, 0};
        std::memcpy(bytes, answer, 9);
        return 9;
    }
    errno = ENOTTY;
    return -1;
}
const MolHidRawSys kFakeHid{&HidOpen, &HidClose, &HidIoctl};

TEST(HidRaw, FeatureReportsUseTheSizedIoctls)
{
    FakeHidraw fake;
    g_hid = &fake;
    MolHidRawDevice device(kFakeHid);
    EXPECT_FALSE(device.IsOpen());
    ASSERT_EQ(device.Open("/dev/hidraw3"), 0);
    // The device must open read/write, nonblocking and close-on-exec.
    EXPECT_EQ(fake.openFlags, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    uint32_t bus = 0;
    EXPECT_EQ(device.GetBusType(bus), 0);
    EXPECT_EQ(bus, static_cast<uint32_t>(BUS_USB));
    const uint8_t request[9] = {0, 0x0B, 2};
    EXPECT_EQ(device.SetFeature(request, 9), 9);
    EXPECT_EQ(fake.lastSet, std::vector<uint8_t>(request, request + 9));
    uint8_t answer[9] = {};
    EXPECT_EQ(device.GetFeature(answer, 9), 9);
    EXPECT_EQ(answer[3], 0x78);
    // The exact list also shows that Open issued no ioctl.
    EXPECT_EQ(fake.requests, (std::vector<unsigned long>{HIDIOCGRAWINFO, HIDIOCSFEATURE(9), HIDIOCGFEATURE(9)}));
    fake.fail = EPIPE;
    // A failed ioctl is reported as the negated errno.
    EXPECT_EQ(device.SetFeature(request, 9), -EPIPE);
    device.Close();
    EXPECT_EQ(fake.closes, 1);
    // After Close, a call reports -EBADF.
    EXPECT_EQ(device.GetBusType(bus), -EBADF);
    g_hid = nullptr;
}

} // namespace
