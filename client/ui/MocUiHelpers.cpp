#include "MocUiHelpers.h"

#include "MocClock.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocUtilsOs.h"

#include <SDL.h>

#include <cfloat>
#include <cstdlib>

namespace MocUi {

const char* const kFaqUrl = "https://www.morvalen.com/lumo/faq";

void ShowSectionTitle(const char* text)
{
    ImGui::NewLine();
    if (g_globals.headingFont)
        ImGui::PushFont(g_globals.headingFont);
    ImGui::BulletText("%s", text);
    if (g_globals.headingFont)
        ImGui::PopFont();
}

void ShowTextPairWrapped(const char* label, const char* text)
{
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    ImGui::TextWrapped("%s", text);
}

void ShowStatusText(const ImVec4& colour, const char* text)
{
    const ImVec2 textSize = ImGui::CalcTextSize(text);
    const ImVec2 windowSize = ImGui::GetWindowSize();
    ImGui::SetCursorPos(ImVec2(windowSize.x - textSize.x - 0.5f * textSize.y, windowSize.y - 1.25f * textSize.y));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void UpdateImGuiMousePosition(SDL_Window* window)
{
    // Dear ImGui's SDL2 back end reads the pointer from SDL's global mouse
    // state on X11, which SDL refreshes only on XInput2 raw motion. Pointers
    // moved through XTest (VNC and remote-desktop servers, xdotool) make no
    // raw motion, so the position would stay wherever it was first read and
    // nothing could be hovered or dragged. SDL's own state of the window
    // follows every motion event: it is used while the pointer is over the
    // window, or outside it while a held button captures the mouse; else
    // the pointer is nowhere over the window.
    if (!window)
        return;
    int x = 0, y = 0;
    const Uint32 buttons = SDL_GetMouseState(&x, &y);
    const bool captured = buttons != 0 && (SDL_GetWindowFlags(window) & SDL_WINDOW_MOUSE_CAPTURE) != 0;
    if (SDL_GetMouseFocus() == window || captured)
        ImGui::GetIO().MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
    else
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX); // the pointer is elsewhere
}

bool OpenLink(const std::string& target)
{
    int result = 0;
    if (target.find("://") != std::string::npos) {
        result = SDL_OpenURL(target.c_str());
    } else {
        const std::string command = target + " &";
        result = std::system(command.c_str());
        if (result != 0)
            SDL_SetError("'%s' returned %d", command.c_str(), result);
    }
    if (result != 0) {
        MocLog::mApplicationLog->Error("Failed to open the link in browser: %s", SDL_GetError());
        return false;
    }
    return true;
}

void TextURL(const char* text, const char* target)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_ButtonHovered]);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        OpenLink(target);
    ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    min.y = max.y;
    ImGui::GetWindowDrawList()->AddLine(
        min, max, ImGui::GetColorU32(hovered ? style.Colors[ImGuiCol_ButtonHovered] : style.Colors[ImGuiCol_Button]),
        1.0f);
    if (hovered)
        ImGui::SetTooltip("Open %s", target);
}

namespace Os {

void ShowExtraHomePageContent()
{
    // The group look-up reads the group database; the page is drawn 30 times a
    // second, and membership only takes effect at the next login, so the
    // answer is refreshed every 10 s rather than every frame.
    static uint64_t s_nextCheckTicks = 0;
    static bool s_inGroup = false;
    const uint64_t now = MocClock::Now();
    if (now >= s_nextCheckTicks) {
        s_inGroup = MocUi::Os::CheckInGroupDialout();
        s_nextCheckTicks = now + 10000;
    }
    if (s_inGroup)
        return;
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::NewLine();
    if (g_globals.headingFont)
        ImGui::PushFont(g_globals.headingFont);
    ImGui::TextColored(ImVec4(0.8f, 0.8f, 0.0f, 1.0f), "%s", " Current user not in the 'dialout' group");
    if (g_globals.headingFont)
        ImGui::PopFont();
    ShowTextPairWrapped("   - ",
                        "The current user must be added to the 'dialout' group to establish a connection with Lumo.");
    ShowTextPairWrapped("   - ", "Run this command to add current user to group 'dialout', then restart the computer:");
    ImGui::TextColored(ImVec4(1.0f, 0.0f, 0.0f, 1.0f), "%s", "      sudo usermod -a -G dialout $USER");
}

} // namespace Os

} // namespace MocUi
