#include "xkb/MolXkbKeymap.h"

#include "xkb/MolXErrorTrap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <array>
#include <bit>
#include <utility>

namespace {

// Linux evdev key code -> USB HID usage, keyboard page. Written from the
// input-event-codes names; keys without a keyboard-page usage are absent.
constexpr std::pair<uint16_t, uint8_t> kEvdevToHid[] = {
    {1, 0x29},                                                      // ESC
    {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},  // 1..5
    {7, 0x23},   {8, 0x24},   {9, 0x25},   {10, 0x26},  {11, 0x27}, // 6..0
    {12, 0x2D},                                                     // MINUS
    {13, 0x2E},                                                     // EQUAL
    {14, 0x2A},                                                     // BACKSPACE
    {15, 0x2B},                                                     // TAB
    {16, 0x14},  {17, 0x1A},  {18, 0x08},  {19, 0x15},  {20, 0x17}, // Q W E R T
    {21, 0x1C},  {22, 0x18},  {23, 0x0C},  {24, 0x12},  {25, 0x13}, // Y U I O P
    {26, 0x2F},                                                     // LEFTBRACE
    {27, 0x30},                                                     // RIGHTBRACE
    {28, 0x28},                                                     // ENTER
    {29, 0xE0},                                                     // LEFTCTRL
    {30, 0x04},  {31, 0x16},  {32, 0x07},  {33, 0x09},  {34, 0x0A}, // A S D F G
    {35, 0x0B},  {36, 0x0D},  {37, 0x0E},  {38, 0x0F},              // H J K L
    {39, 0x33},                                                     // SEMICOLON
    {40, 0x34},                                                     // APOSTROPHE
    {41, 0x35},                                                     // GRAVE
    {42, 0xE1},                                                     // LEFTSHIFT
    {43, 0x31}, // BACKSLASH (also the ISO key left of Enter; hosts treat 0x31 and 0x32 alike)
    {44, 0x1D},  {45, 0x1B},  {46, 0x06},  {47, 0x19},  {48, 0x05}, // Z X C V B
    {49, 0x11},  {50, 0x10},                                        // N M
    {51, 0x36},                                                     // COMMA
    {52, 0x37},                                                     // DOT
    {53, 0x38},                                                     // SLASH
    {54, 0xE5},                                                     // RIGHTSHIFT
    {55, 0x55},                                                     // KPASTERISK
    {56, 0xE2},                                                     // LEFTALT
    {57, 0x2C},                                                     // SPACE
    {58, 0x39},                                                     // CAPSLOCK
    {59, 0x3A},  {60, 0x3B},  {61, 0x3C},  {62, 0x3D},  {63, 0x3E}, // F1..F5
    {64, 0x3F},  {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43}, // F6..F10
    {69, 0x53},                                                     // NUMLOCK
    {70, 0x47},                                                     // SCROLLLOCK
    {71, 0x5F},  {72, 0x60},  {73, 0x61},                           // KP7 KP8 KP9
    {74, 0x56},                                                     // KPMINUS
    {75, 0x5C},  {76, 0x5D},  {77, 0x5E},                           // KP4 KP5 KP6
    {78, 0x57},                                                     // KPPLUS
    {79, 0x59},  {80, 0x5A},  {81, 0x5B},                           // KP1 KP2 KP3
    {82, 0x62},                                                     // KP0
    {83, 0x63},                                                     // KPDOT
    {85, 0x94},                                                     // ZENKAKUHANKAKU (LANG5)
    {86, 0x64},                                                     // 102ND, the ISO key next to left Shift
    {87, 0x44},                                                     // F11
    {88, 0x45},                                                     // F12
    {89, 0x87},                                                     // RO (International1)
    {90, 0x92},                                                     // KATAKANA (LANG3)
    {91, 0x93},                                                     // HIRAGANA (LANG4)
    {92, 0x8A},                                                     // HENKAN (International4)
    {93, 0x88},                                                     // KATAKANAHIRAGANA (International2)
    {94, 0x8B},                                                     // MUHENKAN (International5)
    {95, 0x8C},                                                     // KPJPCOMMA (International6)
    {96, 0x58},                                                     // KPENTER
    {97, 0xE4},                                                     // RIGHTCTRL
    {98, 0x54},                                                     // KPSLASH
    {99, 0x46},                                                     // SYSRQ (Print Screen)
    {100, 0xE6},                                                    // RIGHTALT
    {102, 0x4A},                                                    // HOME
    {103, 0x52},                                                    // UP
    {104, 0x4B},                                                    // PAGEUP
    {105, 0x50},                                                    // LEFT
    {106, 0x4F},                                                    // RIGHT
    {107, 0x4D},                                                    // END
    {108, 0x51},                                                    // DOWN
    {109, 0x4E},                                                    // PAGEDOWN
    {110, 0x49},                                                    // INSERT
    {111, 0x4C},                                                    // DELETE
    {113, 0x7F},                                                    // MUTE
    {114, 0x81},                                                    // VOLUMEDOWN
    {115, 0x80},                                                    // VOLUMEUP
    {116, 0x66},                                                    // POWER
    {117, 0x67},                                                    // KPEQUAL
    {119, 0x48},                                                    // PAUSE
    {121, 0x85},                                                    // KPCOMMA
    {122, 0x90},                                                    // HANGEUL (LANG1)
    {123, 0x91},                                                    // HANJA (LANG2)
    {124, 0x89},                                                    // YEN (International3)
    {125, 0xE3},                                                    // LEFTMETA
    {126, 0xE7},                                                    // RIGHTMETA
    {127, 0x65},                                                    // COMPOSE (Application)
    {128, 0x78},                                                    // STOP
    {129, 0x79},                                                    // AGAIN
    {130, 0x76},                                                    // PROPS (Menu)
    {131, 0x7A},                                                    // UNDO
    {132, 0x77},                                                    // FRONT (Select)
    {133, 0x7C},                                                    // COPY
    {134, 0x74},                                                    // OPEN (Execute)
    {135, 0x7D},                                                    // PASTE
    {136, 0x7E},                                                    // FIND
    {137, 0x7B},                                                    // CUT
    {138, 0x75},                                                    // HELP
    {179, 0xB6},                                                    // KPLEFTPAREN
    {180, 0xB7},                                                    // KPRIGHTPAREN
    {183, 0x68}, {184, 0x69}, {185, 0x6A}, {186, 0x6B}, {187, 0x6C}, {188, 0x6D}, // F13..F18
    {189, 0x6E}, {190, 0x6F}, {191, 0x70}, {192, 0x71}, {193, 0x72}, {194, 0x73}, // F19..F24
};

constexpr std::array<uint8_t, 256> BuildEvdevTable()
{
    std::array<uint8_t, 256> table{};
    for (const auto& [code, usage] : kEvdevToHid)
        table[code] = usage;
    return table;
}

constexpr std::array<uint8_t, 256> kEvdevTable = BuildEvdevTable();

constexpr uint8_t kHidShift = 0x02;
constexpr uint8_t kHidCtrl = 0x01;
constexpr uint8_t kHidAlt = 0x04;
constexpr uint8_t kHidAltGr = 0x40;           // right Alt, which targets read as AltGr
constexpr uint8_t kLastMainBlockUsage = 0x53; // Num Lock; the keypad follows

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct KeyboardFreer {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

// Real modifier bits that select the third level: the modifiers bound to the
// keys carrying ISO_Level3_Shift or Mode_switch. Mod5 when none is bound.
unsigned LevelThreeMask(XkbDescPtr xkb)
{
    unsigned mask = 0;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        const int count = XkbKeyNumSyms(xkb, keycode);
        const KeySym* syms = XkbKeySymsPtr(xkb, keycode);
        for (int i = 0; i < count; ++i) {
            if (syms[i] == XK_ISO_Level3_Shift || syms[i] == XK_Mode_switch)
                mask |= xkb->map->modmap ? xkb->map->modmap[keycode] : 0;
        }
    }
    return mask ? mask : Mod5Mask;
}

// HID modifier byte for a real modifier mask; false when the mask needs a
// modifier that typed text must not hold (Lock, NumLock, ...).
bool HidModifiers(unsigned mask, unsigned levelThree, uint8_t& hid)
{
    hid = 0;
    if (mask & levelThree) {
        hid |= kHidAltGr;
        mask &= ~levelThree;
    }
    if (mask & ShiftMask)
        hid |= kHidShift;
    if (mask & ControlMask)
        hid |= kHidCtrl;
    if (mask & Mod1Mask)
        hid |= kHidAlt;
    return (mask & ~(ShiftMask | ControlMask | Mod1Mask)) == 0;
}

// The fewest modifiers that select `level` with key type `type`.
bool ModifiersForLevel(const XkbKeyTypeRec& type, int level, unsigned levelThree, uint8_t& hid)
{
    if (level == 0) {
        hid = 0;
        return true;
    }
    bool found = false;
    for (int i = 0; i < type.map_count; ++i) {
        const XkbKTMapEntryRec& entry = type.map[i];
        uint8_t candidate = 0;
        if (!entry.active || entry.level != level || entry.mods.mask == 0 ||
            !HidModifiers(entry.mods.mask, levelThree, candidate))
            continue;
        if (!found || std::popcount(candidate) < std::popcount(hid)) {
            hid = candidate;
            found = true;
        }
    }
    return found;
}

int EffectiveGroup(XkbDescPtr xkb, int keycode, int group)
{
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups <= 0)
        return -1;
    if (group < groups)
        return group;
    const unsigned char info = XkbKeyGroupInfo(xkb, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbRedirectIntoRange: {
        const int target = XkbOutOfRangeGroupNumber(info);
        return target < groups ? target : 0;
    }
    case XkbClampIntoRange: return groups - 1;
    default: return group % groups;
    }
}

// Ranks candidates for one keysym: keys of the main block (usages up to
// Num Lock, 0x53) before the keypad, the ISO-only extra key and the rest, then
// the lowest level, then the lowest usage. So "(" is Shift+9, not the keypad
// parenthesis that evdev maps also carry, and on pc105 "us" the less-than sign
// is Shift+comma, not the ISO key that a target with a US layout reads as a
// backslash.
bool Better(const MolXkbKeymap::KeyStroke& a, const MolXkbKeymap::KeyStroke& b)
{
    const bool aMain = a.usageId <= kLastMainBlockUsage, bMain = b.usageId <= kLastMainBlockUsage;
    if (aMain != bMain)
        return aMain;
    if (a.level != b.level)
        return a.level < b.level;
    return a.usageId < b.usageId;
}

} // namespace

uint8_t MolXkbKeymap::HidUsageFromEvdev(unsigned evdevCode)
{
    return evdevCode < kEvdevTable.size() ? kEvdevTable[evdevCode] : 0;
}

uint32_t MolXkbKeymap::KeysymFromCodePoint(uint32_t codePoint)
{
    switch (codePoint) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
    default: break;
    }
    if ((codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return codePoint;
    if (codePoint >= 0x100 && codePoint <= 0x10FFFF)
        return 0x01000000u + codePoint;
    return 0;
}

std::shared_ptr<const MolXkbKeymap> MolXkbKeymap::Load(const char* displayName, std::string* error)
{
    MolXErrorTrap trap;
    int reason = 0;
    std::unique_ptr<Display, DisplayCloser> display(
        XkbOpenDisplay(const_cast<char*>(displayName), nullptr, nullptr, nullptr, nullptr, &reason));
    if (!display) {
        *error = reason == XkbOD_NonXkbServer ? "no XKB on the X display" : "cannot open the X display";
        return nullptr;
    }
    trap.Watch(display.get());

    XkbStateRec state{};
    if (XkbGetState(display.get(), XkbUseCoreKbd, &state) != Success) {
        *error = "cannot read the keyboard state";
        return nullptr;
    }
    std::unique_ptr<XkbDescRec, KeyboardFreer> xkb(
        XkbGetMap(display.get(), XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
    if (!xkb || !xkb->map || trap.ErrorSeen() || trap.IoErrorSeen()) {
        *error = "cannot read the keyboard map";
        return nullptr;
    }

    auto keymap = std::make_shared<MolXkbKeymap>();
    keymap->mGroup = state.group;
    const unsigned levelThree = LevelThreeMask(xkb.get());
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        if (keycode < 8)
            continue;
        const uint8_t usage = HidUsageFromEvdev(static_cast<unsigned>(keycode - 8));
        if (usage == 0 || usage >= 0xE0)
            continue; // no usage, or a modifier key: neither types a character
        const int group = EffectiveGroup(xkb.get(), keycode, state.group);
        if (group < 0)
            continue;
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb.get(), keycode, group);
        const int width = XkbKeyGroupWidth(xkb.get(), keycode, group);
        for (int level = 0; level < width; ++level) {
            const KeySym keysym = XkbKeySymEntry(xkb.get(), keycode, level, group);
            if (keysym == NoSymbol)
                continue;
            KeyStroke stroke;
            stroke.usageId = usage;
            stroke.level = static_cast<uint8_t>(level);
            if (!ModifiersForLevel(*type, level, levelThree, stroke.modifiers))
                continue;
            auto [it, inserted] = keymap->mStrokes.try_emplace(static_cast<uint32_t>(keysym), stroke);
            if (!inserted && Better(stroke, it->second))
                it->second = stroke;
        }
    }
    return keymap;
}

bool MolXkbKeymap::FindKeysym(uint32_t keysym, KeyStroke& stroke) const
{
    const auto it = mStrokes.find(keysym);
    if (it == mStrokes.end())
        return false;
    stroke = it->second;
    return true;
}

bool MolXkbKeymap::FindCodePoint(uint32_t codePoint, KeyStroke& stroke) const
{
    const uint32_t keysym = KeysymFromCodePoint(codePoint);
    return keysym != 0 && FindKeysym(keysym, stroke);
}
