#pragma once
// The UART terminal's own SDL window. Main thread only.

#include <SDL.h>

class MocTerminalWindow {
public:
    static void ProcessSDLEvents(const SDL_Event& event);
    static void Draw();
    static void Destroy();
    // Stores the window's bounds in the settings while it is shown.
    static void SaveBounds();
    // Creates and shows the window, or hides or shows it again (the UART
    // terminal action). IsShown: the window exists and is not hidden.
    static void OnToggleVisibility();
    static bool IsShown();
};
