#include "MocMenu.h"

// Seam: the side menu arrives with the menu work; nothing is drawn yet.
void MocMenu::ShowMenu(float, float, ImVec2) {}
