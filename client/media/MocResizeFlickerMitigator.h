#pragma once
// Tells genuine window resizes from the short-lived ones some window managers
// produce while the video layout changes. Main thread only.

namespace MocUi {

class ResizeFlickerMitigator {
public:
    // True when the resize is genuine and the video layout must follow it.
    static bool OnWindowResized(int width, int height);
    static void OnRefresh();
};

} // namespace MocUi
