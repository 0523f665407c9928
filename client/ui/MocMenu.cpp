#include "MocMenu.h"

#include "LumoPlus.h"
#include "MocAction.h"
#include "MocGlobals.h"
#include "MocHidCapture.h"
#include "MocLog.h"
#include "MocSettings.h"
#include "MocUiHelpers.h"

#include <algorithm>
#include <map>
#include <string>

namespace {

// The menu window's size as drawn in the previous frame: the next frame
// places the window so that this much of it stays inside the work area.
ImVec2 mSize(0.0f, 0.0f);

// The first hotkey record with the release id; the list always holds one,
// but a list without it yields no keys rather than another hotkey's.
MocSettings::Hotkey ReleaseCaptureHotkey()
{
    for (const auto& hotkey : MocSettings::Get().hotkeys) {
        if (hotkey.id == MocSettings::Hotkey::ReleaseCapture)
            return hotkey;
    }
    return MocSettings::Hotkey{MocSettings::Hotkey::ReleaseCapture, 0, 0, 0, 0, 0, 0};
}

// Where an item was drawn (window coordinates), logged at Debug level when it
// moves, so tests that drive the real window with the pointer can find it.
void LogItemRect(const char* label)
{
    static std::map<std::string, ImVec4> s_logged;
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec4 rect(min.x - origin.x, min.y - origin.y, max.x - min.x, max.y - min.y);
    ImVec4& last = s_logged[label];
    if (last.x == rect.x && last.y == rect.y && last.z == rect.z && last.w == rect.w)
        return;
    last = rect;
    if (MocLog::mApplicationLog)
        MocLog::mApplicationLog->Debug("Menu item at %d %d %d %d: %s", static_cast<int>(rect.x),
                                       static_cast<int>(rect.y), static_cast<int>(rect.z), static_cast<int>(rect.w),
                                       label);
}

void ShowSendKeysMenu()
{
    if (!ImGui::BeginMenu("Send Keys to Target"))
        return;
    // Labelled with the keys the user chose for releasing capture.
    const std::string releaseLabel = MocUi::Keys::GetHotkeyKeyStrokes(ReleaseCaptureHotkey());
    MocMenu::ShowMenuItem(releaseLabel.c_str(), MocAction::smOnSendHotkeyToLumo_ReleaseCapture);
    MocMenu::ShowMenuItem("Ctrl-Alt-Del", MocAction::smOnSendHotkeyToLumo_CtrlAltDel);
    MocMenu::ShowMenuItem("Alt-F4", MocAction::smOnSendHotkeyToLumo_AltF4);
    if (g_globals.connected.load() && !MocSettings::Get().macro.macro[0].empty())
        ImGui::Separator();
    for (size_t i = 0; i < MocAction::smOnKeyboardMacroList.size(); ++i) {
        const std::string label = "Macro " + std::to_string(i + 1);
        MocMenu::ShowMenuItem(label.c_str(), MocAction::smOnKeyboardMacroList[i]);
    }
    ImGui::EndMenu();
}

} // namespace

void MocMenu::ShowMenu(float x, float y, ImVec2 itemSize)
{
    // While the menu is open keys and buttons stay with it; what the target
    // holds would stay held (and auto-repeat) until the menu closes. Sends
    // only once: afterwards nothing is held. Capture keeps forwarding.
    if (!g_globals.captureActive.load())
        MocHidCapture::ReleaseAll("side menu open");
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 w = viewport->WorkPos;
    const ImVec2 s = viewport->WorkSize;

    // One toolbar item right of and below the toolbar's corner; to the left of
    // or above the toolbar where the menu would leave the work area.
    ImVec2 pos(x + itemSize.x, y + itemSize.y);
    if (pos.x + mSize.x > w.x + s.x)
        pos.x = std::max(w.x, x - mSize.x);
    if (pos.y + mSize.y > w.y + s.y)
        pos.y = std::max(w.y, y - mSize.y);
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));

    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5.0f);
    ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_TableHeaderBg];
    background.w = 1.0f;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
    ImGui::PushStyleColor(ImGuiCol_PopupBg, background);

    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("##SideMenu", nullptr, flags);
    ShowMenuContents();
    mSize = ImGui::GetWindowSize();
    ImGui::End();

    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

void MocMenu::ShowMenuContents()
{
    ShowMenuItem("Settings", MocAction::smOnSettingsDialog);
    ImGui::Separator();
    // Keeps its label while connected; the check mark and the tooltip
    // ("Disconnect from Lumo") tell the state.
    ShowMenuItem("Connect to Lumo", MocAction::smOnLumoConnect);
    ImGui::Separator();

    if (ImGui::BeginMenu("Tools")) {
        ShowMenuItem("Full Screen", MocAction::smOnFullScreen);
        ShowMenuItem("Take a Screenshot", MocAction::smOnScreenshot);
        ShowMenuItem("Record Audio/Video", MocAction::smOnAvRecord);
        ShowMenuItem("Paste Text to Target", MocAction::smOnClipboardPaste);
        ShowMenuItem("Jiggle/Shake Mouse", MocAction::smOnMouseJiggle);
        ImGui::EndMenu();
    }

    LumoPlus::ShowLumoPlusMenus();

    if (g_globals.connected.load()) {
        const bool advanced = ImGui::BeginMenu("Advanced");
        LogItemRect("Advanced");
        if (advanced) {
            ShowMenuItem("UART terminal", MocAction::smOnTerminalWindow);
            ShowMenuItem("I/O Configuration", MocAction::smOnLumoSidePorts);
            ShowMenuItem("ATX Power", MocAction::smOnAtxPower);
            ShowMenuItem("ATX Reset", MocAction::smOnAtxReset);
            ImGui::Separator();
            ShowMenuItem("File Sharing (Virtual Disk)", MocAction::smOnFileSharing);
            ImGui::EndMenu();
        }
    }

    ShowSendKeysMenu();
    ImGui::Separator();

    ShowMenuItem("About...", MocAction::smOnAboutDialog);
    if (MocAction::smOnDebugDialog->IsShown()) {
        ImGui::Separator();
        ShowMenuItem("(Debug Only)", MocAction::smOnDebugDialog);
    }
    ImGui::Separator();
    ShowMenuItem("Exit", MocAction::smOnExitApp);
}

void MocMenu::ShowMenuItem(const char* label, const std::shared_ptr<MocAction>& action)
{
    if (!action->IsShown())
        return;
    const bool enabled = action->IsEnabled();
    const bool clicked = ImGui::MenuItem(label, nullptr, action->IsChecked(), enabled);
    LogItemRect(label);
    if (clicked) {
        // Closed before the click is handed on, so the menu is gone in this
        // very frame; the work itself runs at the next DoActions.
        g_globals.menuOpen.store(false);
        action->OnClicked();
    }
    if (enabled && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", action->GetTooltip().c_str());
}
