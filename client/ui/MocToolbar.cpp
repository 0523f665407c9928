#include "MocToolbar.h"

// The toolbar's buttons and docking arrive with the window and actions work;
// until then it shows nothing and consumes no event.
void MocToolbar::Initialize() {}

void MocToolbar::Show() {}

bool MocToolbar::HandleEvent(const SDL_Event&)
{
    return false;
}
