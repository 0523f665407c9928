#include "MocLumoDevice.h"

#include "MocAudioCaptureI.h"
#include "MocCommPortI.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoHidPort.h"
#include "MocLumoMsg.h"
#include "MocNotifications.h"
#include "MocSettings.h"
#include "MocUtils.h"
#include "MocVersion.h"
#include "MocVideoCaptureI.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using LumoInfo = MocLumoDeviceInfo::LumoInfo;
using Hooks = MocLumoDevice::Hooks;

std::mutex s_hooksMutex;
Hooks s_hooks; // under s_hooksMutex
std::atomic<uint64_t> s_captureSession{0};

Hooks CurrentHooks()
{
    std::lock_guard lock(s_hooksMutex);
    return s_hooks;
}

template <typename... Args>
void CallHook(const std::function<void(Args...)>& hook, Args... args)
{
    if (hook) {
        hook(args...);
    }
}

constexpr uint64_t kIdlePeriodNs = 100000000; // capture turns while idle: every 1/6 of this
constexpr uint64_t kTurnWorkNs = 1750000;     // charged per turn for the turn's own work
constexpr int kStopTurnAttempts = 100;
constexpr int kStopTurnPauseMs = 2;
constexpr int kReconnectPauseMs = 3000;
constexpr int kOutputDrainMs = 250;

enum CaptureState : uint32_t { Idle = 0, TurnsAllowed = 1, TurnRunning = 2 };

struct Device {
    std::mutex mutex; // connect and disconnect
    std::thread thread;
    std::atomic<bool> threadStop{false};
    std::atomic<bool> reconnectRequested{false};
    std::atomic<uint64_t> capturePeriodNs{kIdlePeriodNs};
    std::atomic<uint32_t> captureState{Idle};

    // The connected device: its own small lock, so readers never wait for a
    // connect or disconnect (and never make a disconnect's try-lock fail).
    std::mutex recordMutex;
    LumoInfo connectedLumo;

    // Owned here and registered with the link engine, whose registered port
    // is "the link port" for every check below.
    std::shared_ptr<MocCommPortI> commPort;
    // Created by Initialize, destroyed by Finalize; the video capture is also
    // replaced by ReconnectVideo. Both happen with the capture thread
    // stopped, and under instanceMutex, which other threads' open-state
    // checks (a disconnect asked for by the link) take too.
    std::mutex instanceMutex;
    std::unique_ptr<MocAudioCaptureI> audioCapture;
    std::unique_ptr<MocVideoCaptureI> videoCapture;

    // Requests from other threads, served on the main thread.
    std::atomic<bool> connectRequested{false};
    std::atomic<bool> disconnectRequested{false};

    bool initialized = false; // main thread
};

Device s_device;

// The device switch's worker stands in for the main thread while it runs the
// switch's disconnect and connect (the main thread keeps drawing meanwhile).
thread_local bool t_switchWorker = false;
std::atomic<bool> s_switching{false};
std::thread s_switchThread; // started and joined on the main thread
std::mutex s_switchMutex;
std::string s_switchTarget;                     // under s_switchMutex
std::vector<std::function<void()>> s_mainHooks; // under s_switchMutex: hook calls the main thread owes

bool IsMainThread()
{
    return t_switchWorker || SDL_ThreadID() == g_globals.mainThreadId;
}

// Hooks that touch the window or the user interface run on the main thread:
// called on the switch's worker, they wait for the main loop's next
// ServiceRequests.
void CallMainThreadHook(const std::function<void()>& hook)
{
    if (!hook) {
        return;
    }
    if (!t_switchWorker) {
        hook();
        return;
    }
    std::lock_guard lock(s_switchMutex);
    s_mainHooks.push_back(hook);
}

void RunOwedHooks()
{
    std::vector<std::function<void()>> owed;
    {
        std::lock_guard lock(s_switchMutex);
        owed.swap(s_mainHooks);
    }
    for (const auto& hook : owed) {
        hook();
    }
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetConnectedLumo(const LumoInfo& info)
{
    std::lock_guard lock(s_device.recordMutex);
    s_device.connectedLumo = info;
}

bool PortOpen()
{
    return MocLumoMsg::IsPortOpen();
}

bool AudioOpen()
{
    std::lock_guard lock(s_device.instanceMutex);
    return s_device.audioCapture && s_device.audioCapture->IsOpened();
}

bool VideoOpen()
{
    std::lock_guard lock(s_device.instanceMutex);
    return s_device.videoCapture && s_device.videoCapture->IsOpened();
}

void CloseAll()
{
    if (const auto port = MocLumoMsg::GetCommPort())
        port->Close();
    if (s_device.audioCapture)
        s_device.audioCapture->Close();
    if (s_device.videoCapture)
        s_device.videoCapture->Close();
}

void CaptureThreadProc()
{
    while (!s_device.threadStop.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        uint32_t expected = TurnsAllowed;
        if (s_device.captureState.compare_exchange_strong(expected, TurnRunning)) {
            if (s_device.audioCapture)
                s_device.audioCapture->DoCapture();
            const int video = s_device.videoCapture ? s_device.videoCapture->DoCapture() : MocVideoCaptureI::NotOpened;
            if (video == MocVideoCaptureI::NotOpened || video == MocVideoCaptureI::DeviceGone) {
                s_device.captureState = Idle;
                MocLumoDevice::Disconnect();
            } else {
                s_device.captureState = TurnsAllowed;
            }
        }
        const uint64_t spent = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        const uint64_t work = spent + kTurnWorkNs;
        const uint64_t turn = s_device.capturePeriodNs.load() / 6;
        if (work < turn) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(turn - work));
        }
    }
}

void StopCaptureTurns()
{
    for (int attempt = 0; attempt < kStopTurnAttempts; ++attempt) {
        uint32_t expected = TurnsAllowed;
        if (s_device.captureState.compare_exchange_strong(expected, Idle) || expected == Idle) {
            break;
        }
        SleepMs(kStopTurnPauseMs); // a turn is running
    }
    if (s_device.captureState.load() != Idle) {
        s_device.captureState = Idle;
    }
}

// The input-settings part of Connect, before the port opens.
void SetUpVideoInput(const std::string& idText)
{
    const MocVersion av = MocVersion::GetAvFirmwareVersion();
    const MocSettings::Lumo& lumo = MocSettings::Get().lumo;
    if (av.major == 0 || (av.major == 1 && av.minor <= 6)) {
        MocLog::mVideoLog->Info("Ignore EDID setting due to un-supported A/V firmware");
    } else {
        int width = 0, height = 0;
        if (lumo.videoSyncTargetResolution) {
            width = lumo.videoFrameWidth;
            height = lumo.videoFrameHeight;
        } else if (lumo.videoEnable4kInput) {
            width = 4096;
            height = 2160;
        }
        MocLumoHidPort::SetVideoEdid(idText, width, height);
        SleepMs(10);
        if (lumo.videoEnableStatusCheck) {
            g_lumoHidGlobals.checkVideoStatus = true;
        }
    }
    if (av.major == 1 && av.minor >= 9) {
        MocLumoHidPort::SetVideoSharpnesFilter(idText, lumo.videoEnableSharpnessFilter);
        MocLumoHidPort::SetVideoControl(
            idText, static_cast<uint8_t>(lumo.videoBrightness), static_cast<uint8_t>(lumo.videoContrast),
            static_cast<uint8_t>(lumo.videoSaturation), static_cast<uint8_t>(lumo.videoHue));
    }
}

} // namespace

std::mutex& MocLumoDevice::ConnectionMutex()
{
    return s_device.mutex;
}

void MocLumoDevice::SetHooks(Hooks hooks)
{
    std::lock_guard lock(s_hooksMutex);
    s_hooks = std::move(hooks);
}

void MocLumoDevice::Initialize()
{
    std::shared_ptr<MocCommPortI> port = MocCommPortI::CreateInstance();
    s_device.commPort = port;
    MocLumoMsg::SetCommPort(port);
    {
        std::lock_guard lock(s_device.instanceMutex);
        s_device.audioCapture = MocAudioCaptureI::CreateInstance();
        s_device.videoCapture = MocVideoCaptureI::CreateInstance();
    }
    s_device.capturePeriodNs = kIdlePeriodNs;
    s_device.captureState = Idle;
    s_device.connectRequested = false;
    s_device.disconnectRequested = false;
    MocLumoDeviceInfo::Initialize();
    s_device.initialized = true;
    CreateThread();
}

void MocLumoDevice::Finalize()
{
    if (!s_device.initialized) {
        return;
    }
    s_device.initialized = false;
    if (s_switchThread.joinable()) {
        s_switchThread.join(); // a switch in progress ends first
    }
    RunOwedHooks();
    MocLumoDeviceInfo::Finalize();
    // A request left by another thread is void now; a device still open is
    // disconnected properly while the link engine can still send.
    s_device.connectRequested = false;
    s_device.disconnectRequested = false;
    s_device.reconnectRequested = false;
    if (IsAnyConnected()) {
        Disconnect();
    }
    ShutdownThread();
    Disconnect(); // with the thread stopped: only "Already disconnected"
    MocLumoMsg::SetCommPort(nullptr);
    std::unique_ptr<MocVideoCaptureI> video;
    std::unique_ptr<MocAudioCaptureI> audio;
    {
        std::lock_guard lock(s_device.instanceMutex);
        video = std::move(s_device.videoCapture);
        audio = std::move(s_device.audioCapture);
    }
    video.reset();
    audio.reset();
    s_device.commPort.reset();
}

void MocLumoDevice::CreateThread()
{
    if (s_device.thread.joinable()) {
        return;
    }
    s_device.threadStop = false;
    s_device.thread = std::thread(&CaptureThreadProc);
}

void MocLumoDevice::ShutdownThread()
{
    s_device.threadStop = true;
    if (s_device.thread.joinable()) {
        s_device.thread.join();
    }
}

bool MocLumoDevice::IsConnected()
{
    return !s_device.threadStop.load() && PortOpen();
}

bool MocLumoDevice::IsAnyConnected()
{
    return PortOpen() || AudioOpen() || VideoOpen();
}

MocLumoDeviceInfo::LumoInfo MocLumoDevice::GetConnectedLumo()
{
    std::lock_guard lock(s_device.recordMutex);
    return s_device.connectedLumo;
}

void MocLumoDevice::SetReconnect()
{
    s_device.reconnectRequested = true;
}

bool MocLumoDevice::IsConnectRequested()
{
    return s_device.connectRequested.load();
}

bool MocLumoDevice::IsDisconnectRequested()
{
    return s_device.disconnectRequested.load();
}

uint64_t MocLumoDevice::CaptureSession()
{
    return s_captureSession.load();
}

MocVideoCaptureI* MocLumoDevice::GetVideoCapture()
{
    return s_device.videoCapture.get();
}

MocAudioCaptureI* MocLumoDevice::GetAudioCapture()
{
    return s_device.audioCapture.get();
}

void MocLumoDevice::WithVideoCapture(const std::function<void(MocVideoCaptureI*)>& use)
{
    std::lock_guard lock(s_device.instanceMutex);
    use(s_device.videoCapture.get());
}

void MocLumoDevice::WithAudioCapture(const std::function<void(MocAudioCaptureI*)>& use)
{
    std::lock_guard lock(s_device.instanceMutex);
    use(s_device.audioCapture.get());
}

// Main thread: a disconnect handed over by another thread is being served.
static bool s_servingDeferredDisconnect = false;

void MocLumoDevice::ServiceRequests()
{
    RunOwedHooks();
    if (s_switching.load()) {
        return; // requests wait for the switch's end
    }
    if (s_switchThread.joinable()) {
        s_switchThread.join();
        RunOwedHooks();
    }
    // A disconnect first: a connect asked for after it must find the device
    // closed. Each flag is taken once; a request whose state is already
    // reached does nothing (Connect: already connected; Disconnect: already
    // disconnected), so neither can turn into its opposite.
    if (s_device.disconnectRequested.exchange(false)) {
        s_servingDeferredDisconnect = true; // not the user's: the reconnection stays armed
        Disconnect();
        s_servingDeferredDisconnect = false;
    }
    if (s_device.connectRequested.exchange(false)) {
        Connect();
    }
}

bool MocLumoDevice::Connect()
{
    if (!s_device.threadStop.load() && PortOpen()) {
        return true;
    }
    if (s_switching.load() && !t_switchWorker) {
        MocLog::mApplicationLog->Info("To defer connect until the device switch ends");
        s_device.connectRequested = true;
        return true;
    }
    if (!IsMainThread()) {
        MocLog::mApplicationLog->Info("To defer connect to main thread");
        s_device.connectRequested = true;
        return true;
    }
    MocLog::mApplicationLog->Info("To connect Lumo");
    LumoInfo chosen;
    const bool found = MocLumoDeviceInfo::GetSelectedLumo({}, [&](const LumoInfo& device) { chosen = device; });
    if (!found) {
        const auto list = MocLumoDeviceInfo::GetLumoInfoList();
        if (list->empty()) {
            MocLumoMsg::ShowTextBox("Connect to Lumo", "No Lumo is plugged in");
        } else if (list->size() >= 2) {
            const bool switcher = MocSettings::Get().toolbar.showDeviceSwitcher;
            MocLumoMsg::ShowTextBox("Connect Lumo",
                                    std::string("Multiple Lumos are plugged in, please choose one from ") +
                                        (switcher ? "Toolbar" : "Settings dialog"));
        }
        return false;
    }

    const std::string& idText = chosen.idText;
    MocVersion::SetAvFirmwareVersion(idText.size() > 9 ? MocVersion(idText[8], idText[9]) : MocVersion(0, 0));
    SetUpVideoInput(idText);

    std::lock_guard lock(s_device.mutex);
    MocCaptureResponse failure = MocCaptureResponse::Success();
    const std::shared_ptr<MocCommPortI> link = MocLumoMsg::GetCommPort();
    const MocCaptureResponse port = link ? link->Open(chosen.port, true)
                                         : MocCaptureResponse(false, "Open Serial Port", "No port supplied.");
    if (!port.success) {
        failure = port;
    } else {
        if (!MocSettings::Get().lumo.audioMute) {
            const MocCaptureResponse audio = s_device.audioCapture->Open(idText);
            if (!audio.success) {
                MocLog::mAudioLog->Warn("Audio capture device was not opened, reason: %s", audio.message.c_str());
                ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Warning, 4000, "%s", audio.message.c_str()));
            }
        }
        s_captureSession.fetch_add(1); // no turn runs: the old camera is closed
        const MocCaptureResponse video = s_device.videoCapture->Open(idText);
        if (!video.success) {
            failure = video;
        } else {
            MocLog::mVideoLog->Info("Capture session %llu: camera of %s",
                                    static_cast<unsigned long long>(s_captureSession.load()), idText.c_str());
        }
    }
    if (!failure.success) {
        CloseAll();
        MocLumoMsg::ShowTextBox(failure.title, failure.message);
        return false;
    }

    SetConnectedLumo(chosen);
    MocSettings& settings = MocSettings::Get();
    settings.lumoConfig.logLevel = static_cast<uint16_t>(MocLog::mLumoDeviceLog->mLevel);
    const MoMsg::Body::LumoConfig config = settings.lumoConfig;
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::LumoConfig, nullptr, config);
    MocUtils::TargetUsbConfig::ConfigVGAUSB2In1(settings.vgaUsb2In1);
    CallHook(CurrentHooks().virtualSerialPort, settings.lumoConfig.vCommMode != 0);
    const int rate = std::max(settings.lumo.videoRefreshRate, 1);
    s_device.capturePeriodNs = 1000000000ull / static_cast<uint64_t>(rate);
    s_device.captureState = TurnsAllowed;
    g_globals.connected = true;
    CallMainThreadHook(CurrentHooks().monitorChanged);
    return true;
}

void MocLumoDevice::Disconnect()
{
    if (IsMainThread() && !s_servingDeferredDisconnect) {
        MocLumoAutoReconnector::Disarm(); // the user's disconnect is never undone
    }
    g_lumoHidGlobals.checkVideoStatus = false;
    // Anything still open is closed: a port that failed or closed by itself
    // must not leave the camera or the sound running.
    if (s_device.threadStop.load() || !(PortOpen() || AudioOpen() || VideoOpen())) {
        MocLog::mApplicationLog->Info("Already disconnected");
        return;
    }
    if (s_switching.load() && !t_switchWorker && IsMainThread()) {
        MocLog::mApplicationLog->Info("To defer disconnect until the device switch ends");
        s_device.disconnectRequested = true;
        return;
    }
    if (!IsMainThread()) {
        // Several threads notice a lost device at once; one of them may come
        // while the main thread already tears the connection down and has
        // cleared the record. Tracking that empty identifier would replace
        // the device's own and the reconnection would never happen.
        const std::string idText = GetConnectedLumo().idText;
        if (MocUtils::IsSharedUsbDevice() && !s_device.reconnectRequested.load() && !idText.empty()) {
            const uint32_t seconds = MocSettings::Get().lumo.usbReconnectTimeoutSeconds;
            MocLumoAutoReconnector::Arm(idText, seconds * 1000u);
            MocLog::mApplicationLog->Info("Enable auto reconnect tracking %d sec, for lumo %s",
                                          static_cast<int>(seconds), idText.c_str());
        }
        MocLog::mApplicationLog->Info("To defer disconnect to main thread");
        s_device.disconnectRequested = true;
        return;
    }
    MocLog::mApplicationLog->Info("To disconnect Lumo");
    std::unique_lock lock(s_device.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Held by a re-open of the link supervision for a moment: try again
        // on the next pass of the main loop instead of losing the request.
        MocLog::mApplicationLog->Warn("Failed to try lock");
        s_device.disconnectRequested = true;
        return;
    }
    s_device.capturePeriodNs = kIdlePeriodNs;
    StopCaptureTurns();

    const Hooks hooks = CurrentHooks();
    CallHook(hooks.stopTyping);
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::Disconnect);
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::Disconnect);
    CallHook(hooks.ejectVirtualDisk);
    if (g_globals.captureActive.load()) {
        CallMainThreadHook(hooks.stopInputCapture);
    }
    SetConnectedLumo(LumoInfo{});

    if (s_device.audioCapture)
        s_device.audioCapture->Close();
    s_captureSession.fetch_add(1); // the turns have stopped: the old camera delivers no more frames
    if (s_device.videoCapture)
        s_device.videoCapture->Close();
    if (const auto port = MocLumoMsg::GetCommPort()) {
        // The port closes last; what is queued (the two Disconnect messages)
        // gets out first.
        for (int waited = 0; waited < kOutputDrainMs && port->IsOpened() && !MocLumoMsg::GetOutput().IsEmpty();
             ++waited) {
            SleepMs(1);
        }
        SleepMs(10);
        port->Close();
    }

    g_globals.connected = false;
    MocLumoMsg::ResetDeviceRecords();
    CallMainThreadHook(hooks.deviceRecordsReset);
    MocVersion::SetFirmwareVersion(MocVersion(0, 0));
    g_globals.titleUpdateRequested = true;
    lock.unlock();

    if (s_device.reconnectRequested.exchange(false)) {
        SleepMs(kReconnectPauseMs);
        Connect();
    }
}

void MocLumoDevice::ReconnectVideo()
{
    ShutdownThread();
    std::unique_ptr<MocVideoCaptureI> old;
    {
        std::lock_guard lock(s_device.instanceMutex);
        old = std::move(s_device.videoCapture);
    }
    if (old) {
        old->Close();
    }
    old.reset();
    SleepMs(100);
    std::unique_ptr<MocVideoCaptureI> video = MocVideoCaptureI::CreateInstance();
    s_captureSession.fetch_add(1); // the capture thread is stopped
    const std::string idText = GetConnectedLumo().idText;
    video->Open(idText);
    MocLog::mVideoLog->Info("Capture session %llu: camera of %s",
                            static_cast<unsigned long long>(s_captureSession.load()), idText.c_str());
    {
        std::lock_guard lock(s_device.instanceMutex);
        s_device.videoCapture = std::move(video);
    }
    const Hooks hooks = CurrentHooks();
    CallMainThreadHook(hooks.videoCaptureReplaced);
    CallMainThreadHook(hooks.monitorChanged);
    CreateThread();
}

bool MocLumoDevice::StartSwitch(const std::string& idText, std::function<void()> select)
{
    if (s_switching.load()) {
        return false;
    }
    if (s_switchThread.joinable()) {
        s_switchThread.join();
    }
    {
        std::lock_guard lock(s_switchMutex);
        s_switchTarget = idText;
    }
    s_switching = true;
    MocLog::mApplicationLog->Info("Switching to %s", idText.c_str());
    s_switchThread = std::thread([select = std::move(select)] {
        t_switchWorker = true;
        Disconnect();
        WaitForResourcesClosed();
        if (select) {
            select();
        }
        if (Connect()) {
            ReconnectVideo();
        }
        g_globals.titleUpdateRequested = true;
        s_switching = false;
    });
    return true;
}

bool MocLumoDevice::IsSwitching()
{
    return s_switching.load();
}

std::string MocLumoDevice::SwitchTarget()
{
    std::lock_guard lock(s_switchMutex);
    return s_switchTarget;
}

void MocLumoDevice::WaitForResourcesClosed()
{
    const std::function<bool()> checks[] = {PortOpen, AudioOpen, VideoOpen};
    for (const auto& isOpen : checks) {
        for (int poll = 0; poll < 50 && isOpen(); ++poll) {
            SleepMs(10);
        }
    }
    SleepMs(100);
}
