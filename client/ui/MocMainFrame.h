#pragma once
// The borderless panel filling the main window: the video, or the start page
// while no Lumo is connected. Main thread only.

class MocMainFrame {
public:
    static void Initialize();
    static void Refresh();
    static void Destroy();
    // True when the video panel holds a frame that has not been drawn yet.
    static bool IsVideoFrameAvailable();
};
