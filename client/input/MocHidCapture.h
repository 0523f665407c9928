#pragma once
// Host keyboard and mouse turned into HID reports for the target. Main thread.

#include "MocSettings.h"

#include <SDL.h>

#include <string>

class MocHidCapture {
public:
    static void HandleEvent(const SDL_Event& event);
    // Types the host clipboard on the target (paste action and hotkey).
    static void OnClipboardPaste();
    // Types UTF-8 text on the target on a worker, optionally followed by Enter.
    static void SendText(const std::string& text, bool appendEnter);
    // Types a hotkey's key combination on the target, with its release.
    static void SendHotkey(MocSettings::Hotkey::Id id);
    static void SendHotkey(const MocSettings::Hotkey& hotkey);
    // Leaves keyboard and mouse capture (release hotkey, idle release, disconnect).
    static void StopCapture();
};

namespace MocUtils {
// The capture follows the desktop (absolute pointer) instead of grabbing input.
bool IsHidCaptureInIntegrationMode();
} // namespace MocUtils
