#pragma once
// Host keyboard and mouse turned into HID reports for the target, and the
// host hotkeys that act on the client instead.
//
// Two ways of working: desktop integration (the pointer stays free, its
// position over the video panel goes out as an absolute position, keys and
// buttons go out whenever the window gets them) and capture-and-release
// (nothing goes out until a click into the window; then relative mouse mode
// and a keyboard grab send everything to the target until the release hotkey,
// an idle time-out or a disconnect).
//
// Everything runs on the main thread except Keyboard::AlwaysSendEvent, which
// text typing also calls from its worker with its own report.

#include "MoMsg.h"
#include "MocGlobals.h"
#include "MocSettings.h"

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>

class MocHidCapture {
public:
    class Keyboard {
    public:
        // Sends mKeyboard with the modifiers of `sdlModifiers`, after the
        // stale-key sweep. Nothing while neither capturing nor integrated.
        static void SendEvent(char kind, uint16_t sdlModifiers);
        // Sends `report` whatever the capture state, then (sendRelease) an
        // all-zero report; `report` is left zeroed in that case. Any thread.
        static void AlwaysSendEvent(char kind, MoMsg::Body::Keyboard& report, bool sendRelease);

        static inline MoMsg::Body::Keyboard mKeyboard{};
    };

    class Mouse {
    public:
        // Sends mMouse while capturing or integrated.
        static void SendEvent(char kind);
        // Sends `report` whatever the capture state (scripted input). Main thread.
        static void AlwaysSendEvent(char kind, const MoMsg::Body::Mouse& report);

        static inline MoMsg::Body::Mouse mMouse{};
    };

    // Sends an absolute pointer position (0..32767 across the picture on
    // each axis) with the buttons held in Mouse::mMouse, whatever the capture
    // state (scripted input). Main thread.
    static void SendAbsolutePosition(uint16_t x, uint16_t y);

    // Every forwarded SDL event of the main window.
    static void HandleEvent(const SDL_Event& event);
    static void StartCapture();
    // Leaves capture (release hotkey, idle release, disconnect): every key
    // and button is released on the target.
    static void StopCapture();

    static bool HandleEvent_Keyboard(const SDL_Event& event);
    static bool HandleEvent_Mouse(const SDL_Event& event);
    static bool HandleEvent_AbsMouse(const SDL_Event& event);

    // Forwarding stops here (the window lost the keyboard, capture ended,
    // the side menu or a dialog opened, the toolbar took a button-up): the
    // key-ups and button-ups that follow will not reach the target, so
    // whatever it still holds is released now with an all-zero keyboard
    // report and a mouse report without buttons. Sends nothing when nothing
    // is held, so callers may call it every frame. `reason` goes to the log.
    // Main thread.
    static void ReleaseAll(const char* reason);
    // The main window lost the keyboard: ReleaseAll, since the key-ups will
    // go to another window.
    static void OnFocusLost();

    // The absolute position (0..32767 on each axis) of host window point
    // (x, y) over the drawn picture `picture` (window coordinates, the
    // letterboxed image without its bars): the picture's first pixel counts
    // as 1/width of the way, its last pixel as 32767; points outside the
    // picture are clamped to its nearest edge. An empty rectangle maps
    // everything to 0.
    static void MapToPicture(float x, float y, const MocGlobals::PanelRect& picture, uint16_t& outX, uint16_t& outY);
    // Called by the main loop every pass: motion held back by the sampling
    // interval (the part of a fast movement beyond one report, the newest
    // absolute position) goes out once the interval has passed, so nothing
    // is lost when the pointer stops.
    static void FlushPendingMotion();

    // Types the host clipboard on the target (paste action and hotkey).
    static void OnClipboardPaste();
    // Types UTF-8 text on the target on a worker, optionally followed by Enter.
    static void SendText(const std::string& text, bool appendEnter);
    // Types a hotkey's key combination on the target, with its release.
    static void SendHotkey(MocSettings::Hotkey::Id id);
    static void SendHotkey(const MocSettings::Hotkey& hotkey);

    // The first hotkey whose keys match a key-down with these SDL modifiers
    // and scancode; null when none does.
    static const MocSettings::Hotkey* MatchHotkey(uint16_t sdlModifiers, int32_t scanCode);

    // The hotkeys that act on the window run the same actions as the toolbar
    // (the action table sits above the capture and installs these at
    // start-up); an empty one does nothing. Main thread.
    struct HotkeyActions {
        std::function<void()> toggleFullScreen; // marks the full-screen action pending
        std::function<void()> toggleRecording;  // marks the recording action pending
    };
    static void SetHotkeyActions(HotkeyActions actions);

    // Test seams. Whether a key is still held on the host (the stale-key
    // sweep asks this); by default SDL's keyboard state.
    static void SetKeyStateSource(std::function<bool(uint8_t usage)> source);
    // Forgets the motion accumulators, sampling times and the sweep time.
    static void ResetForTest();
};

namespace MocUtils {
// The capture follows the desktop (absolute pointer) instead of grabbing
// input: the setting asks for it and the firmware is 1.30 or newer.
bool IsHidCaptureInIntegrationMode();
} // namespace MocUtils
