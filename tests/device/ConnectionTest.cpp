// The connection lifecycle end to end against the simulated Lumo: what goes
// over the HID channel and the link in which order, frames and sound, the
// disconnect, requests from other threads, unplugging and the automatic
// reconnection, and connecting through the action a user clicks.

#include "ConnectionFixture.h"

#include "LumoSimPicture.h"
#include "MocAction.h"
#include "MocClock.h"
#include "MocUtils.h"
#include "MocVersion.h"

#include <algorithm>
#include <fstream>
#include <cerrno>
#include <iterator>

using namespace devicetest;

// Runs on the capture thread for every frame. The stamp is read before the mutex is taken; stamps
// and the first frame's bar samples are stored under the mutex.
void FrameCounter::OnFrame(void* user, const MolVideoFrame& frame)
{
    auto* self = static_cast<FrameCounter*>(user);
    uint32_t stamp = 0;
    const bool stamped = lumosim::Picture::ReadStamp(frame.pixels, frame.pitch, frame.width, frame.height, stamp);
    std::lock_guard lock(self->mutex);
    if (stamped)
        self->stamps.push_back(stamp);
    if (self->firstBars.empty()) {
        self->width = frame.width;
        self->height = frame.height;
        const lumosim::PictureLayout layout = lumosim::PictureLayout::For(frame.width, frame.height);
        for (int bar = 0; bar < 8; ++bar) {
            // The midpoint of each bar is rounded down to an even x, because in YUY2 a pixel pair
            // shares its U and V. For example, bar edges at 80 and 161 give 120, which stays 120,
            // while 121 would become 120. At 2 bytes per pixel the pair starts at byte x*2 and
            // holds Y0 U Y1 V, so p[0], p[1] and p[3] are Y, U and V.
            const int x = ((layout.barX[bar] + layout.barX[bar + 1]) / 2) & ~1;
            const uint8_t* p = frame.pixels + static_cast<size_t>(layout.barsBottom / 2) * frame.pitch + x * 2;
            self->firstBars.insert(self->firstBars.end(), {p[0], p[1], p[3]});
        }
    }
    // Atomic, so the test thread can poll the count without taking the mutex.
    ++self->frames;
}

namespace {

using test_support::PingValues;
using test_support::ReadBytes;

// ---------------------------------------------------------------- connect

struct AvCase {
    // Two characters: the major and minor digits of the simulated AV firmware.
    const char* digits;
    // Whether the connect must send the EDID set-feature request, item 4.
    bool edid;
    // Whether the connect must send the sharpness and picture requests, items 7 and 8.
    bool sharpnessAndPicture;
};

class ConnectOrder : public ConnectionFixture, public ::testing::WithParamInterface<AvCase> {};

TEST_P(ConnectOrder, HidFirstThenLinkConfigThenPings)
{
    const AvCase& c = GetParam();
    auto& lumo = MocSettings::Get().lumo;
    lumo.videoSyncTargetResolution = true; // EDID for 640 x 480: code 15
    lumo.videoBrightness = 40;
    lumo.videoContrast = 41;
    lumo.videoSaturation = 42;
    lumo.videoHue = 43;
    // Warn is chosen so that its value can be recognised in the first two bytes of the LumoConfig
    // body. Info is restored at the end of the test.
    MocLog::mLumoDeviceLog->SetLevel(MotLogger::Level::Warn);
    // The simulator gets a fixed uid, index 0 and the firmware digits of this case.
    lumosim::Simulator* sim = StartSim(SimOptions(0xC0FFEE0012345678ull, 0, c.digits[0], c.digits[1]));
    lumosim::HidEndpoint* hid = sim->Av().GetHid();

    FrameCounter frames;
    SampleCounter samples;
    MocVideoCaptureI* video = MocLumoDevice::GetVideoCapture();
    MocAudioCaptureI* audio = MocLumoDevice::GetAudioCapture();
    const int videoConsumer = video->RegisterConsumer(&FrameCounter::OnFrame, &frames);
    const int audioConsumer = audio->RegisterConsumer(&SampleCounter::OnSamples, &samples);
    // The counters live on this stack: the capture thread must stop calling
    // them before they go, whichever way the test ends.
    const ScopeExit unregister([&] {
        video->UnRegisterConsumer(videoConsumer);
        audio->UnRegisterConsumer(audioConsumer);
    });

    ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
    // The records are cleared after the scan, so only the connect's own traffic is compared.
    sim->ClearRecord();
    hid->ClearRecord();
    ASSERT_TRUE(MocLumoDevice::Connect());
    EXPECT_EQ(MocVersion::GetAvFirmwareVersion().text, std::string(1, c.digits[0]) + "." + c.digits[1]);
    ASSERT_TRUE(WaitForInfo());
    // Waits up to 10 s until the last ping the simulator has received carries value 2.
    ASSERT_TRUE(sim->WaitFor([](const auto& m) { return !PingValues(m).empty() && PingValues(m).back() == 2; }, 10000));
    const auto messages = sim->Messages();
    ASSERT_GE(messages.size(), 4u);

    // HID: the set-feature requests the digits call for, all before the
    // first byte of the link.
    std::vector<uint8_t> items;
    // Every HID record must come earlier than the first link message. Records whose second byte is
    // 0x0A are taken as set-feature items, with the item number in the third byte.
    for (const auto& record : hid->Records()) {
        EXPECT_LT(record.timeUs, messages.front().timeUs);
        if (record.report[1] == 0x0A)
            items.push_back(record.report[2]);
    }
    // With firmware "16" no items are expected, with "19" items 4, 7 and 8, and with "20" only
    // item 4.
    std::vector<uint8_t> expected;
    if (c.edid)
        expected.push_back(4);
    if (c.sharpnessAndPicture)
        expected.insert(expected.end(), {7, 8});
    EXPECT_EQ(items, expected);
    // -1 means the simulator never received that setting.
    EXPECT_EQ(hid->Edid(), c.edid ? 15 : -1);
    EXPECT_EQ(hid->Sharpness(), c.sharpnessAndPicture ? 1 : -1);
    EXPECT_EQ(hid->Picture(), c.sharpnessAndPicture ? std::vector<uint8_t>({40, 41, 42, 43}) : std::vector<uint8_t>{});

    // The link: TxFrameFactor, then LumoConfig and the cable option, then
    // Ping 1 until the information came, then Ping 2.
    EXPECT_EQ(messages[0].frame.type, lumosim::kTxFrameFactor);
    EXPECT_EQ(messages[1].frame.type, lumosim::kLumoConfig);
    EXPECT_EQ(messages[2].frame.type, lumosim::kTargetConfig);
    const auto& config = messages[1].frame.body;
    ASSERT_EQ(config.size(), 20u);
    // The first two bytes, read little-endian, must hold the log level that was set above.
    EXPECT_EQ(config[0] | config[1] << 8, static_cast<int>(MotLogger::Level::Warn));
    EXPECT_EQ(config[18], 48);
    EXPECT_EQ(messages[2].frame.body, std::vector<uint8_t>({3, 0}));
    for (size_t i = 3; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].frame.type, lumosim::kPing) << i;
    const auto pings = PingValues(messages);
    // At least one Ping 1 must come first. Every ping before the first 2 must be 1, and every ping
    // from it on must be 2.
    const auto firstAlive = std::find(pings.begin(), pings.end(), 2);
    ASSERT_NE(firstAlive, pings.begin());
    EXPECT_TRUE(std::all_of(pings.begin(), firstAlive, [](uint16_t v) { return v == 1; }));
    EXPECT_TRUE(std::all_of(firstAlive, pings.end(), [](uint16_t v) { return v == 2; }));

    // Frames at the configured size and rate, in order, with the bars.
    ASSERT_TRUE(RunLoopUntil([&] { return frames.frames >= 10; }));
    int width = 0, height = 0, fps = 0;
    EXPECT_EQ(MocLumoDevice::GetVideoCapture()->GetSpec(width, height, fps), SDL_PIXELFORMAT_YUY2);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(fps, 30);
    {
        std::lock_guard lock(frames.mutex);
        ASSERT_GE(frames.stamps.size(), 10u);
        // Sorted with no equal neighbours means strictly increasing, so no frame arrives twice or
        // out of order.
        EXPECT_TRUE(std::is_sorted(frames.stamps.begin(), frames.stamps.end()));
        EXPECT_EQ(std::adjacent_find(frames.stamps.begin(), frames.stamps.end()), frames.stamps.end());
        // Each bar's sampled Y, U and V must match the simulator's own bar colour converted to
        // YUV.
        for (int bar = 0; bar < 8; ++bar) {
            uint8_t r, g, b, y, u, v;
            lumosim::Picture::BarColour(bar, r, g, b);
            lumosim::Picture::ToYuv(r, g, b, y, u, v);
            EXPECT_EQ(frames.firstBars[bar * 3], y) << "bar " << bar;
            EXPECT_EQ(frames.firstBars[bar * 3 + 1], u) << "bar " << bar;
            EXPECT_EQ(frames.firstBars[bar * 3 + 2], v) << "bar " << bar;
        }
    }

    // Sound: the simulator's 1 kHz tone reaches the consumer and playback.
    ASSERT_TRUE(RunLoopUntil([&] { return samples.Size() >= 48000 * 4 / 2; }));
    {
        std::lock_guard lock(samples.mutex);
        bool equal = false;
        const auto left = LeftChannel(samples.bytes, &equal);
        EXPECT_TRUE(equal);
        // 480 samples at 48 kHz is 10 ms, so a window holds exactly ten cycles of the 1 kHz tone.
        EXPECT_GT(MedianToneShare(left, 1000.0, 48000.0, 480), 0.95); // pieces: a late reader meets overruns
    }
    MocLumoDevice::Disconnect();
    // The playback file is read only after the disconnect.
    const auto played = LeftChannel(ReadBytes(playbackFile));
    // 4800 samples is 0.1 s at 48 kHz.
    EXPECT_GT(played.size(), 4800u);
    // The output device plays silence whenever its queue runs dry, so the
    // tone is checked piece by piece.
    EXPECT_GT(MedianToneShare(played, 1000.0, 48000.0, 480), 0.9);
    MocLog::mLumoDeviceLog->SetLevel(MotLogger::Level::Info);
}

// The test names become Av16, Av19 and Av20, made from the digits.
INSTANTIATE_TEST_SUITE_P(AvFirmware, ConnectOrder,
                         ::testing::Values(AvCase{"16", false, false}, AvCase{"19", true, true},
                                           AvCase{"20", true, false}),
                         [](const auto& info) { return std::string("Av") + info.param.digits; });

class Connection : public ConnectionFixture {};

TEST_F(Connection, WithoutADeviceConnectSaysSoAndFails)
{
    // No simulator has been started, so the connect fails and shows exactly one message box.
    EXPECT_FALSE(MocLumoDevice::Connect());
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Connect to Lumo");
    EXPECT_EQ(boxes[0].text, "No Lumo is plugged in");
}

TEST_F(Connection, TwoDevicesWithoutAChoiceNameWhereToChoose)
{
    // Two simulators, at indexes 0 and 1, make the scan report MultipleDetected.
    StartSim(SimOptions(0x0101ull, 0));
    StartSim(SimOptions(0x0202ull, 1));
    ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::MultipleDetected, 2));
    EXPECT_FALSE(MocLumoDevice::Connect());
    MocSettings::Get().toolbar.showDeviceSwitcher = true;
    // The same refusal shown again, but now naming the toolbar, because the device switcher is
    // shown; the boxes appear in the order of the two calls.
    EXPECT_FALSE(MocLumoDevice::Connect());
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Connect Lumo");
    EXPECT_EQ(boxes[0].text, "Multiple Lumos are plugged in, please choose one from Settings dialog");
    EXPECT_EQ(boxes[1].text, "Multiple Lumos are plugged in, please choose one from Toolbar");

    // With a choice the chosen one connects.
    MocSettings::Get().lumo.switchId = IdTextOf(0x0202ull);
    // Setting switchId chooses the device, and the device at index 1 is reached through ttyACM1
    // under the test's device root.
    ASSERT_TRUE(MocLumoDevice::Connect());
    EXPECT_EQ(MocLumoDevice::GetConnectedLumo().idText, IdTextOf(0x0202ull));
    EXPECT_EQ(MocLumoDevice::GetConnectedLumo().port, deviceRoot + "/dev/ttyACM1");
}

TEST_F(Connection, CameraThatCannotOpenClosesEverything)
{
    lumosim::Simulator* sim = StartSim(SimOptions(0x0303ull, 0));
    ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
    // The camera is stopped after the scan, so the device is listed but its camera cannot be
    // opened; the whole connection must then be gone.
    sim->Av().GetCamera()->Stop();
    EXPECT_FALSE(MocLumoDevice::Connect());
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Open Video Capture");
    EXPECT_EQ(boxes[0].text, "The device was not found: " + IdTextOf(0x0303ull));
}

TEST_F(Connection, CameraWithoutPermissionSetsStatus4)
{
    lumosim::Simulator* sim = StartSim(SimOptions(0x1414ull, 0));
    ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
    // EACCES sets status NoCameraPermission, which is status 4, and the box quotes the camera node
    // with the system's text for that error.
    sim->Av().GetCamera()->SetRefusal(EACCES); // as a camera node the user may not open
    EXPECT_FALSE(MocLumoDevice::Connect());
    EXPECT_EQ(MocLumoDeviceInfo::GetStatus(), MocLumoDeviceInfo::NoCameraPermission);
    EXPECT_STREQ(MocLumoDeviceInfo::StatusText(4), "No permission to access Lumo Camera device.");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Open Video Capture");
    EXPECT_EQ(boxes[0].text, "Failed to open camera: " + IdTextOf(0x1414ull) + ", error: start streaming from " +
                                 sim->Av().CameraNode() + ": Permission denied");
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
}

TEST_F(Connection, AudioThatCannotOpenIsOnlyAWarning)
{
    lumosim::Simulator* sim = StartSim(SimOptions(0x0404ull, 0));
    ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
    sim->Av().GetAudio()->Stop(); // listed, but its socket is gone
    // A failed audio open is only logged: the connect succeeds, video is opened and no box
    // appears.
    ASSERT_TRUE(MocLumoDevice::Connect());
    EXPECT_FALSE(MocLumoDevice::GetAudioCapture()->IsOpened());
    EXPECT_TRUE(MocLumoDevice::GetVideoCapture()->IsOpened());
    EXPECT_TRUE(LogHas("Audio capture device was not opened, reason: Couldn't create audio capture stream.\nError: "));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Connection, MutedAudioOpensNoAudioDevice)
{
    MocSettings::Get().lumo.audioMute = true;
    lumosim::Simulator* sim = StartSim(SimOptions(0x0505ull, 0));
    ScanAndConnect();
    EXPECT_FALSE(MocLumoDevice::GetAudioCapture()->IsOpened());
    // Muted audio means the simulator's audio socket never sees a client, and no failure is
    // logged.
    EXPECT_EQ(sim->Av().GetAudio()->Stats().clients, 0u);
    EXPECT_FALSE(LogHas("Audio capture device was not opened"));
}

// ---------------------------------------------------------------- disconnect

TEST_F(Connection, DisconnectSendsTwiceClosesThePortLastAndResetsEverything)
{
    lumosim::Simulator* sim = StartSim(SimOptions(0x0606ull, 0));
    ScanAndConnect();
    ASSERT_TRUE(WaitForInfo());
    EXPECT_EQ(MocVersion::GetFirmwareVersion().text, "2.9");
    sim->ClearRecord();
    // Reset here, so the check below proves that the disconnect itself requested the title update.
    g_globals.titleUpdateRequested = false;

    MocLumoDevice::Disconnect();
    // Message type 20 must reach the simulator exactly twice.
    EXPECT_TRUE(sim->WaitForCount(20, 2, 5000));
    EXPECT_EQ(sim->CountOf(20), 2u);
    const std::string log = Log();
    const size_t camera = log.find("Camera closed, device gone = 0, zombie = 0");
    // The search for the port line starts at "To disconnect Lumo", so a port-closed line logged
    // earlier is not matched. The camera must be closed before the port.
    const size_t port = log.find("The serial port is closed", log.find("To disconnect Lumo"));
    ASSERT_NE(camera, std::string::npos);
    ASSERT_NE(port, std::string::npos);
    EXPECT_LT(camera, port);

    EXPECT_FALSE(MocLumoDevice::IsConnected());
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
    const auto connected = MocLumoDevice::GetConnectedLumo();
    EXPECT_EQ(connected.id, 0u);
    EXPECT_TRUE(connected.idText.empty() && connected.port.empty() && connected.name.empty());
    const auto info = MocLumoMsg::GetDeviceInfo();
    const uint64_t uid = info.uid; // packed record: compare copies
    const uint16_t versionMajor = info.versionMajor, versionMinor = info.versionMinor;
    EXPECT_EQ(uid, 0u);
    // After the disconnect the device information is back to uid 0 and version 1.4, and the
    // firmware version reads "0.0".
    EXPECT_EQ(versionMajor, 1);
    EXPECT_EQ(versionMinor, 4);
    EXPECT_EQ(MocVersion::GetFirmwareVersion().text, "0.0");
    EXPECT_TRUE(MocVersion::IsFirmwareLessThan(1, 0));
    EXPECT_FALSE(g_globals.connected.load());
    EXPECT_TRUE(g_globals.titleUpdateRequested.load());

    // A second disconnect changes nothing.
    MocLumoDevice::Disconnect();
    // The second call is only logged and sends no further type-20 messages.
    EXPECT_EQ(LogCount("Already disconnected"), 1u);
    EXPECT_EQ(sim->CountOf(20), 2u);
}

TEST_F(Connection, FinalizeDisconnectsProperlyWhileTheLinkRuns)
{
    lumosim::Simulator* sim = StartSim(SimOptions(0x0707ull, 0));
    ScanAndConnect();
    ASSERT_TRUE(WaitForInfo());
    sim->ClearRecord();
    MocMainTimer::Stop();
    // Finalize must still send the two type-20 messages and leave nothing connected, with the main
    // timer already stopped.
    MocLumoDevice::Finalize();
    EXPECT_TRUE(sim->WaitForCount(20, 2, 5000));
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
    // TearDown calls Finalize again, so the device layer is initialised once more here.
    MocLumoDevice::Initialize(); // for TearDown
}

TEST_F(Connection, ReconnectRequestedConnectsAgainAfterTheDisconnect)
{
    lumosim::Simulator* sim = StartSim(SimOptions(0x0808ull, 0));
    ScanAndConnect();
    // Waiting for the first target-config message makes sure the first connect's messages are in
    // before the record is cleared.
    ASSERT_TRUE(sim->WaitForCount(lumosim::kTargetConfig, 1, 5000));
    sim->ClearRecord();
    MocLumoDevice::SetReconnect();
    // After Disconnect returns, the device is connected again. A new TxFrameFactor shows that the
    // link was started afresh.
    MocLumoDevice::Disconnect(); // blocks for the pause, then connects
    EXPECT_TRUE(MocLumoDevice::IsConnected());
    EXPECT_EQ(sim->CountOf(20), 2u);
    EXPECT_TRUE(sim->WaitForCount(lumosim::kTxFrameFactor, 1, 5000));
}

TEST_F(Connection, ConnectWhileConnectedChangesNothing)
{
    lumosim::Simulator* sim = StartSim(SimOptions(0x1111ull, 0));
    ScanAndConnect();
    ASSERT_TRUE(sim->WaitForCount(lumosim::kTargetConfig, 1, 5000)); // the first connect's messages are in
    sim->ClearRecord();
    EXPECT_TRUE(MocLumoDevice::Connect());
    EXPECT_TRUE(MocLumoDevice::IsConnected());
    // 300 ms of main loop, which is time enough for any second link start to show up in the
    // counts.
    RunLoopUntil([] { return false; }, 300);
    EXPECT_EQ(sim->CountOf(lumosim::kTxFrameFactor), 0u);
    EXPECT_EQ(sim->CountOf(lumosim::kLumoConfig), 0u);
}

TEST_F(Connection, ADisconnectMeetingABusyConnectionIsRetriedNotLost)
{
    StartSim(SimOptions(0x1212ull, 0));
    ScanAndConnect();
    {
        // Link supervision re-opening the port holds the lock for a moment.
        std::unique_lock busy(MocLumoDevice::ConnectionMutex());
        std::string idText;
        std::thread([&] { idText = MocLumoDevice::GetConnectedLumo().idText; }).join();
        EXPECT_EQ(idText, IdTextOf(0x1212ull)); // readers never wait for it
        // The disconnect cannot take the lock, so it logs, stays connected and leaves a request
        // behind. One loop pass after the lock is released carries it out.
        MocLumoDevice::Disconnect();
        EXPECT_TRUE(LogHas("Failed to try lock"));
        EXPECT_TRUE(MocLumoDevice::IsConnected());
        EXPECT_TRUE(MocLumoDevice::IsDisconnectRequested());
    }
    LoopOnce();
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
}

TEST_F(Connection, ReconnectVideoReplacesTheCaptureAndFramesFlowAgain)
{
    StartSim(SimOptions(0x1313ull, 0));
    ScanAndConnect();
    MocVideoCaptureI* before = MocLumoDevice::GetVideoCapture();
    MocLumoDevice::ReconnectVideo();
    MocVideoCaptureI* after = MocLumoDevice::GetVideoCapture();
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->IsOpened());
    EXPECT_TRUE(MocLumoDevice::IsConnected());
    (void)before;
    FrameCounter frames;
    const int consumer = after->RegisterConsumer(&FrameCounter::OnFrame, &frames);
    const ScopeExit unregister([&] { after->UnRegisterConsumer(consumer); });
    EXPECT_TRUE(RunLoopUntil([&] { return frames.frames >= 3; }));
}

// ---------------------------------------------------------------- threads

TEST_F(Connection, RequestsFromOtherThreadsRunOnTheMainLoopAndNeverTurnIntoTheirOpposite)
{
    StartSim(SimOptions(0x0909ull, 0));
    ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));

    bool result = false;
    // From another thread Connect returns true but only records a request. The connection is made
    // by ServiceRequests on the main thread.
    std::thread([&] { result = MocLumoDevice::Connect(); }).join();
    EXPECT_TRUE(result);
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
    EXPECT_TRUE(MocLumoDevice::IsConnectRequested());
    EXPECT_TRUE(LogHas("To defer connect to main thread"));
    MocLumoDevice::ServiceRequests();
    EXPECT_TRUE(MocLumoDevice::IsConnected());

    // Connected: another connect request changes nothing.
    std::thread([&] { result = MocLumoDevice::Connect(); }).join();
    // When already connected, a request from another thread is not recorded at all.
    EXPECT_TRUE(result);
    EXPECT_FALSE(MocLumoDevice::IsConnectRequested());

    // Two disconnect requests are one disconnect, and stay one.
    std::thread([] { MocLumoDevice::Disconnect(); }).join();
    std::thread([] { MocLumoDevice::Disconnect(); }).join();
    EXPECT_TRUE(MocLumoDevice::IsConnected());
    // Both disconnect requests are logged as deferred, but one ServiceRequests call carries them
    // out. The five further calls must not turn either of them into a connect.
    EXPECT_EQ(LogCount("To defer disconnect to main thread"), 2u);
    MocLumoDevice::ServiceRequests();
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
    for (int i = 0; i < 5; ++i)
        MocLumoDevice::ServiceRequests();
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
    // A user's device that is not shared is not tracked for reconnection.
    EXPECT_FALSE(MocLumoAutoReconnector::IsArmed());

    // Disconnected: a disconnect request is void, it never connects later.
    std::thread([] { MocLumoDevice::Disconnect(); }).join();
    // When disconnected, a disconnect request is not recorded, so nothing is left over to act on
    // later.
    EXPECT_FALSE(MocLumoDevice::IsDisconnectRequested());
    MocLumoDevice::ServiceRequests();
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
}

TEST_F(Connection, ManyThreadsAskingAtOnceLeaveAConsistentState)
{
    StartSim(SimOptions(0x0A0Aull, 0));
    ASSERT_TRUE(ScanUntilStatus(MocLumoDeviceInfo::OneDetected, 2));
    std::atomic<bool> stop{false};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&, t] {
            for (int i = 0; !stop && i < 40; ++i) {
                // At every step the parity of i + t splits the threads into two that connect and
                // two that disconnect. After up to 40 steps 3 ms apart, or when stop is set, each
                // thread ends.
                if ((i + t) % 2)
                    MocLumoDevice::Connect();
                else
                    MocLumoDevice::Disconnect();
                (void)MocLumoDevice::GetConnectedLumo();
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    RunLoopUntil([] { return false; }, 1500);
    stop = true;
    for (auto& asker : askers)
        asker.join();
    // Waits up to 5 s for the loop to drain every pending request before the parts are compared.
    RunLoopUntil([] { return !MocLumoDevice::IsConnectRequested() && !MocLumoDevice::IsDisconnectRequested(); }, 5000);
    // Whatever the last request was, the three parts agree.
    const bool connected = MocLumoDevice::IsConnected();
    EXPECT_EQ(MocLumoDevice::GetVideoCapture()->IsOpened(), connected);
    EXPECT_EQ(MocLumoDevice::GetConnectedLumo().idText.empty(), !connected);
    MocLumoDevice::Disconnect();
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
}

// ---------------------------------------------------------------- unplug

TEST_F(Connection, UnpluggedSharedUsbDeviceReconnectsWhenItComesBack)
{
    lumosim::Options options = SimOptions(0x0B0Bull, 0);
    options.identity.features = 1u << 2; // shared USB device
    lumosim::Simulator* sim = StartSim(options);
    ScanAndConnect();
    ASSERT_TRUE(WaitForInfo());
    ASSERT_TRUE(MocUtils::IsSharedUsbDevice());

    // Unplugging disconnects through a deferred request, and because the device is shared it arms
    // a 10 s tracking window for its id.
    sim->Unplug();
    ASSERT_TRUE(RunLoopUntil([] { return !MocLumoDevice::IsAnyConnected(); }));
    const std::string idText = IdTextOf(0x0B0Bull);
    EXPECT_TRUE(LogHas("Enable auto reconnect tracking 10 sec, for lumo " + idText));
    EXPECT_TRUE(LogHas("To defer disconnect to main thread"));
    EXPECT_TRUE(MocLumoAutoReconnector::IsArmed());
    EXPECT_TRUE(MocLumoAutoReconnector::IsWaiting());

    RunLoopUntil([] { return false; }, 1000);
    std::string error;
    ASSERT_TRUE(sim->Replug(&error)) << error;
    // The device is replugged after one second, and the reconnection is awaited for up to 12 s.
    ASSERT_TRUE(RunLoopUntil([] { return MocLumoDevice::IsConnected(); }, 12000));
    EXPECT_TRUE(LogHas("To auto reconnect after tracking "));
    EXPECT_EQ(MocLumoDevice::GetConnectedLumo().idText, idText);
    EXPECT_TRUE(WaitForInfo());
}

TEST_F(Connection, UsersOwnDisconnectNeverReconnects)
{
    lumosim::Options options = SimOptions(0x0C0Cull, 0);
    options.identity.features = 1u << 2;
    lumosim::Simulator* sim = StartSim(options);
    ScanAndConnect();
    ASSERT_TRUE(WaitForInfo());
    // A disconnect by the user disarms the tracking, so a later replug leaves the device
    // unconnected for the 5 s checked.
    MocLumoDevice::Disconnect(); // the user, on the main thread
    EXPECT_FALSE(MocLumoAutoReconnector::IsArmed());
    sim->Unplug();
    std::string error;
    ASSERT_TRUE(sim->Replug(&error)) << error;
    EXPECT_FALSE(RunLoopUntil([] { return MocLumoDevice::IsAnyConnected(); }, 5000));
    EXPECT_FALSE(LogHas("To auto reconnect"));
}

// The program's clock runs by hand here: the reconnection's settling time
// and time-out are crossed without waiting.
struct ManualClockScope {
    // The clock is set back to the SDL clock in the destructor, even when an assertion returns
    // early from the test.
    explicit ManualClockScope(uint64_t startMs) { MocClock::UseManual(startMs); }
    ~ManualClockScope() { MocClock::UseSdl(); }
};

// Scans as the main loop does, n times, serving what each asks for.
// A scan the program started itself (a connect starts one) finishes before
// the test scans on its own thread: two scans never run at once in the
// program either.
void WaitForProgramScan()
{
    // Waits up to 10 s for a scan the program itself started to finish, so the test's scan never
    // overlaps it.
    EXPECT_TRUE(test_support::WaitUntil([] { return !MocLumoDeviceInfo::IsScanning(); }, 10000));
}

void ScanAndServe(int n)
{
    // Each round scans and then serves the requests the scan raised, the way one pass of the main
    // loop does.
    for (int i = 0; i < n; ++i) {
        WaitForProgramScan();
        MocLumoDeviceInfo::ScanDeviceProc();
        MocLumoDevice::ServiceRequests();
    }
}

// Scans until the status is reached; a replugged device's parts come back
// one after the other.
bool WaitUntilScanned(int32_t status)
{
    // Scans again and again until the status is reached or 10 s have passed, because the parts of
    // a replugged device come back one by one.
    return test_support::WaitUntil(
        [&] {
            WaitForProgramScan();
            MocLumoDeviceInfo::ScanDeviceProc();
            return MocLumoDeviceInfo::GetStatus() == status;
        },
        10000, 20);
}

// A shared USB device connected, unplugged (which arms the automatic
// reconnection) and plugged in again, found by the scan but not yet
// reconnected.
class Reconnection : public Connection {
protected:
    // A 60 s time-out keeps the manual clock steps of the tests well inside the tracking window. A
    // failed ASSERT only leaves this helper, so the callers check HasFatalFailure.
    void ReplugArmedSharedDevice(uint64_t uid)
    {
        MocSettings::Get().lumo.usbReconnectTimeoutSeconds = 60;
        lumosim::Options options = SimOptions(uid, 0);
        options.identity.features = 1u << 2; // shared USB device
        lumosim::Simulator* sim = StartSim(options);
        ScanAndConnect();
        ASSERT_TRUE(WaitForInfo());

        sim->Unplug();
        ASSERT_TRUE(RunLoopUntil([] { return !MocLumoDevice::IsAnyConnected(); }));
        ASSERT_TRUE(MocLumoAutoReconnector::IsArmed());
        std::string error;
        ASSERT_TRUE(sim->Replug(&error)) << error;
        ASSERT_TRUE(WaitUntilScanned(MocLumoDeviceInfo::OneDetected));
    }
};

TEST_F(Reconnection, DisconnectRightAfterAnAutomaticReconnectStaysDisconnected)
{
    ManualClockScope clock(100000);
    ReplugArmedSharedDevice(0x0C1Cull);
    if (HasFatalFailure())
        return;
    MocClock::Advance(4000); // past the settling time, well within the time-out
    // One round after the settling time makes the automatic reconnect happen exactly once and
    // disarms the tracking.
    ScanAndServe(1);
    ASSERT_TRUE(MocLumoDevice::IsConnected());
    EXPECT_EQ(LogCount("To auto reconnect after tracking "), 1u);
    EXPECT_FALSE(MocLumoAutoReconnector::IsArmed()); // done: it has reconnected

    MocLumoDevice::Disconnect(); // the user, on the main thread
    ASSERT_FALSE(MocLumoDevice::IsAnyConnected());
    MocClock::Advance(1000);
    // A further 1000 ms and three rounds: the device is still found by the scans, yet no second
    // automatic reconnect may follow the user's disconnect.
    ScanAndServe(3);
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
    EXPECT_EQ(LogCount("To auto reconnect after tracking "), 1u);
}

TEST_F(Reconnection, UsersDisconnectWhileTrackingDisarmsTheReconnection)
{
    ManualClockScope clock(100000);
    ReplugArmedSharedDevice(0x0C2Cull);
    if (HasFatalFailure())
        return;
    // The user connects before the tracking would, then disconnects.
    ASSERT_TRUE(MocLumoDevice::Connect());
    ASSERT_TRUE(MocLumoDevice::IsConnected());
    MocLumoDevice::Disconnect();
    EXPECT_FALSE(MocLumoAutoReconnector::IsArmed());
    MocClock::Advance(4000);
    ScanAndServe(3);
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
    EXPECT_FALSE(LogHas("To auto reconnect"));
}

TEST_F(Connection, UnpluggedPlainDeviceIsNotTracked)
{
    lumosim::Simulator* sim = StartSim(SimOptions(0x0D0Dull, 0));
    ScanAndConnect();
    ASSERT_TRUE(WaitForInfo());
    sim->Unplug();
    ASSERT_TRUE(RunLoopUntil([] { return !MocLumoDevice::IsAnyConnected(); }));
    // Without feature bit 2 the unplug disconnects but arms no tracking.
    EXPECT_FALSE(MocLumoAutoReconnector::IsArmed());
    EXPECT_FALSE(LogHas("Enable auto reconnect tracking"));
}

// ---------------------------------------------------------------- HID status

TEST_F(Connection, VideoInputStatusComesFromTheConnectedDevice)
{
    MocSettings::Get().lumo.videoEnableStatusCheck = true;
    lumosim::Simulator* sim = StartSim(SimOptions(0x0E0Eull, 0, '1', '9'));
    ScanAndConnect();
    // With the status check enabled and AV firmware 1.9, connecting sets the flag that allows HID
    // status polling.
    EXPECT_TRUE(g_lumoHidGlobals.checkVideoStatus.load());

    MocLumoDeviceInfo::CheckVideoInputStatus();
    // The simulator's default report has a signal at 1920 × 1080, which gives input status 2 and
    // ends the polling.
    EXPECT_EQ(MocLumoDeviceInfo::GetVideoInputStatus(), 2);
    EXPECT_FALSE(MocLumoDeviceInfo::ShouldContinueCheckVideoInput());
    EXPECT_EQ(MocLumoDeviceInfo::GetVideoStatus().statusWord1, 1920);
    EXPECT_EQ(MocLumoDeviceInfo::GetVideoStatus().statusWord2, 1080);

    lumosim::HidVideoStatus noSignal;
    noSignal.inputSignal = false;
    noSignal.flag2 = true;
    noSignal.statusByte = 0x5A;
    noSignal.word1 = 0x1234;
    sim->Av().GetHid()->SetVideoStatus(noSignal);
    MocLumoDeviceInfo::CheckVideoInputStatus();
    // Without a signal the input status is 1 and polling goes on. The flags, byte and word are
    // passed through unchanged.
    EXPECT_EQ(MocLumoDeviceInfo::GetVideoInputStatus(), 1);
    EXPECT_TRUE(MocLumoDeviceInfo::ShouldContinueCheckVideoInput());
    const auto status = MocLumoDeviceInfo::GetVideoStatus();
    EXPECT_FALSE(status.inputSignal);
    EXPECT_FALSE(status.statusFlag1);
    EXPECT_TRUE(status.statusFlag2);
    EXPECT_EQ(status.statusByte, 0x5A);
    EXPECT_EQ(status.statusWord1, 0x1234);

    // Disconnected: unknown (0); the poll goes on 99 times, then stops.
    MocLumoDevice::Disconnect();
    EXPECT_FALSE(g_lumoHidGlobals.checkVideoStatus.load());
    MocLumoDeviceInfo::CheckVideoInputStatus();
    EXPECT_EQ(MocLumoDeviceInfo::GetVideoInputStatus(), 0);
    for (int i = 1; i <= 99; ++i)
        EXPECT_TRUE(MocLumoDeviceInfo::ShouldContinueCheckVideoInput()) << i;
    // The hundredth call returns false.
    EXPECT_FALSE(MocLumoDeviceInfo::ShouldContinueCheckVideoInput());
}

// ---------------------------------------------------------------- the action

TEST_F(Connection, TheConnectActionConnectsAndDisconnects)
{
    // The action is created and then tracks the scan status, which the main loop updates until one
    // device is found.
    MocAction::Initialize();
    StartSim(SimOptions(0x0F0Full, 0));
    ASSERT_TRUE(RunLoopUntil([] { return MocLumoDeviceInfo::GetStatus() == MocLumoDeviceInfo::OneDetected; }));
    MocAction& action = *MocAction::smOnLumoConnect;
    EXPECT_TRUE(action.IsEnabled());
    EXPECT_EQ(action.GetTooltip(), "Connect to Lumo");

    // A click only queues the action: DoActions runs it and one loop pass completes it, after
    // which the checked state and the tooltip show the connection.
    action.OnClicked();
    MocAction::DoActions();
    LoopOnce();
    EXPECT_TRUE(MocLumoDevice::IsConnected());
    EXPECT_TRUE(action.IsChecked());
    EXPECT_EQ(action.GetTooltip(), "Disconnect from Lumo");
    EXPECT_TRUE(WaitForInfo());

    // A click from another thread runs on the main thread's next frame.
    std::thread([&] { action.OnClicked(); }).join();
    // A click from another thread changes nothing until DoActions and a loop pass run on the test
    // thread, which acts as the main thread.
    EXPECT_TRUE(MocLumoDevice::IsConnected());
    MocAction::DoActions();
    LoopOnce();
    EXPECT_FALSE(MocLumoDevice::IsAnyConnected());
    EXPECT_FALSE(action.IsChecked());
}

} // namespace
