#pragma once
// Text helpers shared by several subsystems.

#include <string>

namespace MocUtils::String {

// Local time as "YYYYMMDD_HHMMSS", used in file names.
std::string GetCompactDateTimeString();

} // namespace MocUtils::String
