#include "MocHidKeyMap.h"

#include "MocLog.h"
#include "xkb/MolXkbKeymap.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <string>

using MocUtils::Os::KeyboardLayout;

const std::array<KeyboardHidUsageRecord, 3> KeyboardHidUsageMap = {{
    {KeyboardLayout::EnglishUk,
     {
         {0x00AC, {0xC2, 0xAC}, 0x35, 0x02}, // ¬  Grave Accent and Tilde
         {0x00A3, {0xC2, 0xA3}, 0x20, 0x02}, // £  3 and #
     }},
    {KeyboardLayout::German,
     {
         {0x00FC, {0xC3, 0xBC}, 0x2F, 0x00}, // ü  [ and {
         {0x00F6, {0xC3, 0xB6}, 0x33, 0x00}, // ö  ; and :
         {0x00E4, {0xC3, 0xA4}, 0x34, 0x00}, // ä  ' and "
         {0x00DC, {0xC3, 0x9C}, 0x2F, 0x02}, // Ü
         {0x00D6, {0xC3, 0x96}, 0x33, 0x02}, // Ö
         {0x00C4, {0xC3, 0x84}, 0x34, 0x02}, // Ä
         {0x00DF, {0xC3, 0x9F}, 0x2D, 0x00}, // ß  - and _
         {0x00A7, {0xC2, 0xA7}, 0x20, 0x02}, // §  3 and #
     }},
    {KeyboardLayout::French,
     {
         {0x00A3, {0xC2, 0xA3}, 0x30, 0x02}, // £  ] and }
         {0x00B5, {0xC2, 0xB5}, 0x31, 0x02}, // µ  \ and |
         {0x00A7, {0xC2, 0xA7}, 0x38, 0x02}, // §  / and ?
         {0x00B0, {0xC2, 0xB0}, 0x2D, 0x02}, // °  - and _
         {0x00B2, {0xC2, 0xB2}, 0x35, 0x00}, // ²  Grave Accent and Tilde
         {0x00E9, {0xC3, 0xA9}, 0x1F, 0x00}, // é  2 and @
         {0x00E8, {0xC3, 0xA8}, 0x24, 0x00}, // è  7 and &
         {0x00E7, {0xC3, 0xA7}, 0x26, 0x00}, // ç  9 and (
         {0x00E0, {0xC3, 0xA0}, 0x27, 0x00}, // à  0 and )
         {0x00F9, {0xC3, 0xB9}, 0x34, 0x00}, // ù  ' and "
     }},
}};

uint8_t MocHidKeyMap::GetHidModifiers(SDL_Keymod mod)
{
    uint8_t bits = 0;
    if (mod & KMOD_LCTRL)
        bits |= kLeftCtrl;
    if (mod & KMOD_LSHIFT)
        bits |= kLeftShift;
    if (mod & KMOD_LALT)
        bits |= kLeftAlt;
    if (mod & KMOD_LGUI)
        bits |= kLeftGui;
    if (mod & KMOD_RCTRL)
        bits |= kRightCtrl;
    if (mod & KMOD_RSHIFT)
        bits |= kRightShift;
    if (mod & KMOD_RALT)
        bits |= kRightAlt;
    if (mod & KMOD_RGUI)
        bits |= kRightGui;
    if (mod & KMOD_MODE)
        bits |= kRightAlt; // AltGr shares the Right Alt bit
    return bits;
}

bool MocHidKeyMap::GetUtf8HidUsageId(KeyboardLayout layout, const char*& cursor, size_t& remaining, uint8_t& usageId,
                                     uint8_t& modifiers)
{
    if (remaining < 2 || static_cast<uint8_t>(cursor[0]) < 0x80)
        return false;
    for (const KeyboardHidUsageRecord& record : KeyboardHidUsageMap) {
        if (record.layout != layout)
            continue;
        for (const HidUsage& usage : record.usages) {
            if (static_cast<uint8_t>(cursor[0]) == usage.utf8[0] && static_cast<uint8_t>(cursor[1]) == usage.utf8[1]) {
                usageId = usage.usageId;
                modifiers = usage.modifiers;
                cursor += 2;
                remaining -= 2;
                return true;
            }
        }
        return false;
    }
    return false;
}

namespace {

// The reverse map of the host's XKB layout, shared by every typing worker.
// Loaded on first use and again by RefreshHostKeymap; null when no X display
// or no XKB is there, and then the SDL keymap alone is used.
std::mutex s_keymapMutex;
std::shared_ptr<const MolXkbKeymap> s_keymap;
bool s_keymapTried = false;

std::shared_ptr<const MolXkbKeymap> LoadHostKeymap()
{
    std::string error;
    std::shared_ptr<const MolXkbKeymap> keymap = MolXkbKeymap::Load(nullptr, &error);
    if (keymap)
        MocLog::mKeyboardLog->Debug("Host keymap read: group %d, %zu characters", keymap->Group(), keymap->Size());
    else
        MocLog::mKeyboardLog->Info("Host keymap not readable (%s); typing through the SDL keymap", error.c_str());
    return keymap;
}

std::shared_ptr<const MolXkbKeymap> HostKeymap()
{
    std::lock_guard<std::mutex> lock(s_keymapMutex);
    if (!s_keymapTried) {
        s_keymap = LoadHostKeymap();
        s_keymapTried = true;
    }
    return s_keymap;
}

} // namespace

void MocHidKeyMap::RefreshHostKeymap()
{
    std::shared_ptr<const MolXkbKeymap> keymap = LoadHostKeymap();
    std::lock_guard<std::mutex> lock(s_keymapMutex);
    s_keymap = std::move(keymap);
    s_keymapTried = true;
}

bool MocHidKeyMap::GetAsciiHidUsageId(const char*& cursor, size_t& remaining, uint8_t& usageId, uint8_t& modifiers)
{
    // Room behind the NUL: SDL may look past a lone UTF-8 lead byte.
    const char name[8] = {*cursor};
    const uint8_t byte = static_cast<uint8_t>(name[0]);
    ++cursor;
    --remaining;
    // Typed text is a secret: no log line names the byte itself.
    const SDL_Keycode key = SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) {
        MocLog::mApplicationLog->Warn("Unknown character: not in the host keymap");
        return false;
    }

    uint8_t hidModifiers = 0;
    unsigned scancode = 0;
    MolXkbKeymap::KeyStroke stroke;
    const std::shared_ptr<const MolXkbKeymap> keymap = HostKeymap();
    if (keymap && key > 0 && keymap->FindCodePoint(static_cast<uint32_t>(key), stroke)) {
        scancode = stroke.usageId;
        hidModifiers = stroke.modifiers;
    } else {
        // SDL's keymap knows the key but not the modifiers it needs. A key
        // code without a key (a line feed, say) gives scancode 0, which
        // fills a report slot without pressing anything.
        scancode = SDL_GetScancodeFromKey(key);
    }
    // Usages above 0xE7 are not keyboard keys a boot keyboard can send.
    if (scancode > kMaxUsageId) {
        MocLog::mApplicationLog->Warn("char to paste is out of the range: scancode %x", scancode);
        return false;
    }
    usageId = static_cast<uint8_t>(scancode);
    modifiers = hidModifiers;
    if (byte < 0x80 && std::isupper(byte))
        modifiers |= kLeftShift;
    MocLog::mKeyboardLog->Trace("Translate: usageId %02hhX, modifiers 0x%02hhX", usageId, modifiers);
    return true;
}
