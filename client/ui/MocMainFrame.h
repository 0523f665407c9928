#pragma once
// The borderless "##MainPanel" that fills the part of the main window the
// toolbar leaves free: the target's screen while a Lumo is connected (the
// video panel), otherwise the information page with the discovery status.
// It keeps the panel rectangle of MocGlobals up to date and grows or shrinks
// the window when the toolbar's room changes, so the video keeps its size.
//
// Main thread only. The event watch runs in the thread that pushes the event;
// only the toolbar pushes ToolbarSpace events, on the main thread.

#include "MocEvent.h"

#include "imgui.h"

#include <string>

class MocVideoPanel;

class MocMainFrame {
public:
    // Once, after the main window exists: the video panel and the event watch.
    static void Initialize();
    // After a video reconnection: registers the panel with the new capture.
    static void InitializeVideoPanel();
    static void Destroy();

    // The panel rectangle from the window size and the toolbar's room.
    static void UpdateTargetPanelSize();
    static void OnToolbarSpaceChanged(const MocEvent::ToolbarSpace& event);
    // Once per rendered frame.
    static void Refresh();
    static void RefreshInformationWindow();
    static void DisplayLumoConnection();
    // While a device switch runs: the status line "Switching to <id>...".
    static void ShowSwitchingState();

    // True when the video panel holds a frame that has not been drawn yet and
    // the window can show it; the main loop paces redraws by it.
    static bool IsVideoFrameAvailable();

    static MocVideoPanel& VideoPanel();
    // The status line as chosen last (tests).
    static const std::string& GetStatusText();
    static ImVec4 GetStatusColor();
};
