#pragma once
// Host keyboard and mouse turned into HID reports for the target. Main thread.

#include <SDL.h>

class MocHidCapture {
public:
    static void HandleEvent(const SDL_Event& event);
};

namespace MocUtils {
// The capture follows the desktop (absolute pointer) instead of grabbing input.
bool IsHidCaptureInIntegrationMode();
} // namespace MocUtils
