#pragma once
// The one process-wide state record. Written on the main thread unless a field
// says otherwise; the bool flags are single bytes that any thread may set with
// an atomic store and that the main loop reads, acts on and clears.
//
// The record lives in the lowest client layer so that every layer may read
// it; it owns nothing. The objects it points to (toolbar, virtual serial
// port) are created and destroyed by the start-up code in client/core, which
// also defines Initialize, Finalize, Destroy and the Monitor functions.

#include "MoMsg.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct ImGuiContext;
struct ImFont;
class MocToolbar;
class MocVirtualCommPortI;

class MocGlobals {
public:
    struct Monitor {
        uint32_t displayId = 0;
        int32_t displayWidth = 0;
        int32_t displayHeight = 0;
        bool videoDoesNotFit = false;

        static void UpdateInfo();
        static void SaveSizePos();
    };

    std::string basePath;
    std::string prefPath;
    ImGuiContext* imguiContext = nullptr;
    SDL_Window* mainWindow = nullptr;
    SDL_Renderer* renderer = nullptr;
    MocToolbar* toolbar = nullptr; // owned by the start-up code
    Monitor monitor;
    std::atomic<bool> displayRemoved{false};
    ImFont* monoFont = nullptr;
    ImFont* textFont = nullptr;
    ImFont* headingFont = nullptr;
    MocVirtualCommPortI* vcomm = nullptr; // owned by the start-up code
    SDL_threadID mainThreadId = 0;
    std::atomic<bool> exitRequested{false};
    std::atomic<bool> canRender{false};
    std::atomic<bool> menuOpen{false};
    std::atomic<bool> mouseJiggleActive{false};
    std::atomic<bool> vcommOpen{false};
    std::atomic<bool> captureActive{false};
    std::atomic<bool> fullscreen{false};
    std::atomic<bool> fullscreenOrMaximized{false};
    std::atomic<bool> videoResizeRequested{false};
    std::atomic<bool> hotkeyEditorOpen{false};
    std::atomic<bool> titleUpdateRequested{false};
    std::atomic<uint64_t> infoWaitStartTicks{0};
    std::atomic<uint32_t> txFrameFactor{0};
    // The last pacing with which the device information arrived. The timer
    // thread writes it; the main thread seeds it from the setting
    // "comm.lumoTxFrameRateLastKnownGoodFactor" at start-up and stores it back
    // there at exit, so the settings record itself is written only on the
    // main thread.
    std::atomic<uint32_t> txFrameFactorLastKnownGood{0};
    std::atomic<bool> hideCursor{false};
    std::atomic<bool> toolbarConsumedEvent{false};
    std::atomic<uint64_t> lastInputTicks{0};
    std::atomic<bool> connected{false};

    // Debug switches of the debug window.
    std::atomic<bool> debugAlwaysShowCursorInIntegrationMode{false};
    std::atomic<bool> debugDoNotPing{false};
    std::atomic<bool> debugIgnoreMouseMotionCapture{false};
    std::atomic<bool> debugImGuiDemoWindow{false};

    // User event types registered at start-up (toolbar space changed, set video origin).
    uint32_t toolbarSpaceEventType = 0;
    uint32_t videoOriginEventType = 0;

    // Fields owned by later subsystems are appended below, each under a
    // comment naming its owner.

    // Link engine (client/link): the device information (LumoInfo body) and
    // device state (LumoState body) records. Both under lumoRecordMutex; read
    // and write them through MocLumoMsg::GetDeviceInfo, GetDeviceState,
    // UpdateDeviceInfo and ResetDeviceRecords. lumoInfoUid mirrors
    // lumoInfo.uid for lock-free "has the information arrived" checks.
    std::mutex lumoRecordMutex;
    MoMsg::Body::LumoInfo lumoInfo{.versionMajor = MoMsg::ProtocolMajor, .versionMinor = MoMsg::ProtocolMinor};
    MoMsg::Body::LumoState lumoState{};
    std::atomic<uint64_t> lumoInfoUid{0};
    // Link supervision (client/core/MocMainTimer): the input counters when the
    // current wait for the device information began (with infoWaitStartTicks).
    std::atomic<uint32_t> infoWaitStartMessages{0};
    std::atomic<uint32_t> infoWaitStartPreambles{0};
    // Link supervision: set by the main timer when capture has been idle too
    // long; the main loop releases capture (MocHidCapture::StopCapture) and
    // clears it. Releasing touches grabs and the window, so never the timer.
    std::atomic<bool> captureReleaseRequested{false};

    // Main frame and toolbar (client/ui). The video panel's rectangle in
    // window coordinates, written only by MocMainFrame::UpdateTargetPanelSize
    // on the main thread (the absolute pointer reads it there too).
    struct PanelRect {
        float x = 0.0f;
        float y = 0.0f;
        float width = 0.0f;
        float height = 0.0f;
    };
    PanelRect videoPanelRect;
    // The picture as last drawn inside the panel, in the same window
    // coordinates: smaller than the panel when letterboxed (maximised or full
    // screen). Written by the video panel where it draws the image, read by
    // the absolute pointer mapping; main thread. Empty until drawn.
    PanelRect videoPictureRect;
    // The toolbar is hidden (toggled by the ToggleToolbar hotkey).
    std::atomic<bool> toolbarHidden{false};

    // Side port (client/sideport): the ATX power LED reads on; false at start
    // and after every disconnect. Checked state of the ATX power action.
    std::atomic<bool> atxPowerLedOn{false};

    static void Initialize();
    static void Finalize();
    static void Destroy();
};

extern MocGlobals g_globals;

// Request flags for the HID control channel: any thread sets them, the main
// loop services and clears them.
struct MocLumoHidGlobals {
    std::atomic<bool> sharpnessRequest{false};
    std::atomic<bool> videoControlRequest{false};
    std::atomic<bool> checkVideoStatus{false};
};

extern MocLumoHidGlobals g_lumoHidGlobals;
