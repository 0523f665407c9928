#pragma once
// Window placement and title helpers. Main thread only.

#include <SDL.h>

namespace MocUi {

// Index of the display that contains the point, or of the first display.
int FindDisplay(int x, int y);

// Places the window at the saved geometry, pulled back onto a display when
// the saved position would leave it unreachable.
void SetWindowPositionAndSizeSafe(SDL_Window* window, int x, int y, int width, int height);

void UpdateWindowTitle();

} // namespace MocUi
