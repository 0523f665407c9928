#pragma once
// The texts of the host hotkeys: names and descriptions of the hotkey table
// and the key strokes of one hotkey, for the information page, the menu and
// the capture's notifications. Any thread.

#include "MocSettings.h"

#include <cstdint>
#include <string>

namespace MocUi {

namespace Keys {
// Texts of the hotkey table, "?" for an id not in it.
const char* GetHotkeyName(uint32_t id);
const char* GetHotkeyDescription(uint32_t id);
// "Ctrl-Shift-T" style text; empty when fewer than two parts.
std::string GetHotkeyKeyStrokes(const MocSettings::Hotkey& hotkey);
} // namespace Keys

} // namespace MocUi
