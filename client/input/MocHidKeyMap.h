#pragma once
// Host input turned into USB HID keyboard values (usage page 0x07).
//
// An SDL scancode is used unchanged as the usage ID. Live key events need only
// GetHidModifiers; typed text goes one character at a time through
// GetUtf8HidUsageId (fixed per-layout table for two-byte UTF-8 characters)
// and, only when that fails, GetAsciiHidUsageId (one byte through the host's
// keymap). The caller stops when `remaining` reaches 0 or the byte at the
// cursor is NUL.
//
// Threads: GetHidModifiers from any thread; the two translation functions run
// on the typing worker. They read the immutable table and the host keymap
// (a cached reverse map built once under a lock) and keep their working data
// local to the call. Text is a secret: nothing here logs its characters.

#include "MocUtilsOs.h"

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One character of the per-layout table: 8 bytes.
struct HidUsage {
    uint32_t codePoint;          // descriptive; the look-up compares utf8 only
    std::array<uint8_t, 2> utf8; // the character's UTF-8 bytes as they appear in text
    uint8_t usageId;             // key to press, keyboard page 0x07
    uint8_t modifiers;           // modifier byte held while the key is pressed
};
static_assert(sizeof(HidUsage) == 8, "HidUsage is an 8-byte record");

struct KeyboardHidUsageRecord {
    MocUtils::Os::KeyboardLayout layout;
    std::vector<HidUsage> usages;
};

// Two-byte UTF-8 characters (U+0080..U+07FF) that the layouts EnglishUk,
// German and French type differently from a US keyboard. Built during static
// initialisation and never changed.
extern const std::array<KeyboardHidUsageRecord, 3> KeyboardHidUsageMap;

class MocHidKeyMap {
public:
    // Report modifier bits (boot-keyboard layout).
    static constexpr uint8_t kLeftCtrl = 0x01;
    static constexpr uint8_t kLeftShift = 0x02;
    static constexpr uint8_t kLeftAlt = 0x04;
    static constexpr uint8_t kLeftGui = 0x08;
    static constexpr uint8_t kRightCtrl = 0x10;
    static constexpr uint8_t kRightShift = 0x20;
    static constexpr uint8_t kRightAlt = 0x40; // also AltGr (KMOD_MODE)
    static constexpr uint8_t kRightGui = 0x80;

    // SDL modifier state to the report's modifier byte. Lock keys are not carried.
    static uint8_t GetHidModifiers(SDL_Keymod mod);

    // Two-byte table look-up for `layout`. On success advances cursor by 2 and
    // lowers remaining by 2; on failure changes nothing.
    static bool GetUtf8HidUsageId(MocUtils::Os::KeyboardLayout layout, const char*& cursor, size_t& remaining,
                                  uint8_t& usageId, uint8_t& modifiers);

    // Highest usage a translation returns (Right GUI); SDL's extended
    // scancodes above it are refused.
    static constexpr unsigned kMaxUsageId = 0xE7;

    // One byte through the host keymap: SDL names the key, the host's XKB
    // layout tells which key and modifiers (Shift, AltGr) type it; without an
    // X display, SDL's keymap gives the key and no modifiers. An upper-case
    // ASCII letter always adds Left Shift. Always consumes exactly one byte
    // (cursor + 1, remaining - 1), whether it succeeds or not; remaining must
    // be at least 1.
    static bool GetAsciiHidUsageId(const char*& cursor, size_t& remaining, uint8_t& usageId, uint8_t& modifiers);

    // Reads the host's XKB layout again for GetAsciiHidUsageId. The layout is
    // read once on first use and does not follow later layout or group
    // switches by itself, so a paste calls this before it starts typing.
    // Any thread; opens and closes its own X connection.
    static void RefreshHostKeymap();
};
