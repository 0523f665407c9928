/*
 * Keeps the main window on an attached display and sets its title from the device in use.
 * FindDisplay maps a saved point to a display index, and SetWindowPositionAndSizeSafe uses it to
 * decide whether the saved position stays or becomes centred, then trims the size to that
 * display's usable area before placing the window. UpdateWindowTitle takes the connected device's
 * id, falls back to the one the settings select, and passes it to WindowTitleFor, which looks up
 * the user's name for it in the settings.
 */
#include "MocUiWindow.h"

#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoDevice.h"
#include "MocLumoDeviceInfo.h"

#include <algorithm>

namespace MocUi {

namespace {

// The id of the Lumo the settings select among the detected ones.
std::string SelectedLumoId()
{
    std::string id;
    // If the callback is never called, id stays empty, and WindowTitleFor turns that into the bare
    // prefix.
    MocLumoDeviceInfo::GetSelectedLumo({}, [&id](const MocLumoDeviceInfo::LumoInfo& lumo) { id = lumo.idText; });
    return id;
}

} // namespace

int FindDisplay(int x, int y)
{
    const int count = SDL_GetNumVideoDisplays();
    // Zero displays or an error count both leave nothing to test, so the point is reported as on
    // no display.
    if (count < 1) {
        MocLog::mSystemLog->Error("Failed to get displays' info, error %s", SDL_GetError());
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) != 0) {
            MocLog::mSystemLog->Warn("Failed to get display's bounds, error %s", SDL_GetError());
            // A display whose bounds cannot be read is skipped rather than ending the search, so a
            // later display may still match.
            continue;
        }
        // Bounds are half-open: for a display at x 0 with width 1920, x 1919 is inside and x 1920
        // is not.
        if (x >= bounds.x && x < bounds.x + bounds.w && y >= bounds.y && y < bounds.y + bounds.h)
            return i;
    }
    return -1;
}

void SetWindowPositionAndSizeSafe(SDL_Window* window, MocSettings::Appearance::Rect& rect)
{
    if (!window)
        return;
    int display = -1;
    // A centred position is a marker rather than coordinates, so it is not looked up.
    if (!SDL_WINDOWPOS_ISCENTERED(rect.x)) {
        display = FindDisplay(rect.x, rect.y);
        if (display < 0) {
            MocLog::mApplicationLog->Info("Set window position to center from (%d,%d)", rect.x, rect.y);
            rect.x = SDL_WINDOWPOS_CENTERED;
            rect.y = SDL_WINDOWPOS_CENTERED;
        }
    }
    // Centred or unmatched positions take the display the window currently sits on for the size
    // limits.
    if (SDL_WINDOWPOS_ISCENTERED(rect.x) || display < 0) {
        display = SDL_GetWindowDisplayIndex(window);
        if (display < 0) {
            MocLog::mSystemLog->Error("Failed to get display for the window, Error: %s", SDL_GetError());
            // Without a display nothing is moved or resized, and rect keeps any centring set
            // above.
            return;
        }
    }
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0) {
        MocLog::mSystemLog->Error("Failed to get usable screen area, error: %s", SDL_GetError());
        // Without the usable area the size cannot be checked, so only the position is applied.
        SDL_SetWindowPosition(window, rect.x, rect.y);
        return;
    }
    // 50 pixels of height are kept free: with a usable area 1080 high, a saved height of 1060
    // becomes 1030, and a width within usable.w is kept.
    const int allowedHeight = usable.h - 50;
    if (rect.height > allowedHeight || rect.width > usable.w) {
        const int width = std::min(rect.width, usable.w);
        const int height = rect.height <= allowedHeight ? rect.height : allowedHeight;
        MocLog::mApplicationLog->Info("Set window size to (%d,%d) from (%d,%d)", width, height, rect.width,
                                      rect.height);
        rect.width = width;
        rect.height = height;
        SDL_SetWindowSize(window, width, height);
    }
    SDL_SetWindowPosition(window, rect.x, rect.y);
}

void SetWindowPositionAndSizeSafe(SDL_Window* window, int x, int y, int width, int height)
{
    // The local rect takes the corrections, which this overload's caller does not see.
    MocSettings::Appearance::Rect rect{x, y, width, height};
    SetWindowPositionAndSizeSafe(window, rect);
}

std::string WindowTitleFor(const std::string& idText)
{
    std::string title = "Morvalen Lumo ";
    // An empty id gives the bare prefix without reading the settings.
    if (idText.empty())
        return title;
    const auto& names = MocSettings::Get().lumo.lumoNames;
    const auto found = names.find(idText);
    // An id mapped to an empty name is shown as the id itself, after the prefix.
    if (found != names.end() && !found->second.empty())
        return title + " - " + found->second;
    return title + idText;
}

void UpdateWindowTitle()
{
    const auto& settings = MocSettings::Get();
    if (!settings.appearance.mainWindowLumoNameInTitle || settings.lumo.lumoNames.empty() || !g_globals.mainWindow)
        return;
    std::string id = MocLumoDevice::GetConnectedLumo().idText;
    // While nothing is connected, the connected entry's id is replaced by the selected device's
    // id.
    if (!MocLumoDevice::IsConnected())
        id = SelectedLumoId();
    SDL_SetWindowTitle(g_globals.mainWindow, WindowTitleFor(id).c_str());
}

} // namespace MocUi
