/*
 * Turns SDL input events into keyboard, mouse and absolute-mouse messages pushed to the link
 * output. HandleEvent first tries the configured hotkeys. Then it routes by mode: capture mode
 * sends relative motion and keys, and desktop integration sends absolute positions and keys.
 * Outside both, a left click below the menu area starts capture. The held keys (six slots) and
 * mouse buttons live in Keyboard::mKeyboard and Mouse::mMouse, and motion waiting for its sampling
 * interval lives in file statics. FlushPendingMotion sends that motion once the interval has
 * passed, and ReleaseAll empties what the target holds on capture stop or focus loss.
 */
#include "MocHidCapture.h"

#include "MocBootMouse.h"
#include "MocClock.h"
#include "MocGlobals.h"
#include "MocHidKeyMap.h"
#include "MocLog.h"
#include "MocLumoMsg.h"
#include "MocNotifications.h"
#include "MocHotkeyText.h"
#include "MocUtils.h"
#include "MocVersion.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Installed at start-up on the main thread, read there.
MocHidCapture::HotkeyActions s_hotkeyActions;

// Minimum gap between two sweeps that drop slots whose key the host no longer holds.
constexpr uint64_t kSyncKeysPeriodMs = 2000;
// Caps Lock is never swept out of a slot, whatever the host's key state says.
constexpr uint8_t kCapsLockUsage = 0x39;
// The last usage of the keyboard page (Right GUI). SDL numbers media and
// application keys above it; they have no usage here and send nothing.
constexpr int kLastKeyboardUsage = 0xE7;
// Largest magnitude a signed 8-bit delta or wheel field carries; movements beyond it are split
// over reports.
constexpr int kMaxDelta = 127;

// Relative motion: whole pixels not yet sent (fractions from high-resolution
// devices included) and when the last report left.
float s_motionX = 0.0f;
float s_motionY = 0.0f;
uint64_t s_lastMotionSentTimeMs = 0;

// Absolute motion: the newest position not yet sent.
uint64_t s_lastAbsMotionSentTimeMs = 0;
bool s_absPending = false;
MoMsg::Body::AbsMouse s_absPendingReport{};

// Clock time from which the next keyboard report may run the sweep; 0 lets the first report sweep.
uint64_t s_nextSyncKeysTicks = 0;
// The usage the key-down being handled has just put into a slot. SDL's key
// state is the state after every event queued so far, so a quick tap whose
// key-up waits in the same batch already reads as released: the sweep must
// not take that key out before its press has gone out once.
uint8_t s_pressedNow = 0;

// When set (SetKeyStateSource), replaces SDL's keyboard state in the sweep.
std::function<bool(uint8_t)> s_keyStateSource;

// SDL's keyboard state array is indexed by scancode, and SDL scancodes follow the keyboard-page
// usage numbers, so a usage indexes it directly.
bool IsKeyHeldOnHost(uint8_t usage)
{
    if (s_keyStateSource)
        return s_keyStateSource(usage);
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    // The bound check keeps a usage past the array SDL reports from being read.
    return state != nullptr && usage < count && state[usage] != 0;
}

// The boot-protocol mouse has its own interval setting, chosen whenever it is enabled.
uint32_t SamplingIntervalMs()
{
    const auto& hid = MocSettings::Get().hidCapture;
    return MocUtils::IsUsbBootMouseEnabled() ? hid.bootMouseSamplingInterval : hid.mouseSamplingInterval;
}

// Typed keys are a secret: the log shows that a key moved, not which
// character it was. Control keys (modifiers, arrows, function keys, Enter)
// stay readable because they are what a support log needs.
bool IsCharacterUsage(uint32_t usage)
{
    return (usage >= 0x04 && usage <= 0x38) || (usage >= 0x54 && usage <= 0x67) || (usage >= 0x85 && usage <= 0x86);
}

// Two hex digits plus the terminator fit in four chars; an empty slot (0) prints as 00, never
// masked.
void FormatUsage(char (&out)[4], uint8_t usage)
{
    if (usage != 0 && IsCharacterUsage(usage))
        std::snprintf(out, sizeof(out), "**");
    else
        std::snprintf(out, sizeof(out), "%02hhX", usage);
}

void LogKeyboardReport(char kind, const MoMsg::Body::Keyboard& report)
{
    // Returns before formatting when the keyboard log would drop Debug lines anyway.
    if (MocLog::mKeyboardLog->mLevel > MotLogger::Level::Debug)
        return;
    char k[6][4];
    for (int i = 0; i < 6; ++i)
        FormatUsage(k[i], report.keys[i]);
    MocLog::mKeyboardLog->Debug("Keyboard.%c: modifers %02hhX, keys %s %s %s %s %s %s", kind, report.modifiers, k[0],
                                k[1], k[2], k[3], k[4], k[5]);
}

void LogKeyEvent(const char* what, const SDL_KeyboardEvent& key)
{
    if (MocLog::mKeyboardLog->mLevel > MotLogger::Level::Trace)
        return;
    const bool secret = IsCharacterUsage(static_cast<uint32_t>(key.keysym.scancode));
    if (secret) {
        MocLog::mKeyboardLog->Trace("%s: repeat %hhd,  sym.code **, sym.sym **, sym.mod 0x%04X", what,
                                    static_cast<signed char>(key.repeat), static_cast<unsigned>(key.keysym.mod));
    } else {
        MocLog::mKeyboardLog->Trace("%s: repeat %hhd,  sym.code 0x%x, sym.sym 0x%x, sym.mod 0x%04X", what,
                                    static_cast<signed char>(key.repeat), static_cast<unsigned>(key.keysym.scancode),
                                    static_cast<unsigned>(key.keysym.sym), static_cast<unsigned>(key.keysym.mod));
    }
}

// Every report sent here also moves lastInputTicks, so it counts as user activity for the idle
// time.
void PushMouse(char kind, const MoMsg::Body::Mouse& report)
{
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::Mouse, nullptr, report);
    g_globals.lastInputTicks = MocClock::Now();
    MocLog::mMouseLog->Debug("Mouse.%c: buttons %02hhX, deltaX %hhd, deltaY %hhd, wheel %hhd, pan %hhd", kind,
                             report.buttons, report.deltaX, report.deltaY, report.wheel, report.pan);
}

bool IsForwarding()
{
    // Input reaches the target only in capture mode or desktop integration mode; otherwise reports
    // are dropped.
    return g_globals.captureActive || MocUtils::IsHidCaptureInIntegrationMode();
}

// SDL numbers the buttons left, middle, right, while the HID report orders its bits left, right,
// middle.
uint8_t MouseButtonBit(uint8_t sdlButton)
{
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0x01;
    case SDL_BUTTON_MIDDLE: return 0x04;
    case SDL_BUTTON_RIGHT: return 0x02;
    default: return 0; // X1, X2: the report goes out with the buttons unchanged
    }
}

// SDL's button mask (left, middle, right, X1, X2) in the order of a HID
// mouse report (left, right, middle), as the Mouse message has it.
uint8_t HidButtonsFromSdlState(uint32_t state)
{
    // The X1 and X2 bits of the mask have no bit in the report and are dropped.
    uint8_t buttons = 0;
    if (state & SDL_BUTTON_LMASK)
        buttons |= 0x01;
    if (state & SDL_BUTTON_RMASK)
        buttons |= 0x02;
    if (state & SDL_BUTTON_MMASK)
        buttons |= 0x04;
    return buttons;
}

// Whole pixels of an accumulated movement that fit one report; the rest stays.
int8_t TakeDelta(float& accumulated)
{
    // trunc rounds toward zero, so the remainder keeps the movement's sign. Example: 130.6 gives
    // whole 130, taken 127, and 3.6 stays for the next report; -2.4 sends -2 and keeps -0.4.
    const float whole = std::trunc(accumulated);
    const float taken = std::clamp(whole, static_cast<float>(-kMaxDelta), static_cast<float>(kMaxDelta));
    accumulated -= taken;
    return static_cast<int8_t>(taken);
}

int8_t WheelValue(float value)
{
    // Unlike motion, the wheel keeps no remainder: a precise value of 0.5 sends 0 and the half
    // step is lost.
    const float whole = std::trunc(value);
    return static_cast<int8_t>(std::clamp(whole, static_cast<float>(-kMaxDelta), static_cast<float>(kMaxDelta)));
}

void SendRelativeMotion(uint64_t now)
{
    // Stamped before sending, so the interval counts from this report even when the accumulator
    // still holds more than 127.
    s_lastMotionSentTimeMs = now;
    auto& mouse = MocHidCapture::Mouse::mMouse;
    mouse.deltaX = TakeDelta(s_motionX);
    mouse.deltaY = TakeDelta(s_motionY);
    MocHidCapture::Mouse::SendEvent('M');
    // Cleared so that button and wheel reports, which send mMouse as it stands, do not repeat this
    // movement.
    mouse.deltaX = 0;
    mouse.deltaY = 0;
}

bool HasWholePixels()
{
    // Below one whole pixel in both axes TakeDelta would send a zero move, so the flush waits.
    return std::fabs(s_motionX) >= 1.0f || std::fabs(s_motionY) >= 1.0f;
}

void OnMotion(const SDL_MouseMotionEvent& motion)
{
    MocLog::mMouseLog->Trace("Mouse Move: (%.f, %.f), button state 0x%02X", static_cast<double>(motion.xrel),
                             static_cast<double>(motion.yrel), static_cast<unsigned>(motion.state));
    s_motionX += static_cast<float>(motion.xrel);
    s_motionY += static_cast<float>(motion.yrel);
    const uint64_t now = MocClock::Now();
    // Inside the interval the motion stays in the accumulators; the next motion event or
    // FlushPendingMotion sends it.
    if (now - s_lastMotionSentTimeMs >= SamplingIntervalMs())
        SendRelativeMotion(now);
}

MoMsg::Body::AbsMouse AbsReportFor(int x, int y, uint32_t buttonState)
{
    // The picture as drawn (without the bars of a letterboxed, maximised or
    // full-screen window); the whole panel until the panel has drawn one.
    const MocGlobals::PanelRect& picture = g_globals.videoPictureRect;
    // A zero-sized picture rect means the panel has not drawn a picture yet.
    const bool drawn = picture.width > 0.0f && picture.height > 0.0f;
    MoMsg::Body::AbsMouse report;
    report.buttons = HidButtonsFromSdlState(buttonState);
    // The report is packed: its fields cannot be bound to references.
    uint16_t targetX = 0;
    uint16_t targetY = 0;
    MocHidCapture::MapToPicture(static_cast<float>(x), static_cast<float>(y),
                                drawn ? picture : g_globals.videoPanelRect, targetX, targetY);
    report.x = targetX;
    report.y = targetY;
    return report;
}

void SendAbsMotion(uint64_t now)
{
    s_lastAbsMotionSentTimeMs = now;
    // Cleared before the push, so a flush after this finds nothing waiting.
    s_absPending = false;
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::AbsMouse, nullptr, s_absPendingReport);
}

void OnAbsMotion(const SDL_MouseMotionEvent& motion)
{
    // Only the newest position matters; it waits for the end of the interval
    // rather than being dropped, so the pointer lands where the host's did.
    s_absPendingReport = AbsReportFor(motion.x, motion.y, motion.state);
    s_absPending = true;
    const uint64_t now = MocClock::Now();
    // Within the interval the report stays pending and FlushPendingMotion sends it when the
    // interval is over.
    if (now - s_lastAbsMotionSentTimeMs >= SamplingIntervalMs())
        SendAbsMotion(now);
}

// Buttons and wheel: the same in both modes.
bool HandleButtonsAndWheel(const SDL_Event& event)
{
    auto& mouse = MocHidCapture::Mouse::mMouse;
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
        MocLog::mMouseLog->Trace("mouse button down: button 0x%02hhX, clicks %hhu, position %.f,%.f",
                                 event.button.button, event.button.clicks, static_cast<double>(event.button.x),
                                 static_cast<double>(event.button.y));
        // mMouse's buttons change even when nothing is forwarded, so later reports carry the state
        // the host has.
        mouse.buttons |= MouseButtonBit(event.button.button);
        if (IsForwarding())
            PushMouse('D', mouse);
        return true;
    case SDL_MOUSEBUTTONUP:
        MocLog::mMouseLog->Trace("mouse button up:   button 0x%02hhX, clicks %hhu", event.button.button,
                                 event.button.clicks);
        mouse.buttons &= static_cast<uint8_t>(~MouseButtonBit(event.button.button));
        if (IsForwarding())
            PushMouse('U', mouse);
        return true;
    case SDL_MOUSEWHEEL:
        // The debug switch that hides motion in capture mode hides the wheel in both modes.
        if (g_globals.debugIgnoreMouseMotionCapture)
            return true;
        MocLog::mMouseLog->Trace("mouse wheel: h %.f, v %.f, direction %d", static_cast<double>(event.wheel.preciseX),
                                 static_cast<double>(event.wheel.preciseY), static_cast<int>(event.wheel.direction));
        // Horizontal scroll goes to pan, vertical to wheel; both are reset after the report so
        // they act once.
        mouse.pan = WheelValue(event.wheel.preciseX);
        mouse.wheel = WheelValue(event.wheel.preciseY);
        MocHidCapture::Mouse::SendEvent('W');
        mouse.wheel = 0;
        mouse.pan = 0;
        return true;
    default: return false;
    }
}

// Returns whether the key-down is used up; false lets HandleEvent pass the key on to the target.
bool RunHotkey(const MocSettings::Hotkey& hotkey)
{
    using Id = MocSettings::Hotkey::Id;
    switch (hotkey.id) {
    case Id::ReleaseCapture:
        if (MocUtils::IsHidCaptureInIntegrationMode())
            return false; // nothing to release: the key goes to the target
        MocHidCapture::StopCapture();
        return true;
    case Id::ToggleFullScreen:
        if (s_hotkeyActions.toggleFullScreen)
            s_hotkeyActions.toggleFullScreen();
        return true;
    case Id::PasteText:
        if (g_globals.connected)
            MocHidCapture::OnClipboardPaste();
        return true;
    case Id::AvRecording:
        if (s_hotkeyActions.toggleRecording)
            s_hotkeyActions.toggleRecording();
        return true;
    case Id::ToggleToolbar: g_globals.toolbarHidden = !g_globals.toolbarHidden; return true;
    case Id::SendAltTab: {
        // The combination goes out with its all-zero release right after it (sendRelease), so
        // nothing stays held.
        MoMsg::Body::Keyboard report;
        report.modifiers = MocHidKeyMap::kLeftAlt;
        report.keys[0] = 0xE2;
        report.keys[1] = 0x2B;
        MocHidCapture::Keyboard::AlwaysSendEvent('H', report, true);
        return true;
    }
    case Id::BootMouse: MocBootMouse::OnBootMouseRequest(); return true;
    }
    // Ids with no case here still consume the key.
    return true;
}

const MocSettings::Hotkey* FindHotkey(MocSettings::Hotkey::Id id)
{
    for (const auto& hotkey : MocSettings::Get().hotkeys)
        if (hotkey.id == id)
            return &hotkey;
    return nullptr;
}

} // namespace

const MocSettings::Hotkey* MocHidCapture::MatchHotkey(uint16_t sdlModifiers, int32_t scanCode)
{
    const bool ctrl = (sdlModifiers & KMOD_CTRL) != 0;
    const bool shift = (sdlModifiers & KMOD_SHIFT) != 0;
    const bool alt = (sdlModifiers & KMOD_ALT) != 0;
    const bool gui = (sdlModifiers & KMOD_GUI) != 0;
    // A key with no Ctrl, Shift, Alt or GUI held never matches, so plain typing costs no search.
    const int count = int(ctrl) + int(shift) + int(alt) + int(gui);
    if (count == 0)
        return nullptr;
    for (const auto& hotkey : MocSettings::Get().hotkeys) {
        if (bool(hotkey.ctrl) != ctrl || bool(hotkey.shift) != shift || bool(hotkey.alt) != alt ||
            bool(hotkey.gui) != gui)
            continue;
        // The modifier set must match exactly. A hotkey with scanCode 0 matches any key once two
        // or more modifiers are held, and the first matching entry in the settings order wins.
        if (hotkey.scanCode == scanCode || (hotkey.scanCode == 0 && count >= 2))
            return &hotkey;
    }
    return nullptr;
}

void MocHidCapture::HandleEvent(const SDL_Event& event)
{
    // While the hotkey editor is open, keys are not matched against hotkeys.
    if (event.type == SDL_KEYDOWN && !g_globals.hotkeyEditorOpen) {
        if (const MocSettings::Hotkey* hotkey = MatchHotkey(event.key.keysym.mod, event.key.keysym.scancode)) {
            // A hotkey that returns false goes on as an ordinary key, e.g. ReleaseCapture in
            // integration mode reaches the target.
            if (RunHotkey(*hotkey))
                return;
        }
    }
    if (g_globals.captureActive) {
        if (!HandleEvent_Mouse(event))
            HandleEvent_Keyboard(event);
        return;
    }
    if (MocUtils::IsHidCaptureInIntegrationMode()) {
        if (!HandleEvent_AbsMouse(event))
            HandleEvent_Keyboard(event);
        return;
    }
    // WorkPos.y is the top of the viewport's work area below the menu bar, so a click on the menu
    // bar does not start capture.
    if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT) {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        if (viewport != nullptr && static_cast<float>(event.button.y) > viewport->WorkPos.y)
            StartCapture();
    }
}

bool MocHidCapture::HandleEvent_Keyboard(const SDL_Event& event)
{
    auto& report = Keyboard::mKeyboard;
    if (event.type == SDL_KEYDOWN) {
        LogKeyEvent("key dn", event.key);
        const int scancode = event.key.keysym.scancode;
        // Scancode 0 and keys above Right GUI have no usage on the keyboard page; the event is
        // used up without a report.
        if (scancode <= 0 || scancode > kLastKeyboardUsage)
            return true; // no usage on the keyboard page: nothing goes out
        const uint8_t usage = static_cast<uint8_t>(scancode);
        // A usage already in a slot (key repeat) is not added twice. With all six slots full the
        // new key is dropped, but the report still goes out.
        if (std::find(std::begin(report.keys), std::end(report.keys), usage) == std::end(report.keys)) {
            uint8_t* slot = std::find(std::begin(report.keys), std::end(report.keys), uint8_t{0});
            if (slot != std::end(report.keys))
                *slot = usage;
        }
        // Set only for this one report so the sweep keeps the slot just filled; cleared again
        // right after.
        s_pressedNow = usage;
        Keyboard::SendEvent('D', event.key.keysym.mod);
        s_pressedNow = 0;
        return true;
    }
    if (event.type == SDL_KEYUP) {
        LogKeyEvent("key up", event.key);
        const int scancode = event.key.keysym.scancode;
        if (scancode <= 0 || scancode > kLastKeyboardUsage)
            return true;
        // A key-up for a usage in no slot still sends a report, with the modifiers brought up to
        // date.
        uint8_t* slot = std::find(std::begin(report.keys), std::end(report.keys), static_cast<uint8_t>(scancode));
        if (slot != std::end(report.keys))
            *slot = 0;
        Keyboard::SendEvent('U', event.key.keysym.mod);
        return true;
    }
    return false;
}

bool MocHidCapture::HandleEvent_Mouse(const SDL_Event& event)
{
    if (event.type == SDL_MOUSEMOTION) {
        if (!g_globals.debugIgnoreMouseMotionCapture)
            OnMotion(event.motion);
        return true;
    }
    return HandleButtonsAndWheel(event);
}

bool MocHidCapture::HandleEvent_AbsMouse(const SDL_Event& event)
{
    if (event.type == SDL_MOUSEMOTION) {
        OnAbsMotion(event.motion);
        return true;
    }
    return HandleButtonsAndWheel(event);
}

void MocHidCapture::Keyboard::SendEvent(char kind, uint16_t sdlModifiers)
{
    if (!IsForwarding())
        return;
    const uint64_t now = MocClock::Now();
    // The sweep runs only from a forwarded keyboard report, at most once per kSyncKeysPeriodMs.
    if (now >= s_nextSyncKeysTicks) {
        s_nextSyncKeysTicks = now + kSyncKeysPeriodMs;
        for (uint8_t& key : mKeyboard.keys) {
            if (key == 0 || key == kCapsLockUsage || key == s_pressedNow || IsKeyHeldOnHost(key))
                continue;
            char text[4];
            FormatUsage(text, key);
            MocLog::mKeyboardLog->Info("Remove already released key 0x%s", text);
            key = 0;
        }
    }
    // Modifiers come from SDL's modifier state on the event, not from the slots, so they are right
    // even for a dropped key.
    mKeyboard.modifiers = MocHidKeyMap::GetHidModifiers(static_cast<SDL_Keymod>(sdlModifiers));
    AlwaysSendEvent(kind, mKeyboard, false);
}

void MocHidCapture::Keyboard::AlwaysSendEvent(char kind, MoMsg::Body::Keyboard& report, bool sendRelease)
{
    // Sent without the forwarding check, so hotkey combinations and releases go out in any mode.
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::Keyboard, nullptr, report);
    g_globals.lastInputTicks = MocClock::Now();
    LogKeyboardReport(kind, report);
    if (sendRelease) {
        // The release overwrites the caller's report with all zeros.
        report = MoMsg::Body::Keyboard{};
        MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::Keyboard, nullptr, report);
        LogKeyboardReport(kind, report);
    }
}

void MocHidCapture::Mouse::SendEvent(char kind)
{
    if (IsForwarding())
        PushMouse(kind, mMouse);
}

void MocHidCapture::Mouse::AlwaysSendEvent(char kind, const MoMsg::Body::Mouse& report)
{
    PushMouse(kind, report);
}

void MocHidCapture::SendAbsolutePosition(uint16_t x, uint16_t y)
{
    MoMsg::Body::AbsMouse report;
    // Carries the buttons held now; this path skips the sampling interval and the forwarding
    // check.
    report.buttons = Mouse::mMouse.buttons;
    report.x = x;
    report.y = y;
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::AbsMouse, nullptr, report);
    g_globals.lastInputTicks = MocClock::Now();
    MocLog::mMouseLog->Debug("AbsMouse: buttons %02hhX, x %hu, y %hu", report.buttons, report.x, report.y);
}

void MocHidCapture::StartCapture()
{
    // If relative mode fails, capture does not start and captureActive stays false.
    if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) {
        MocLog::mMouseLog->Error("Failed to set mouse capture mode, error %s", SDL_GetError());
        return;
    }
    if (g_globals.mainWindow != nullptr) {
        SDL_SetWindowKeyboardGrab(g_globals.mainWindow, SDL_TRUE);
        // A failed keyboard grab is only logged: capture still starts with the mouse captured.
        if (!SDL_GetWindowKeyboardGrab(g_globals.mainWindow))
            MocLog::mKeyboardLog->Warn("Failed to grab keyboard, error %s", SDL_GetError());
    }
    g_globals.captureActive = true;
    MocLog::mKeyboardLog->Info("HID capture started");
    const MocSettings::Hotkey* release = FindHotkey(MocSettings::Hotkey::ReleaseCapture);
    // With no ReleaseCapture hotkey configured the notice shows empty angle brackets.
    const std::string keys = release ? MocUi::Keys::GetHotkeyKeyStrokes(*release) : std::string();
    ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Info, 3000,
                                         "Keyboard/Mouse capture started.\nPress <%s> to release keyboard/mouse.",
                                         keys.c_str()));
}

void MocHidCapture::StopCapture()
{
    g_globals.captureActive = false;
    ReleaseAll("capture released");
    // The whole mouse report is zeroed, deltas and wheel included; leftover motion accumulators
    // are kept, and the relative flush sends them only while captureActive is true.
    Mouse::mMouse = MoMsg::Body::Mouse{};
    g_globals.lastInputTicks = MocClock::Now();
    SDL_SetRelativeMouseMode(SDL_FALSE);
    if (g_globals.mainWindow != nullptr)
        SDL_SetWindowKeyboardGrab(g_globals.mainWindow, SDL_FALSE);
    MocLog::mKeyboardLog->Info("HID capture stopped");
}

void MocHidCapture::ReleaseAll(const char* reason)
{
    auto& keyboard = Keyboard::mKeyboard;
    // Modifiers count as held even when every slot is empty.
    const bool keysHeld = keyboard.modifiers != 0 || std::any_of(std::begin(keyboard.keys), std::end(keyboard.keys),
                                                                 [](uint8_t k) { return k != 0; });
    const bool buttonsHeld = Mouse::mMouse.buttons != 0;
    // A position still waiting for its interval carries the buttons SDL saw
    // with it; sent after this release it would press them again.
    s_absPendingReport.buttons = 0;
    // When nothing is held no report is sent, but the pending position's buttons have already been
    // cleared above.
    if (!keysHeld && !buttonsHeld)
        return;
    MocLog::mKeyboardLog->Info("Releasing what the target holds (%s): keys %s, buttons %02hhX", reason,
                               keysHeld ? "yes" : "no", Mouse::mMouse.buttons);
    if (keysHeld) {
        keyboard = MoMsg::Body::Keyboard{};
        Keyboard::AlwaysSendEvent('R', keyboard, false);
    }
    if (buttonsHeld) {
        Mouse::mMouse.buttons = 0;
        PushMouse('R', Mouse::mMouse);
    }
}

void MocHidCapture::OnFocusLost()
{
    ReleaseAll("focus lost");
}

void MocHidCapture::MapToPicture(float x, float y, const MocGlobals::PanelRect& picture, uint16_t& outX, uint16_t& outY)
{
    // The +1 makes the last pixel reach the far edge. Example: origin 100, size 1000, position 599
    // gives (599+1-100)/1000 = 0.5, sent as 16383. Outside the picture the value clamps to 0 or
    // 32767, and a size of 0 or less gives 0.
    auto scale = [](float position, float origin, float size) -> uint16_t {
        if (size <= 0.0f)
            return 0;
        const float f = (position + 1.0f - origin) / size;
        if (f < 0.0f)
            return 0;
        if (f > 1.0f)
            return 32767;
        return static_cast<uint16_t>(f * 32767.0f);
    };
    outX = scale(x, picture.x, picture.width);
    outY = scale(y, picture.y, picture.height);
}

void MocHidCapture::FlushPendingMotion()
{
    const uint64_t now = MocClock::Now();
    // Relative motion waiting in the accumulators is sent only in capture mode, with a whole pixel
    // to send, once the interval has passed.
    if (g_globals.captureActive && HasWholePixels() && now - s_lastMotionSentTimeMs >= SamplingIntervalMs())
        SendRelativeMotion(now);
    if (s_absPending) {
        // A waiting position is dropped instead of sent once integration mode has ended or the
        // device is gone.
        if (!MocUtils::IsHidCaptureInIntegrationMode() || !g_globals.connected)
            s_absPending = false;
        else if (now - s_lastAbsMotionSentTimeMs >= SamplingIntervalMs())
            SendAbsMotion(now);
    }
}

// OnClipboardPaste and SendText: MocTextPaste.cpp.

void MocHidCapture::SendHotkey(MocSettings::Hotkey::Id id)
{
    if (const MocSettings::Hotkey* hotkey = FindHotkey(id))
        SendHotkey(*hotkey);
}

void MocHidCapture::SendHotkey(const MocSettings::Hotkey& hotkey)
{
    MoMsg::Body::Keyboard report;
    int slot = 0;
    const struct {
        uint8_t flag;
        uint8_t bit;
        uint8_t usage;
    } parts[] = {
        {hotkey.ctrl, 0x01, 0xE0}, {hotkey.shift, 0x02, 0xE1}, {hotkey.alt, 0x04, 0xE2}, {hotkey.gui, 0x08, 0xE3}};
    // Each set flag adds its modifier bit and its modifier usage to the next free slot, so at most
    // four slots are used before the key.
    for (const auto& part : parts) {
        if (!part.flag)
            continue;
        report.modifiers |= part.bit;
        report.keys[slot++] = part.usage;
    }
    const int32_t key = hotkey.scanCode;
    // A scan code outside the keyboard page leaves its slot empty, so only the modifiers go out.
    report.keys[slot] = (key > 0 && key <= kLastKeyboardUsage) ? static_cast<uint8_t>(key) : 0;
    Keyboard::AlwaysSendEvent('H', report, true);
}

void MocHidCapture::SetHotkeyActions(HotkeyActions actions)
{
    s_hotkeyActions = std::move(actions);
}

void MocHidCapture::SetKeyStateSource(std::function<bool(uint8_t)> source)
{
    s_keyStateSource = std::move(source);
}

void MocHidCapture::ResetForTest()
{
    s_motionX = s_motionY = 0.0f;
    s_lastMotionSentTimeMs = 0;
    s_lastAbsMotionSentTimeMs = 0;
    s_absPending = false;
    s_nextSyncKeysTicks = 0;
    Keyboard::mKeyboard = MoMsg::Body::Keyboard{};
    Mouse::mMouse = MoMsg::Body::Mouse{};
}

namespace MocUtils {
bool IsHidCaptureInIntegrationMode()
{
    // Integration mode needs the setting at 1 and firmware that IsFirmwareLessThan(1, 30) does not
    // report as older.
    return MocSettings::Get().hidCapture.desktopIntergration == 1 && !MocVersion::IsFirmwareLessThan(1, 30);
}
} // namespace MocUtils
