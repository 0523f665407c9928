#pragma once
// The modal "Settings" window that "Change settings" opens. It edits the
// settings record in place as the user types or clicks; the choices that
// need the device (PS/2 mode, sharpness and picture adjustments, the legacy
// keyboard) are applied when it closes. Nothing is written to the file here:
// the record is saved at exit.
//
// Seven tabs, in order: General, Video, KB/Mouse, Macros, Hotkeys, Folders,
// Toolbar. The tabs live in their own files (MocSettingsWindow<Group>.cpp);
// this header names the pieces that tests and the control commands reach.
//
// Threads: main thread only (inside the modal dialog refresh). The request
// flags it raises are served by the main loop.

#include "MocSettings.h"

#include <cstdint>
#include <string>
#include <vector>

class MocSettingsWindow {
public:
    // Opens the modal dialog "Settings".
    static void ShowDialog();
    // One frame of the dialog's body; always true (only the close box closes it).
    static bool ShowDialogContents(bool first);
    // The close-time changes, in order: the video-resolution notice, the
    // legacy-keyboard LumoConfig, the HID picture requests, the PS/2 choice,
    // the title update.
    static void OnDialogClosing();

    // Every value used as an index is clamped first: a settings file may hold
    // anything the type allows.
    struct General {
        static constexpr int kFontScaleCount = 5; // " 0.8" .. " 1.6"
        // The combo index shown for "fontScale10" (clamped to the list).
        static int FontScaleIndex(int32_t fontScale10);
        // What choosing index i does: "fontScale10", Dear ImGui's global
        // font scale and the terminal window's font scale.
        static void ApplyFontScaleIndex(int index);
        static int ColorThemeIndex(int32_t theme);
    };

    struct Device {
        struct FrameSize {
            const char* label;
            int32_t width;
            int32_t height;
        };
        static bool frameSizeChanged;
        static const std::vector<FrameSize>& FrameSizeList(bool with5x4);
        // The label whose size is width x height; empty when none.
        static std::string FrameSizeLabel(bool with5x4, int32_t width, int32_t height);
        // The "Refresh Rate" combo index for a rate (0, "10", when not listed).
        static int RefreshRateIndex(int32_t rate);
        static bool IsSyncTargetResolutionSupported();
        // Picks a device as the combo does: "lumo.id", flow control, title.
        static void SelectLumo(const std::string& idText, const std::string& name);
        static void ShowLumoSelectionBox();
        static void ShowVideoFrameSizeSelectionBox();
    };

    struct VideoProcessing {
        // The edited copies back from the settings (after a change made
        // elsewhere, so that closing the window does not undo it).
        static void ReloadCopies();
        // Stores changed copies and raises the HID request flags.
        static void CheckSettingChange();
    };

    struct KbMouse {
        // The PS/2 choice: compared with the device only when the tab has
        // loaded it since it was last closed.
        static void CloseTab();
        // For tests: the edited choice and whether the tab loaded it.
        static void SetEditedPs2Mode(bool enabled);
        static bool IsTabClosed();
    };

    struct Hotkeys {
        static MocSettings::Hotkey* mpHotkeyInEditing;
        // Records the held keys (SDL's keyboard state) into hotkey.
        static void UpdateFromKeyboard(MocSettings::Hotkey& hotkey);
        // The same over a key-state array indexed by SDL scancode (size
        // entries); tests hand their own.
        static void UpdateFromKeyState(MocSettings::Hotkey& hotkey, const uint8_t* state, int size);
        // Forgets the previous step (a new recording starts).
        static void ResetRecording();
        // Modifier flags set, plus one when scanCode is not 0.
        static int KeyCount(const MocSettings::Hotkey& hotkey);
        // Another record of the list has the same key and modifiers.
        static bool IsHotkeyAlreadyUsed(const MocSettings::Hotkey& hotkey);
        // Opens "Edit Hotkey" on a record of the list.
        static void OpenEditor(MocSettings::Hotkey& hotkey);
        // One frame of the editor's body (the dialog's content function).
        static bool ShowEditHotkeyDialogContent(bool first);
        // The editor's working copy (tests).
        static MocSettings::Hotkey& WorkingCopy();
    };

    // A setting changed outside the window (the control socket): does what
    // the window does when the same control changes. section and key as in
    // the settings file.
    static void ApplySettingChange(const std::string& section, const std::string& key);

    // Back to the state of a fresh run (tests).
    static void ResetForTesting();
};
