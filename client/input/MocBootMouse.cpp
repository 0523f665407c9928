#include "MocBootMouse.h"

#include "MocClock.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoDevice.h"
#include "MocLumoDeviceInfo.h"
#include "MocLumoMsg.h"
#include "MocNotifications.h"
#include "MocSettings.h"
#include "MocUtils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kUsbOffPauseMs = 1000;   // target USB off before the boot mouse is switched on
constexpr int kAfterRebootPauseMs = 500; // RebootLumo on its way before the connection ends
constexpr int kEnabledNoticeMs = 4000;
constexpr int kDisabledNoticeMs = 5000;
constexpr int kNotInBootModeNoticeMs = 4000;
// The rebooted device is reconnected by the scan once it is back: at the
// earliest 3 s after the disconnect, and within this long at most.
constexpr uint32_t kMinReconnectWindowMs = 30000;

std::mutex s_hooksMutex;
MocBootMouse::Hooks s_hooks; // under s_hooksMutex

// The worker: one sequence at a time, joined at exit. Started and joined on
// the main thread or the link's read thread (the automatic disable); s_mutex
// covers the thread object and the stop flag.
std::mutex s_mutex;
std::condition_variable s_wake;
std::jthread s_worker; // joined by Shutdown, or at the latest when the process ends
bool s_stop = false;
std::atomic<bool> s_busy{false};
// The connection (capture session) in which a disable last started: the
// automatic disable runs once per connection.
std::atomic<uint64_t> s_disabledSession{std::numeric_limits<uint64_t>::max()};

// Waits ms on the worker; false when the program is ending.
bool WorkerSleep(int ms)
{
    std::unique_lock lock(s_mutex);
    return !s_wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return s_stop; });
}

bool StartWorker(const char* what, std::function<void()> work)
{
    std::lock_guard lock(s_mutex);
    if (s_stop || s_busy.load()) {
        MocLog::mApplicationLog->Info("Boot mouse: %s skipped, a change is still running", what);
        return false;
    }
    if (s_worker.joinable()) {
        s_worker.join(); // finished: s_busy was cleared as its last step
    }
    s_busy = true;
    s_worker = std::jthread([work = std::move(work)] {
        work();
        s_busy = false;
    });
    return true;
}

void Notify(int ms, const std::string& text)
{
    ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Info, ms, "%s", text.c_str()));
}

// The user's answer to the desktop-integration question: written on the
// main thread by the dialog's close, read by the worker.
struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    bool yes = false;
};

// Worker: asks the main thread and waits for the answer (or the end of the
// program, which counts as no). A yes also switches the interaction mode,
// on the main thread, before the worker goes on.
bool PopupIfDestkopIntegrationMode()
{
    std::function<void(std::function<void(bool)>)> ask;
    {
        std::lock_guard lock(s_hooksMutex);
        ask = s_hooks.askLeaveDesktopIntegration;
    }
    if (!ask) {
        return false;
    }
    auto answer = std::make_shared<Answer>();
    ask([answer](bool yes) {
        if (yes) {
            MocSettings::Get().hidCapture.desktopIntergration = 0; // capture/release mode
        }
        std::lock_guard lock(answer->mutex);
        answer->yes = yes;
        answer->answered = true;
        answer->done.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    while (!answer->answered) {
        answer->done.wait_for(lock, std::chrono::milliseconds(100));
        std::lock_guard stop(s_mutex);
        if (s_stop) {
            return false;
        }
    }
    return answer->yes;
}

void EnableSequence()
{
    std::string notice = "Boot Mouse is enabled.";
    if (MocSettings::Get().hidCapture.desktopIntergration != 0) {
        if (!PopupIfDestkopIntegrationMode()) {
            MocLog::mApplicationLog->Info("Boot mouse: not enabled, the interaction mode stays");
            return;
        }
        notice += "\nInteraction mode has been changed to Capture/Release.";
    }
    MocLog::mApplicationLog->Info("Boot mouse: enabling");
    MocUtils::TargetUsbConfig::ConfigUSB(false);
    if (!WorkerSleep(kUsbOffPauseMs)) {
        // The program ends: the target gets its USB back as it was.
        MocUtils::TargetUsbConfig::ConfigUSB(true);
        return;
    }
    MocUtils::TargetUsbConfig::ConfigBootMouse(true);
    // The device reports the bit with its next information; until then the
    // host's copy answers the queries.
    MocLumoMsg::UpdateDeviceInfo(
        [](MoMsg::Body::LumoInfo& info) { info.features |= MoMsg::Body::LumoInfo::FeatureUsbBootMouse; });
    Notify(kEnabledNoticeMs, notice);
}

void DisableSequence(bool notify)
{
    MocLog::mApplicationLog->Info("Boot mouse: disabling, rebooting the Lumo");
    const std::string idText = MocLumoDevice::GetConnectedLumo().idText;
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::RebootLumo);
    if (!WorkerSleep(kAfterRebootPauseMs)) {
        return;
    }
    // The connection ends (handed to the main loop) and the scan connects
    // again once the rebooted device is back and stable, without a wait on
    // the main thread.
    if (!idText.empty()) {
        const uint32_t window =
            std::max(kMinReconnectWindowMs, MocSettings::Get().lumo.usbReconnectTimeoutSeconds * 1000u);
        MocLumoAutoReconnector::Arm(idText, window);
    }
    MocLumoDevice::Disconnect();
    if (notify) {
        Notify(kDisabledNoticeMs, "Boot Mouse is disabled.\nCurrent interaction mode is Capture/Release.");
    }
}

// Jiggle state: the timer thread only, kept for the life of the process.
int32_t s_direction = 1;
bool s_bDir = true;
int32_t s_idx = 0;
std::array<std::array<int8_t, 2>, 20> s_positions{};

void SendMove(int8_t x, int8_t y)
{
    MoMsg::Body::Mouse report{};
    report.buttons = 0; // never a button: nothing is left held
    report.deltaX = x;
    report.deltaY = y;
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::Mouse, nullptr, report);
}

} // namespace

void MocBootMouse::SetHooks(Hooks hooks)
{
    std::lock_guard lock(s_hooksMutex);
    s_hooks = std::move(hooks);
}

void MocBootMouse::OnBootMouseRequest()
{
    if (!MocUtils::IsUsbBootMouseSupported()) {
        return;
    }
    if (!MocUtils::IsUsbBootMode()) {
        Notify(kNotInBootModeNoticeMs, "Target Device Not in Boot Mode");
        return;
    }
    if (MocUtils::IsUsbBootMouseEnabled()) {
        OnBootMouseDisable(true);
    } else {
        OnBootMouseEnable();
    }
}

bool MocBootMouse::OnBootMouseEnable()
{
    return StartWorker("enable", EnableSequence);
}

bool MocBootMouse::OnBootMouseDisable(bool notify)
{
    if (!StartWorker("disable", [notify] { DisableSequence(notify); })) {
        return false;
    }
    s_disabledSession = MocLumoDevice::CaptureSession();
    return true;
}

void MocBootMouse::OnDeviceStateChanged()
{
    if (MocUtils::IsUsbBootMode() || !MocUtils::IsUsbBootMouseEnabled()) {
        return;
    }
    // Every later differing record of this connection would ask again until
    // the main loop has ended it: once is enough.
    const uint64_t session = MocLumoDevice::CaptureSession();
    if (s_disabledSession.load() == session) {
        return;
    }
    MocLog::mApplicationLog->Info("Boot mouse: the target left boot mode");
    OnBootMouseDisable(true);
}

bool MocBootMouse::IsBusy()
{
    return s_busy.load();
}

void MocBootMouse::Shutdown()
{
    std::jthread worker;
    {
        std::lock_guard lock(s_mutex);
        s_stop = true;
        worker = std::move(s_worker);
    }
    s_wake.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

void MocBootMouse::JiggleMouse()
{
    if (g_globals.lumoInfoUid.load() == 0) {
        return; // only once the device information is there
    }
    const MocSettings::General& general = MocSettings::Get().general;
    // A step out of the window's range would overflow the 8-bit movement.
    const int32_t step = std::clamp(general.mouseJiggleStep, 1, 50);
    switch (general.mouseJiggleMode) {
    case MocSettings::General::MouseJiggle::Simple:
        s_direction = -s_direction;
        SendMove(static_cast<int8_t>(step * s_direction), 0);
        return;
    case MocSettings::General::MouseJiggle::Random: {
        auto& entry = s_positions[static_cast<size_t>(s_idx)];
        if (s_bDir) {
            const uint64_t ns = MocClock::Now() * 1000000ull;
            const int32_t r = static_cast<int32_t>(ns % static_cast<uint64_t>(4 * step + 1));
            const auto d = static_cast<int8_t>(r - 2 * step);
            entry = (r % 2 != 0) ? std::array<int8_t, 2>{0, d} : std::array<int8_t, 2>{d, 0};
            SendMove(entry[0], entry[1]);
        } else {
            SendMove(static_cast<int8_t>(-entry[0]), static_cast<int8_t>(-entry[1]));
        }
        if (++s_idx > 19) {
            s_bDir = !s_bDir;
            s_idx = 0;
        }
        return;
    }
    default:
        return; // any other mode sends nothing
    }
}

void MocBootMouse::ResetJiggleForTesting()
{
    s_direction = 1;
    s_bDir = true;
    s_idx = 0;
    s_positions = {};
}
