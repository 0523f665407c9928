#pragma once
// The side menu that drops out of the toolbar's menu button. Main thread.

#include "imgui.h"

class MocMenu {
public:
    // x, y: the toolbar's stored position; itemSize: its outer item size.
    static void ShowMenu(float x, float y, ImVec2 itemSize);
};
