#pragma once
// Operating-system helpers. Safe from any thread.

#include <string>

namespace MocUtils::Os {

// Folder of the running executable with a trailing "/", from /proc/self/exe;
// "." when it cannot be told (the failure is logged).
std::string GetCurrentExeFolder();

} // namespace MocUtils::Os

namespace MocUi::Os {

// True when the current user belongs to the group "dialout". A failed look-up
// counts as not a member.
bool CheckInGroupDialout();

} // namespace MocUi::Os
