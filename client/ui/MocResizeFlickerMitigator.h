#pragma once
// Keeps the video layout still while the user drags the window border.
//
// A resize the user makes is handled only once no further resize has come
// for "ui.resizeFlickerMitigationDeferMs" (OnRefresh), so the picture is not
// re-laid out (and the window not re-fitted to the video ratio) on every step
// of a drag. Resizes the program makes itself are recognised and skipped.
// If the window manager lets the left button be seen held during a resize,
// the layout simply waits for the release (ShouldResizeVideo), and deferring
// is switched off for the rest of the run.
//
// Main thread only.

#include <cstdint>
#include <functional>

namespace MocUi {

class ResizeFlickerMitigator {
public:
    // From the window-resized event: true when the layout must follow at once.
    static bool OnWindowResized(int width, int height);
    // Once per status update of the main loop: handles a deferred resize.
    static void OnRefresh();
    // The program is about to resize the window to width x height.
    static void OnDoApiResize(int width, int height);
    // True while the left mouse button is not held.
    static bool ShouldResizeVideo();

    // Tests: the left-button state; empty restores SDL's. Time is MocClock's.
    static void SetLeftButtonForTest(std::function<bool()> held);
    static void ResetForTest();
    static bool IsMitigationOn() { return s_isMitigationNeeded; }
    static bool IsResizePending() { return s_bPendingResize; }

private:
    static bool LeftButtonHeld();

    static inline bool s_isMitigationNeeded = true;
    static inline bool s_bPendingResize = false;
    static inline uint64_t s_lastOnResizedTicks = 0;
    static inline bool s_bApiTriggeredResize = false;
    static inline int s_apiWidth = 0;
    static inline int s_apiHeight = 0;
    static inline std::function<bool()> s_leftButton;
};

} // namespace MocUi
