#pragma once
// The "File Sharing (Virtual Disk)" dialog: the host's file system on the
// left, the FAT volume of the disk image on the right, copy buttons between
// them and the mount button below the right list.
//
// The host may change the image only while the target does not have it:
// while the disk is mounted (or being mounted or unmounted) the right list
// and the copy buttons are disabled. Copies run on the copy runner's worker
// (MocVirtualDiskCopy.h) and mounting on the service's worker, so the window
// keeps drawing; while either runs, everything that touches the volume is
// greyed and a progress bar shows the copy's bytes.
//
// Main thread only (the modal dialog stack calls the contents and OnClose).

#include "ImGuiFileDialog.h"

#include "imgui.h"

#include <cstdint>
#include <string>

class MocVirtualDiskDialog {
public:
    // Opens the dialog (once: a second call while it is open does nothing).
    static void ShowDialog();
    // One frame of the dialog; always keeps it open.
    static bool ShowDialogContents(bool first);
    // Closes the host view (after a running copy) and stores the host folder.
    static void OnClose();
    static bool IsOpen() { return s_open; }

    // ------------------------------------------------------------ rules
    // Kept free of drawing so they can be checked on their own.

    // The splitter: left panel width after a horizontal move of delta.
    struct SplitterStep {
        float leftWidth = 0.0f;
        bool dragEnds = false;
    };
    static constexpr float kMinPanelWidth = 300.0f;
    static SplitterStep ClampSplitter(float leftWidth, float delta, float usableWidth, float centreWidth);

    // What the dialog sees this frame.
    struct Situation {
        bool hostViewOpen = false;
        bool mounted = false;
        bool mountBusy = false; // a mount or unmount is running
        bool copyRunning = false;
        bool hostHasFile = false;
        bool vdiskHasFile = false;
        bool hostDirRemovable = false;
        bool vdiskDirRemovable = false;
    };
    struct ListButtons {
        bool createDir = false;
        bool deleteDir = false;
        bool deleteFile = false;
    };
    struct Enabled {
        bool copyToImage = false;   // ">>"
        bool copyFromImage = false; // "<<"
        bool vdiskList = false;     // the right list (greyed otherwise)
        ListButtons host;
        ListButtons vdisk;
        bool mountButton = false;
    };
    static Enabled EnabledRules(const Situation& situation);

    // The mount button's text.
    static const char* MountButtonLabel(bool mounted, bool busy, bool busyMounting);

    // ------------------------------------------------------------ for tests
    static ImGuiFileDialog::FileDialog& HostList();
    static ImGuiFileDialog::FileDialog& VDiskList();
    // Where a button was drawn in the last frame (screen coordinates): ">>",
    // "<<", "Mount", "host.create", "host.deleteDir", "host.deleteFile", the
    // same with "vDisk.", and the nested questions' "Yes" and "No".
    static bool ItemRect(const std::string& key, ImVec2& min, ImVec2& max);
    // The kept new-directory name.
    static std::string NewDirectoryName();
    static float LeftPanelWidth();

private:
    static inline bool s_open = false;
};
