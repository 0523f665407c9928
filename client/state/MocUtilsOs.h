#pragma once
// Operating-system helpers. Safe from any thread.

#include <cstdint>
#include <string>

namespace MocUtils::Os {

// The host's active keyboard layout, as far as text typing on the target
// cares. The values are stable (they select the paste road).
enum class KeyboardLayout : uint8_t {
    Unsupported = 0, // any other layout, or the look-up failed
    EnglishUs = 1,   // XKB group "English (US)"
    EnglishUk = 2,   // "English (UK)"
    German = 3,      // "German", "German (QWERTY)"
    French = 4,      // "French", "French (AZERTY)"
};

// Reads the active XKB group of the default X display and names its layout.
// Opens and closes its own display connection on every call and keeps no
// state; any failure (no display, no XKB, an X protocol error) gives
// Unsupported and never ends the process. Meant for the main thread.
KeyboardLayout GetKeyboardLayout();
// The layout that an XKB group name selects; exact, case-sensitive match.
KeyboardLayout KeyboardLayoutFromName(const std::string& groupName);

// Folder of the running executable with a trailing "/", from /proc/self/exe;
// "." when it cannot be told (the failure is logged).
std::string GetCurrentExeFolder();

} // namespace MocUtils::Os

namespace MocUi::Os {

// True when the current user belongs to the group "dialout". A failed look-up
// counts as not a member.
bool CheckInGroupDialout();

} // namespace MocUi::Os
