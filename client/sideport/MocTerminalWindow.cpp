#include "MocTerminalWindow.h"

// The terminal window arrives with the side-port work; until then it never
// exists, so there is nothing to route, draw or destroy.
void MocTerminalWindow::ProcessSDLEvents(const SDL_Event&) {}

void MocTerminalWindow::Draw() {}

void MocTerminalWindow::Destroy() {}

void MocTerminalWindow::SaveBounds() {}

// Seam: the window is created with the side-port work; until then the toggle
// leaves it absent and it is never shown.
void MocTerminalWindow::OnToggleVisibility() {}

bool MocTerminalWindow::IsShown()
{
    return false;
}
