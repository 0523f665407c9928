#pragma once
// Reverse keyboard map of the X server's active XKB layout: which key, with
// which modifiers, types a given character on this host.
//
// Load() opens its own display connection, reads the core keyboard's key
// types, key symbols and modifier map for the layout group that is active at
// that moment, and keeps only the answer table (keysym -> HID usage and HID
// modifier byte); the connection is closed before it returns. The result is
// immutable and safe to share between threads. It does not follow later
// layout or group switches: load again for that.
//
// X keycodes become Linux evdev codes (keycode - 8), which become USB HID
// usages of the keyboard page (0x07) through our own table.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class MolXkbKeymap {
public:
    struct KeyStroke {
        uint8_t usageId = 0;   // keyboard page usage, 0x04..0xE7
        uint8_t modifiers = 0; // HID modifier byte: Shift 0x02, AltGr (right Alt) 0x40, ...
        uint8_t level = 0;     // XKB shift level inside the group, 0 = plain key
    };

    // displayName null means $DISPLAY. Null result with *error set when there
    // is no display, no XKB, or the keymap cannot be read. Any thread.
    static std::shared_ptr<const MolXkbKeymap> Load(const char* displayName, std::string* error);

    // The key that types `keysym` on the loaded group: a key of the main
    // block before the keypad, the ISO-only extra key (0x64) and the rest,
    // then the lowest level.
    bool FindKeysym(uint32_t keysym, KeyStroke& stroke) const;
    // Same for a Unicode code point: Latin-1 and the control keys Backspace,
    // Tab, Return, Escape and Delete by their classic keysyms, the rest by
    // their Unicode keysyms (0x01000000 + code point).
    bool FindCodePoint(uint32_t codePoint, KeyStroke& stroke) const;

    int Group() const { return mGroup; }
    size_t Size() const { return mStrokes.size(); }

    // USB HID keyboard usage of a Linux evdev key code (KEY_A = 30 -> 0x04);
    // 0 when the key has no usage on the keyboard page up to 0xE7.
    static uint8_t HidUsageFromEvdev(unsigned evdevCode);
    // Keysym that stands for a code point (0 when none), as FindCodePoint uses.
    static uint32_t KeysymFromCodePoint(uint32_t codePoint);

private:
    int mGroup = 0;
    std::unordered_map<uint32_t, KeyStroke> mStrokes;
};
