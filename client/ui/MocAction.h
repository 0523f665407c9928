#pragma once
// One user command shared by menus, toolbar and hotkeys: a caption, three
// predicates (shown, enabled, checked) that the drawing code asks every frame,
// and the work.
//
// Clicking never runs the work: OnClicked (any thread) only marks the action
// pending, and DoActions, first thing in every rendered frame on the main
// thread, runs the pending work in table order. Several clicks before that
// frame run the work once. This is also how other threads hand connect and
// disconnect to the main thread.
//
// Initialize builds the one table at start-up (main thread); the actions live
// for the whole process and are reached through the static members below.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MocAction {
public:
    using Predicate = std::function<bool()>;
    using Work = std::function<void()>;

    MocAction(std::string caption, std::string checkedCaption);
    virtual ~MocAction() = default;
    MocAction(const MocAction&) = delete;
    MocAction& operator=(const MocAction&) = delete;

    // The command's text: the checked caption while IsChecked(), else the caption.
    virtual std::string GetTooltip() const;

    // Asked by the drawing code every frame (main thread).
    Predicate IsShown = [] { return true; };
    Predicate IsEnabled = [] { return true; };
    Predicate IsChecked = [] { return false; };
    // What a click does; by default it marks the action pending. Any thread.
    Work OnClicked = [this] { mPending.store(true); };
    // The work, run by DoActions on the main thread.
    Work DoAction = [] {};

    bool IsPending() const { return mPending.load(); }
    const std::string& GetCaption() const { return mCaption; }
    const std::string& GetCheckedCaption() const { return mCheckedCaption; }

    // An action whose enabled and checked states are two process-wide
    // booleans (s_true and s_false serve as flags that never change). A null
    // checkedCaption means the caption.
    static std::shared_ptr<MocAction> Create(const char* caption, const char* checkedCaption, const bool& enabled,
                                             const bool& checked, Work work);
    static const bool s_true;
    static const bool s_false;

    // Once, at start-up on the main thread, before menus or toolbar are built.
    static void Initialize();
    // Once per rendered frame, first thing, on the main thread.
    static void DoActions();

    // Every action in creation order.
    static inline std::vector<std::shared_ptr<MocAction>> smList;

    static inline std::shared_ptr<MocAction> smOnAboutDialog;
    static inline std::shared_ptr<MocAction> smOnAtxPower;
    static inline std::shared_ptr<MocAction> smOnAtxReset;
    static inline std::shared_ptr<MocAction> smOnAvRecord;
    static inline std::shared_ptr<MocAction> smOnClipboardPaste;
    static inline std::shared_ptr<MocAction> smOnDebugDialog;
    static inline std::shared_ptr<MocAction> smOnExitApp;
    static inline std::shared_ptr<MocAction> smOnFileSharing;
    static inline std::shared_ptr<MocAction> smOnFitToVideoSize;
    static inline std::shared_ptr<MocAction> smOnFullScreen;
    static inline std::shared_ptr<MocAction> smOnLumoConnect;
    static inline std::shared_ptr<MocAction> smOnLumoDevice1;
    static inline std::shared_ptr<MocAction> smOnLumoDevice2;
    static inline std::shared_ptr<MocAction> smOnLumoDevice3;
    static inline std::shared_ptr<MocAction> smOnLumoSidePorts;
    static inline std::shared_ptr<MocAction> smOnBootMouse;
    static inline std::shared_ptr<MocAction> smOnMouseJiggle;
    static inline std::shared_ptr<MocAction> smOnScreenshot;
    static inline std::shared_ptr<MocAction> smOnSettingsDialog;
    static inline std::shared_ptr<MocAction> smOnSideMenu;
    static inline std::shared_ptr<MocAction> smOnSendHotkeyToLumo_ReleaseCapture;
    static inline std::shared_ptr<MocAction> smOnSendHotkeyToLumo_FullScreen;
    static inline std::shared_ptr<MocAction> smOnSendHotkeyToLumo_PasteText;
    static inline std::shared_ptr<MocAction> smOnSendHotkeyToLumo_AvRecord;
    static inline std::shared_ptr<MocAction> smOnSendHotkeyToLumo_CtrlAltDel;
    static inline std::shared_ptr<MocAction> smOnSendHotkeyToLumo_AltF4;
    static inline std::shared_ptr<MocAction> smOnSendHotkeyToLumo_CommandQ;
    static inline std::shared_ptr<MocAction> smOnTerminalWindow;
    static inline std::array<std::shared_ptr<MocAction>, 5> smOnKeyboardMacroList;

    // Switches the main window between full screen and a window. A failed
    // switch leaves the full-screen flag as it was. Main thread.
    static void ToggleFullScreen();

protected:
    std::string mCaption;
    std::string mCheckedCaption;

private:
    friend class MocActionTestAccess;
    std::atomic<bool> mPending{false};
};

// Enabled and checked states read from two process-wide booleans.
class MocAction_Flags : public MocAction {
public:
    MocAction_Flags(const char* caption, const char* checkedCaption, const bool& enabled, const bool& checked,
                    Work work);
};

// The boot-protocol mouse toggle: its text depends on the firmware and state.
class MocAction_BootMouse : public MocAction {
public:
    MocAction_BootMouse();
    std::string GetTooltip() const override;
};

// Types macro `index` (0..4) of the settings on the target.
class MocAction_KeyboardMacro : public MocAction {
public:
    explicit MocAction_KeyboardMacro(int index);
    // The macro text, shortened to 27 characters and "..." from 30 on.
    std::string GetTooltip() const override;
    int GetIndex() const { return mIndex; }

private:
    int mIndex;
};

// Switches to detected device `index` (0..2).
class MocActionDeviceSwitch : public MocAction {
public:
    explicit MocActionDeviceSwitch(int index);
    // The user's name for that device, else its id; "Switch to Lumo device"
    // when there is no device at that index.
    std::string GetTooltip() const override;
    int GetIndex() const { return mIndex; }

    // Whether this index is the selected device; with index 0, no selected
    // id and other than one device, selects the first one. Main thread.
    bool IsSelected() const;
    void Switch() const;

private:
    int mIndex;
    mutable std::string mText;
};
