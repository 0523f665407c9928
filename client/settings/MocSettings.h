#pragma once
// Every persistent user setting of the program, in one process-wide record
// built with its defaults before main runs, and the JSON file that keeps it.
//
// Data flow: start-up calls Initialize(path) once on the main thread, after
// the log has started: the file is read, each value is type- and range-checked
// (a bad value keeps its default and is logged), and a file with any problem
// is copied to "<path>.bak" before the user is told with a notification. During
// the run every subsystem reads and changes the record in place. Only the main
// thread writes it; the link and timer threads only read a few members that
// the main thread does not change while they run (the link speed and flow
// control are fixed while a port is open). Values that other threads produce
// (the last good pacing factor) live in the process-wide state record and are
// copied here by the main thread.
// Teardown calls Finalize() once, which writes the whole record to a
// temporary file beside the settings file and renames it over the old one, so
// an interrupted or failed write never leaves a truncated file behind.
//
// Members follow the file: one nested record per section, one member per key,
// named after the key with its dots removed ("comm.baudRate" is
// lumo.commBaudRate). The "lumoConfig" keys are fields of the LumoConfig
// message body, which lives here and is sent from here.

#include "MoMsgLumoConfig.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class MocSettings {
public:
    // SDL_WINDOWPOS_CENTERED: the window positions before the file is read.
    static constexpr int32_t kWindowPosCentered = 0x2FFF0000;

    struct General {
        struct MouseJiggle {
            enum Mode : int32_t { Simple = 0, Random = 1 };
        };

        int32_t mouseJiggleMode = MouseJiggle::Simple; // other values: no jiggle
        int32_t mouseJiggleStep = 5;                   // mouse units
        int32_t mouseJiggleIdleSecondsToResume = 10;
        uint32_t uiResizeFlickerMitigationDeferMs = 500;
        bool uiDisableScreenSaver = true;
        bool commPortReconnectIfLumoInfoTimeout = true;
    };

    struct HidCapture {
        // Which road pasted text takes, by keyboard layout (see the text paste code).
        enum TextPasteMode : int32_t { DeviceForEnglishUs = 0, DeviceUnlessKnownLayout = 1, DeviceAlways = 2 };

        bool enabled = true;
        int32_t desktopIntergration = 1; // 1 desktop integration, 0 capture/release
        int32_t textPasteMode = DeviceForEnglishUs;
        uint32_t mouseSamplingInterval = 7;      // ms
        uint32_t bootMouseSamplingInterval = 11; // ms
        uint32_t mouseRateCheckInterval = 0;     // stored only
        int32_t autoReleaseAfterIdleMinutes = 30;
        int32_t pastingBatchDelayMs = 30;
        int32_t pastingBatchSpeedPct = 1; // 0 counts as 1
    };

    struct Update {
        uint16_t embedPromptedVersionCurrentMajor = 0;
        uint16_t embedPromptedVersionCurrentMinor = 0;
        uint16_t embedPromptedVersionAvailableMajor = 0;
        uint16_t embedPromptedVersionAvailableMinor = 0;
    };

    struct Appearance {
        enum ColorTheme : int32_t { Classic = 0, Dark = 1, Light = 2 };
        enum ToolbarDock : int32_t { Floating = 0, Top = 1, Left = 2, Bottom = 3, Right = 4 };

        struct Rect {
            int32_t x;
            int32_t y;
            int32_t width;
            int32_t height;
        };

        int32_t colorTheme = Dark;
        int32_t fontScale10 = 10; // font scale times 10
        bool mainWindowLumoNameInTitle = true;
        bool mainWindowFitToVideoSize = false;
        int32_t mainWindowX = kWindowPosCentered;
        int32_t mainWindowY = kWindowPosCentered;
        int32_t mainWindowWidth = 1280;
        int32_t mainWindowHeight = 800;
        int32_t terminalWindowX = kWindowPosCentered;
        int32_t terminalWindowY = kWindowPosCentered;
        int32_t terminalWindowWidth = 1280;
        int32_t terminalWindowHeight = 800;
        bool toolbarCollapsed = false;
        bool toolbarHorizontal = true;
        int32_t toolbarDock = Top;
        float toolbarX = 0.0f;
        float toolbarY = 0.0f;

        Rect GetMainWindowRect() const { return {mainWindowX, mainWindowY, mainWindowWidth, mainWindowHeight}; }
        void SetMainWindowRect(const Rect& r);
        Rect GetTerminalWindowRect() const
        {
            return {terminalWindowX, terminalWindowY, terminalWindowWidth, terminalWindowHeight};
        }
        void SetTerminalWindowRect(const Rect& r);

        // Stores theme as "colorTheme" and applies it to the current Dear ImGui
        // style (when a context exists). Main thread.
        static void SetColorThemeByIndex(int theme);
    };

    // The "device" section.
    struct Lumo {
        std::string lumoId;   // identifier of the chosen device
        std::string switchId; // identifier of the device to switch to; across threads only through the accessors
        // The switcher's choice is written on the main thread while the scan
        // worker reads it: both go through these, which share one lock.
        std::string GetSwitchId() const;
        void SetSwitchId(const std::string& id);
        std::map<std::string, std::string> lumoNames; // device identifier -> name the user gave it
        uint8_t vidLegacy = 0;
        uint32_t usbReconnectTimeoutSeconds = 10;
        bool audioMute = false;
        bool audioMuteInRecording = false;
        uint32_t commBaudRate = 2000000; // 921600, 1500000 or 2000000
        bool commHardwareFlowControl = true;
        uint16_t commSoftwareFlowDelayMs = 0;
        uint32_t commLumoTxFrameRateLastKnownGoodFactor = 0;
        int32_t videoFrameWidth = 1920;
        int32_t videoFrameHeight = 1080;
        bool videoShow5x4RatioResolution = false;
        bool videoSyncTargetResolution = false;
        int32_t videoRefreshRate = 60;   // frames per second, at least 1
        bool videoEnable4kInput = false; // written only when true
        bool videoEnableStatusCheck = false;
        bool videoEnableSharpnessFilter = true;
        bool videoEnableVideoControl = false;
        int32_t videoBrightness = 50; // 0..100 each
        int32_t videoContrast = 50;
        int32_t videoSaturation = 50;
        int32_t videoHue = 50;
    };

    struct AtxControl {
        bool enabled = false;
        bool resetButton = false;
        bool HddLed = false;
        uint32_t buttonDurationMs = 100;
    };

    // The channel levels of this section live in the MocLog channels themselves.
    struct Logging {
        bool logToConsole = false;
        bool popUpForCriticalError = true; // read and written back only
    };

    // The "path" section.
    struct Paths {
        struct Screenshots {
            enum PostfixMode : int32_t { Timestamp = 0, SeqNo = 1 };

            // "screenshots.nextSeqNo" of the process-wide record, zero-filled to
            // at least five digits; advances the counter when advance is set.
            // Main thread.
            static std::string formatSeqNo(bool advance);
        };

        std::string picturesFolder;  // filled from the desktop when empty
        std::string videosFolder;    // filled from the desktop when empty
        std::string downloadsFolder; // filled from the desktop when empty
        std::string screenshotsPrefix;
        int32_t screenshotsPostfixMode = Screenshots::Timestamp;
        int32_t screenshotsNextSeqNo = 1;
        std::string testFilePath; // stored only
        std::string lastFirmwareFolder;
    };

    struct Macro {
        static constexpr size_t kCount = 5;

        bool showOnToolbar = true;
        bool appendEnterKey = true;
        std::array<std::string, kCount> macro; // "macro.0" .. "macro.4"
    };

    struct Toolbar {
        bool gpioButtonOnToolbar = true;
        bool pasteButtonOnToolbar = true;
        bool ctrlAltDelButtonOnToolbar = true;
        bool showDeviceSwitcher = false;
    };

    struct VDisk {
        bool forceFat32 = true;
        bool enable = false;
        std::string lastHostFolder;
    };

    // A host hotkey. The file stores per id the scancode and the four flag
    // bytes read as one little-endian number (ctrl 0x1, shift 0x100, alt
    // 0x10000, gui 0x1000000).
    struct Hotkey {
        enum Id : uint32_t {
            ReleaseCapture = 1,
            ToggleFullScreen = 2,
            PasteText = 3,
            AvRecording = 4,
            ToggleToolbar = 5,
            SendAltTab = 6,
            BootMouse = 7,
        };

        Id id;
        int32_t scanCode; // SDL scancode of the non-modifier key, 0 = none
        uint8_t ctrl;     // each flag 0 or 1
        uint8_t shift;
        uint8_t alt;
        uint8_t gui;
        uint8_t listed; // shown in the hotkey list of the information page

        uint32_t GetModifiers() const
        {
            return uint32_t(ctrl) | uint32_t(shift) << 8 | uint32_t(alt) << 16 | uint32_t(gui) << 24;
        }
        void SetModifiers(uint32_t modifiers)
        {
            ctrl = uint8_t(modifiers);
            shift = uint8_t(modifiers >> 8);
            alt = uint8_t(modifiers >> 16);
            gui = uint8_t(modifiers >> 24);
        }
    };

    static constexpr size_t kHotkeyCount = 7;
    using HotkeyList = std::array<Hotkey, kHotkeyCount>;
    // The list in its fixed order, with the default keys.
    static HotkeyList DefaultHotkeys();

    // What a load found; the user is told when message is not empty.
    struct LoadReport {
        enum class Status { NoFile, Loaded, Unparsable };

        Status status = Status::NoFile;
        int badValues = 0;       // values rejected by the type and range checks
        size_t replacedUtf8 = 0; // invalid UTF-8 sequences replaced by U+FFFD
        std::string backupPath;  // where the original file was kept; empty if not
        std::string message;     // text for the user; empty when all was well
    };

    General general;
    HidCapture hidCapture;
    Update update;
    Appearance appearance;
    Lumo lumo;
    MoMsg::Body::LumoConfig lumoConfig;
    AtxControl atxControl;
    Logging logging;
    Paths paths;
    Macro macro;
    Toolbar toolbar;
    HotkeyList hotkeys = DefaultHotkeys();
    VDisk vDisk;
    std::string gui; // Dear ImGui ini text

    // Not stored in the file: the "Enable VGA/USB cable 2-in-1" option,
    // applied at every connect.
    bool vgaUsb2In1 = false;

    // The process-wide record.
    static MocSettings& Get();

    // Remembers path, centres both windows, fills the empty folder settings
    // from the desktop, and loads the file if it can be opened. A file with
    // problems is kept as a backup and the user is told with a Warning
    // notification. Always returns true. Main thread, before other threads.
    static bool Initialize(const std::string& path);
    // Writes the record to the remembered path (nothing when none). Takes the
    // "gui" text from Dear ImGui when a context exists. Main thread.
    static void Finalize();

    // Loads path into the process-wide record over its current values (the
    // checks, the logging, the backup; no notification). Main thread.
    static LoadReport LoadFromFile(const std::string& path);
    // Writes the process-wide record to path atomically (temporary file in
    // the same folder, then rename). False, with the old file untouched, when
    // any step fails.
    static bool SaveToFile(const std::string& path);
    // The exact text SaveToFile writes.
    static std::string ToJsonText();
    // Every member back to its default and no remembered path (tests).
    static void ResetToDefaults();

    // The remembered settings file path; the backup name for a settings file.
    static const std::string& GetPath();
    static std::string BackupPathFor(const std::string& path) { return path + ".bak"; }
};
