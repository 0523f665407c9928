// The link engine end to end against the simulated Lumo over a real
// pseudo-terminal: link start, device information outcomes, the device's log
// lines, raw data both ways, busy ports and unplugging.

#include "LinkTestFixture.h"
#include "MocUtils.h"
#include "MocVersion.h"

#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using linktest::LinkFixture;
using linktest::WaitUntil;

namespace {

std::vector<uint8_t> AllByteValues()
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return all;
}

} // namespace

TEST_F(LinkFixture, OpenWithStartLinkSendsExactlyOneTxFrameFactorFirst)
{
    g_globals.txFrameFactor = 750;
    StartLink();
    SyncOutput();
    const auto messages = sim->Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].frame.type, lumosim::kTxFrameFactor);
    EXPECT_EQ(messages[0].frame.body, (std::vector<uint8_t>{0xEE, 0x02, 0, 0}));
    EXPECT_EQ(FactorValues().size(), 1u);
    EXPECT_EQ(sim->ClientBaudRate(), 2000000);
}

TEST_F(LinkFixture, OpenWithoutStartLinkSendsAndDeliversNothing)
{
    StartLink({}, false);
    const uint32_t preambles = MocLumoMsg::GetInput().PreamblesFound();
    sim->SendLumoLog(2, "not for the engine");
    SyncOutput();
    EXPECT_EQ(sim->Messages().size(), 1u); // only the marker
    EXPECT_EQ(sim->CountOf(lumosim::kTxFrameFactor), 0u);
    // The bytes wait in the port for the owner to read them itself.
    uint8_t byte = 0;
    ASSERT_TRUE(WaitUntil([&] { return port->ReadByte(byte); }));
    EXPECT_EQ(byte, 0x3C);
    EXPECT_EQ(MocLumoMsg::GetInput().PreamblesFound(), preambles);
}

TEST_F(LinkFixture, AllByteValuesCrossUnchangedBothWays)
{
    StartLink();
    std::mutex mutex;
    std::vector<uint8_t> received;
    MocLumoMsg::ScopedMessageHandler handler(MoMsg::Type::UartTerminal,
                                             [&](const MoMsg::Head&, const std::vector<uint8_t>& body) {
                                                 std::lock_guard lock(mutex);
                                                 received = body;
                                             });
    const auto all = AllByteValues();
    ASSERT_TRUE(MocLumoMsg::GetOutput().PushPacketWithBuffer(MoMsg::Type::VCommPort, nullptr, all.size(), all.data()));
    ASSERT_TRUE(sim->WaitForCount(510, 1, 10000));
    for (const auto& m : sim->Messages()) {
        if (m.frame.type == 510) {
            EXPECT_EQ(m.frame.body, all);
        }
    }

    sim->SendFrame(511, 0, all);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return !received.empty();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, all);
}

TEST_F(LinkFixture, SplitWritesGarbageAndDropsStillDeliverTheRest)
{
    lumosim::Options options;
    options.faults.splitWrites = true;
    options.faults.garbageBytes = 7;
    options.faults.dropEvery = 4;
    StartLink(options);
    std::mutex mutex;
    std::vector<uint8_t> seen;
    MocLumoMsg::ScopedMessageHandler handler(MoMsg::Type::UartTerminal,
                                             [&](const MoMsg::Head&, const std::vector<uint8_t>& body) {
                                                 std::lock_guard lock(mutex);
                                                 seen.push_back(body.at(0));
                                             });
    for (uint8_t i = 1; i <= 12; ++i)
        sim->SendFrame(511, 0, {i, 0x3C, 0x5A});
    ASSERT_TRUE(WaitUntil([&] { return sim->PendingFrames() == 0; }));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 9;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 5, 6, 7, 9, 10, 11}));
}

TEST_F(LinkFixture, DeviceLogLinesLandInTheLogAtTheirLevel)
{
    StartLink();
    MocLog::mLumoDeviceLog->SetLevel(MotLogger::Level::Info);
    sim->SendLumoLog(1, "lumo-sim quiet debug line");
    sim->SendLumoLog(3, "lumo-sim warns about something");
    ASSERT_TRUE(WaitUntil([] { return LogText().find("lumo-sim warns about something") != std::string::npos; }));
    const std::string text = LogText();
    const size_t at = text.find("lumo-sim warns about something");
    const size_t lineStart = text.rfind('\n', at) + 1;
    const std::string line = text.substr(lineStart, at - lineStart);
    EXPECT_NE(line.find("LumoDevice"), std::string::npos) << line;
    EXPECT_EQ(text.find("lumo-sim quiet debug line"), std::string::npos);
}

TEST_F(LinkFixture, SecondOpenerGetsBusyAndLeavesTheFirstUntouched)
{
    StartLink();
    MocSettings::Get().lumo.commBaudRate = 921600;
    auto second = MocCommPortI::CreateInstance();
    MocSettings::Get().lumo.commBaudRate = 2000000;
    const MocCaptureResponse response = second->Open(sim->PortPath(), true);
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.title, "Open Serial Port");
    EXPECT_EQ(response.message, "The serial port is busy");
    EXPECT_FALSE(second->IsOpened());
    EXPECT_EQ(sim->ClientBaudRate(), 2000000);
    EXPECT_TRUE(port->IsOpened());
    SyncOutput(); // the first one's link still works
}

TEST_F(LinkFixture, EmptyPortNameIsRefused)
{
    auto lonely = MocCommPortI::CreateInstance();
    const MocCaptureResponse response = lonely->Open("", true);
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.title, "Open Serial Port");
    EXPECT_EQ(response.message, "No port supplied.");
    EXPECT_FALSE(lonely->IsOpened());
    // ReOpen of a closed port simply opens it (here: still nothing to open).
    EXPECT_FALSE(lonely->ReOpen().success);
}

TEST_F(LinkFixture, UnpluggedDeviceEndsReadingAndTheOutputReportsTheLoss)
{
    StartLink();
    SyncOutput();
    sim->Unplug();
    // Pushes are accepted while the port is open; their writes fail.
    ASSERT_TRUE(WaitUntil([&] {
        const MoMsg::Body::PingType alive = MoMsg::Body::PingType::Alive;
        MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::Ping, nullptr, alive);
        return LogText().find("The connected Lumo was un-plugged, to disconnect...") != std::string::npos;
    }));
    // The supervision's re-open finds the port gone and leaves it closed.
    const MocCaptureResponse response = port->ReOpen();
    EXPECT_FALSE(response.success);
    EXPECT_FALSE(port->IsOpened());
    // Replugged, the same by-id name leads to the new pseudo-terminal.
    ASSERT_TRUE(sim->Replug());
    ASSERT_TRUE(port->ReOpen().success);
    ASSERT_TRUE(sim->WaitForCount(lumosim::kTxFrameFactor, 1, 10000));
}

// ---------------------------------------------------------------- LumoInfo outcomes

namespace {

struct InfoCase {
    const char* name;
    uint16_t major;
    uint16_t minor;
    size_t size;
    uint8_t revision;
    const char* boxTitle; // empty: no box
    const char* boxText;
    bool accepted;
};

void PrintTo(const InfoCase& c, std::ostream* os)
{
    *os << c.name;
}

class LumoInfoOutcome : public LinkFixture, public ::testing::WithParamInterface<InfoCase> {};

const char* const kIncompatible = "This Application/firmware are not compatible. Please upgrade the application.\n";

} // namespace

TEST_P(LumoInfoOutcome, DialogsAndOutcome)
{
    const InfoCase& c = GetParam();
    StartLink();
    // Bytes beyond a short record keep their previous values.
    MocLumoMsg::UpdateDeviceInfo([](MoMsg::Body::LumoInfo& info) {
        info.features = 0xA5A5A5A5;
        info.gpios = 9;
    });
    lumosim::Identity identity;
    identity.versionMajor = c.major;
    identity.versionMinor = c.minor;
    identity.infoSize = c.size;
    identity.gpios = 3;
    identity.firmwareMajor = 2;
    identity.firmwareMinor = 10;
    identity.flags = MoMsg::Body::LumoInfo::FlagMorvalenVid; // no vendor-id switch here
    sim->SendFrame(lumosim::kLumoInfo, 0, identity.InfoBody(), c.revision);
    if (c.accepted) {
        ASSERT_TRUE(sim->WaitForCount(lumosim::kPing, 1, 10000));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return !Boxes().empty(); }));
    }
    SyncOutput();
    const auto boxes = Boxes();
    if (c.boxTitle[0] == '\0') {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, c.boxTitle);
        EXPECT_EQ(boxes[0].text, c.boxText);
    }
    const auto info = MocLumoMsg::GetDeviceInfo();
    const auto pings = PingValues();
    if (c.accepted) {
        EXPECT_EQ(+info.uid, identity.uid);
        EXPECT_EQ(+info.versionMinor, c.minor);
        EXPECT_EQ(pings, std::vector<uint16_t>{2}); // exactly one keep-alive answers the information
        EXPECT_EQ(MocVersion::GetFirmwareVersion().text, "2.10");
        if (c.size < 132) {
            EXPECT_EQ(+info.features, 0xA5A5A5A5u);
            EXPECT_EQ(+info.gpios, 9);
        } else {
            EXPECT_EQ(+info.features, 0u);
            EXPECT_EQ(+info.gpios, c.revision < 2 ? 6 : 3);
        }
    } else {
        EXPECT_EQ(+info.uid, 0u);
        EXPECT_EQ(+info.versionMajor, 1);
        EXPECT_EQ(+info.versionMinor, 4);
        EXPECT_TRUE(pings.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, LumoInfoOutcome,
    ::testing::Values(
        InfoCase{"v1_4", 1, 4, 132, 2, "", "", true}, InfoCase{"v1_4_revision0", 1, 4, 132, 0, "", "", true},
        InfoCase{"v1_3_short", 1, 3, 120, 2, "Lumo Warning",
                 "The Lumo firmware is out-of-date, please update it.\nThe application protocol is v1.4. The Lumo "
                 "protocol is v1.3.",
                 true},
        InfoCase{"v1_5", 1, 5, 132, 2, "Lumo Error",
                 "The application is out-of-date, please update it. \nThe application protocol is v1.4. The firmware "
                 "protocol is v1.5.",
                 false},
        InfoCase{"v2_0", 2, 0, 132, 2, "Lumo Error",
                 "This Application/firmware are not compatible. Please upgrade the application.\nThe application "
                 "protocol is v1.4. The firmware protocol is v2.0.",
                 false},
        InfoCase{"three_bytes", 1, 4, 3, 2, "Lumo Error",
                 "This Application/firmware are not compatible. Please upgrade the application.\n( sizeof(msg)=3 "
                 "sizeof(clientmsg)=132",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFixture, LumoInfoTextFieldsAreBoundedWhenLogged)
{
    StartLink();
    lumosim::Identity identity;
    identity.board = std::string(32, 'B'); // fills the field: no terminator
    identity.firmwareText = std::string(21, 'F');
    identity.uid = 0xCAFE;
    std::vector<uint8_t> body = identity.InfoBody();
    sim->SendFrame(lumosim::kLumoInfo, 0, body, 2);
    ASSERT_TRUE(WaitUntil([] { return LogText().find("Lumo info: message version 1.4") != std::string::npos; }));
    const std::string text = LogText();
    EXPECT_NE(text.find("board " + std::string(32, 'B') + ","), std::string::npos);
    EXPECT_NE(text.find(std::string(21, 'F') + ","), std::string::npos);
    EXPECT_EQ(text.find(std::string(22, 'F')), std::string::npos);
}

TEST_F(LinkFixture, DeviceStateIsLoggedOnChangeWithTemperatureRateLimit)
{
    MocClock::UseManual(1000000);
    StartLink();
    std::atomic<int> markers{0};
    MocLumoMsg::ScopedMessageHandler marker(MoMsg::Type::UartTerminal,
                                            [&](const MoMsg::Head&, const std::vector<uint8_t>&) { ++markers; });
    auto send = [&](uint8_t io, uint8_t temperature) {
        const int before = markers;
        sim->SendFrame(lumosim::kLumoState, 0, {0x02, 0, 0, 0, 0, 0, 0, 0, io, temperature, 1, 0});
        sim->SendFrame(511, 0, {0});
        EXPECT_TRUE(WaitUntil([&] { return markers > before; }));
    };
    auto lines = [] {
        const std::string text = LogText();
        int count = 0;
        for (size_t at = text.find("LumoState: states"); at != std::string::npos;
             at = text.find("LumoState: states", at + 1))
            ++count;
        return count;
    };
    send(0x05, 40);
    EXPECT_EQ(lines(), 1);
    EXPECT_NE(
        LogText().find("LumoState: states 00000002, temperature 40C, IO 00000101 (----), shared usb/sd 1, netlink 0"),
        std::string::npos);
    send(0x05, 40); // identical
    send(0x05, 41); // one degree within a minute
    EXPECT_EQ(lines(), 1);
    MocClock::Advance(60001);
    send(0x05, 40); // back to the logged temperature
    EXPECT_EQ(lines(), 1);
    send(0x05, 41); // one degree, more than a minute after the last line
    EXPECT_EQ(lines(), 2);
    send(0x04, 41); // pin levels changed
    EXPECT_EQ(lines(), 3);
    send(0x04, 43); // two degrees
    EXPECT_EQ(lines(), 4);
    EXPECT_TRUE(MocUtils::IsUsbBootMode());
}

// An open whose read thread cannot start fails as a whole: no open port
// that would never hear the device. The descriptor table is limited so that
// the port's node still opens but the reader's wake-up descriptor cannot.
TEST_F(LinkFixture, OpenFailsWhenTheReaderCannotStart)
{
    StartLink({}, false);
    const std::string path = sim->PortPath();
    port->Close();

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    ::close(probe); // the lowest free descriptor: the port's node gets it
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto other = MocCommPortI::CreateInstance();
    const MocCaptureResponse response = other->Open(path, true);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message.rfind("Failed to start reading serial port " + path, 0), 0u) << response.message;
    EXPECT_FALSE(other->IsOpened());
    // The node is free again: a later open works.
    EXPECT_TRUE(other->Open(path, true).success);
    other->Close();
}

namespace {

// The link port with its writes counted: a check made while started >
// finished ran during one write call.
class CountingPort : public MocCommPortI {
public:
    explicit CountingPort(std::unique_ptr<MocCommPortI> inner) : mInner(std::move(inner)) {}
    MocCaptureResponse Open(const std::string& name, bool startLink) override { return mInner->Open(name, startLink); }
    void Close() override { mInner->Close(); }
    MocCaptureResponse ReOpen() override { return mInner->ReOpen(); }
    bool IsOpened() override { return mInner->IsOpened(); }
    bool ReadByte(uint8_t& byte) override { return mInner->ReadByte(byte); }
    int Read(uint8_t* buffer, int length) override { return mInner->Read(buffer, length); }
    int Write(const uint8_t* buffer, int length) override
    {
        ++started;
        const int result = mInner->Write(buffer, length);
        if (result == 0)
            ++fullWaits;
        ++finished;
        return result;
    }
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> fullWaits{0};

private:
    std::unique_ptr<MocCommPortI> mInner;
};

} // namespace

// A device that stops draining (the far end of a pseudo-terminal that is
// never read), with the default hardware flow control on: pushing a report
// must not wait for the output thread's wait for room.
TEST_F(LinkFixture, PushesStayPromptWhileTheDeviceStopsDraining)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    auto counting = std::make_shared<CountingPort>(MocCommPortI::CreateInstance());
    ASSERT_TRUE(counting->Open(slave, false).success);
    MocLumoMsg::SetCommPort(counting);

    const std::vector<uint8_t> body(1000, 0x42);
    ASSERT_TRUE(WaitUntil([&] {
        MocLumoMsg::GetOutput().PushPacketWithBuffer(MoMsg::Type::TextBatch, nullptr, body.size(), body.data());
        return counting->fullWaits.load() >= 1;
    }));
    // Rounds of a pushed key report, each begun during a write call; a round
    // in which that call ended had to wait for it.
    constexpr int kRounds = 20;
    int waitedRounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + (round * 7) % 40)); // somewhere in a wait
        ASSERT_TRUE(WaitUntil([&] { return counting->started.load() > counting->finished.load(); }));
        const int call = counting->finished.load();
        // A key press and its release, and the open check a drawn frame makes.
        const MoMsg::Body::Keyboard report{};
        (void)MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::Keyboard, nullptr, report); // the ring may be full
        (void)MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::Keyboard, nullptr, report);
        EXPECT_TRUE(MocLumoMsg::IsPortOpen());
        if (counting->finished.load() != call) {
            ++waitedRounds;
        }
    }
    EXPECT_LE(waitedRounds, 2) << waitedRounds << " of " << kRounds << " rounds waited for the output thread";
    MocLumoMsg::SetCommPort(nullptr);
    counting->Close();
    ::close(master);
}
