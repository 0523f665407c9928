/*
 * Looks up hotkey names and descriptions by id in a fixed table, and builds a hotkey's key-stroke
 * text from its modifier flags and its scancode. Ids are matched by a linear search, so the
 * table's order does not matter for the look-up.
 */
#include "MocHotkeyText.h"

namespace MocUi {

namespace {

struct HotkeyInfo {
    uint32_t id;
    const char* name;
    const char* description;
};

// In the order of the hotkey table: 1, 5, 2, 3, 4, 6, 7.
const HotkeyInfo HotkeyInfoList[] = {
    {1, "Release Keyboard/Mouse Capture", "Release keyboard/mouse capture (if not in Desktop Integration mode)"},
    {5, "Toggle Toolbar", "Toggle Toolbar's visibility"},
    {2, "Toggle Full Screen", "Toggle full screen mode"},
    {3, "Paste Text to Target", "Paste up to 1000 characters from your clipboard to the target device"},
    {4, "Start/Stop A/V Recording", "Start/stop Audio/Video recording"},
    {6, "Send Alt-Tab to Target", "Send Alt+Tab to Target"},
    {7, "Enable/Disable BootMouse", "Enable/disable mouse during boot time"},
};

// Returns the first entry with this id, or null when the table has none.
const HotkeyInfo* FindHotkey(uint32_t id)
{
    for (const HotkeyInfo& info : HotkeyInfoList) {
        if (info.id == id)
            return &info;
    }
    return nullptr;
}

} // namespace

namespace Keys {

const char* GetHotkeyName(uint32_t id)
{
    const HotkeyInfo* info = FindHotkey(id);
    return info ? info->name : "?";
}

const char* GetHotkeyDescription(uint32_t id)
{
    const HotkeyInfo* info = FindHotkey(id);
    return info ? info->description : "?";
}

std::string GetHotkeyKeyStrokes(const MocSettings::Hotkey& hotkey)
{
    std::string text;
    int count = 0;
    // Modifiers are written in this fixed order, each followed by '-', whatever order they were
    // pressed in.
    const struct {
        uint8_t flag;
        const char* name;
    } modifiers[] = {{hotkey.ctrl, "Ctrl"}, {hotkey.shift, "Shift"}, {hotkey.alt, "Alt"}, {hotkey.gui, "Win"}};
    for (const auto& modifier : modifiers) {
        if (modifier.flag) {
            text += modifier.name;
            text += '-';
            ++count;
        }
    }
    const int code = hotkey.scanCode;
    if (code != 0) {
        // Only letters, digits and F1..F12 are named; any other scancode shows as '?'. For
        // example, ctrl and shift with scancode 0x17 give 'A' + 0x13 = 'T', so the text is
        // "Ctrl-Shift-T".
        if (code >= 0x04 && code <= 0x1D)
            text += static_cast<char>('A' + (code - 0x04));
        else if (code >= 0x1E && code <= 0x26)
            text += static_cast<char>('1' + (code - 0x1E));
        else if (code == 0x27)
            text += '0';
        else if (code >= 0x3A && code <= 0x42)
            text += std::string("F") + static_cast<char>('1' + (code - 0x3A));
        else if (code >= 0x43 && code <= 0x45)
            text += std::string("F1") + static_cast<char>('0' + (code - 0x43));
        else
            text += '?';
        ++count;
    }
    // With no key (scancode 0), the last modifier leaves a dangling '-': Ctrl and Alt alone give
    // "Ctrl-Alt-", which becomes "Ctrl-Alt".
    if (!text.empty() && text.back() == '-')
        text.pop_back();
    // A single modifier, or a lone key with no modifier, counts as one part and gives an empty
    // string.
    return count <= 1 ? std::string() : text;
}

} // namespace Keys

} // namespace MocUi
