#pragma once
// Window placement and title helpers. Main thread only.
//
// SDL2 identifies displays by index, so the first display is 0 and "no
// display" is -1.

#include "MocSettings.h"

#include <SDL.h>

#include <string>

namespace MocUi {

// Index of the first display whose bounds contain the point, or -1.
int FindDisplay(int x, int y);

// Places the window at the saved geometry. A position on no attached display
// becomes centred; a size larger than the display's usable area (its height
// less 50 pixels) is cut down. rect is corrected in place.
void SetWindowPositionAndSizeSafe(SDL_Window* window, MocSettings::Appearance::Rect& rect);
void SetWindowPositionAndSizeSafe(SDL_Window* window, int x, int y, int width, int height);

// The title: "Morvalen Lumo ", then " - " and the user's name for the
// connected (or selected) Lumo, or its id. Only while names are configured
// and "mainWindow.lumoNameInTitle" is set.
void UpdateWindowTitle();
// The title text for a device id (the rule above, without the settings check).
std::string WindowTitleFor(const std::string& idText);

} // namespace MocUi
