#pragma once
// The side menu: a small borderless window that drops out of the toolbar's
// menu button while g_globals.menuOpen is set. Every item draws from one
// MocAction (shown, enabled, checked, tooltip); choosing an item closes the
// menu at once and only marks the action pending, so its work runs at the
// next MocAction::DoActions. Main thread, between NewFrame and Render.

#include "imgui.h"

#include <memory>

class MocAction;

class MocMenu {
public:
    // x, y: the toolbar's stored position; itemSize: its outer item size.
    // Called by the toolbar once per frame while the menu is open.
    static void ShowMenu(float x, float y, ImVec2 itemSize);
    // The items and submenus, inside the menu window.
    static void ShowMenuContents();
    // One item under the menu's own label; nothing when the action is hidden.
    static void ShowMenuItem(const char* label, const std::shared_ptr<MocAction>& action);
};
