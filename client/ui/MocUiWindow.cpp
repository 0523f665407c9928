#include "MocUiWindow.h"

#include "MocGlobals.h"

#include <algorithm>

namespace MocUi {

int FindDisplay(int x, int y)
{
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) == 0 && x >= bounds.x && x < bounds.x + bounds.w && y >= bounds.y &&
            y < bounds.y + bounds.h)
            return i;
    }
    return 0;
}

void SetWindowPositionAndSizeSafe(SDL_Window* window, int x, int y, int width, int height)
{
    if (!window)
        return;
    SDL_Rect usable {0, 0, width, height};
    const bool centred = SDL_WINDOWPOS_ISCENTERED(x) || SDL_WINDOWPOS_ISCENTERED(y);
    const int display = centred ? 0 : FindDisplay(x, y);
    SDL_GetDisplayUsableBounds(display, &usable);
    width = std::clamp(width, 400, std::max(400, usable.w));
    height = std::clamp(height, 300, std::max(300, usable.h));
    SDL_SetWindowSize(window, width, height);
    if (centred) {
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        return;
    }
    x = std::clamp(x, usable.x, std::max(usable.x, usable.x + usable.w - width));
    y = std::clamp(y, usable.y, std::max(usable.y, usable.y + usable.h - height));
    SDL_SetWindowPosition(window, x, y);
}

void UpdateWindowTitle()
{
    if (g_globals.mainWindow)
        SDL_SetWindowTitle(g_globals.mainWindow, "Morvalen Lumo");
}

} // namespace MocUi
