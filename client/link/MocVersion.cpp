/*
 * Builds version values and their texts, and keeps the process-wide firmware and A/V firmware
 * versions under one mutex, so readers on other threads always get a whole copy.
 * IsFirmwareLessThan reads the device information record instead of the stored firmware version.
 */
#include "MocVersion.h"

#include "MocLumoMsg.h"

#include <mutex>

namespace {
std::mutex s_mutex;
MocVersion s_firmwareVersion;   // under s_mutex
MocVersion s_avFirmwareVersion; // under s_mutex

int32_t DigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 0;
}
} // namespace

const MocVersion MocVersion::AppVersion(1, 6, 4);

// The text has three parts, for example (1, 6, 4) gives "1.6.4".
MocVersion::MocVersion(int32_t major_, int32_t minor_, int32_t patch_)
    : major(major_), minor(minor_), patch(patch_),
      text(std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_))
{}

// The text has two parts and patch is 0, for example (2, 10) gives "2.10".
MocVersion::MocVersion(int32_t major_, int32_t minor_)
    : major(major_), minor(minor_), patch(0), text(std::to_string(major_) + "." + std::to_string(minor_))
{}

MocVersion::MocVersion(char majorDigit, char minorDigit) : MocVersion(DigitValue(majorDigit), DigitValue(minorDigit)) {}

MocVersion MocVersion::GetFirmwareVersion()
{
    std::lock_guard lock(s_mutex);
    return s_firmwareVersion;
}

void MocVersion::SetFirmwareVersion(const MocVersion& version)
{
    std::lock_guard lock(s_mutex);
    s_firmwareVersion = version;
}

MocVersion MocVersion::GetAvFirmwareVersion()
{
    std::lock_guard lock(s_mutex);
    return s_avFirmwareVersion;
}

void MocVersion::SetAvFirmwareVersion(const MocVersion& version)
{
    std::lock_guard lock(s_mutex);
    s_avFirmwareVersion = version;
}

// Worked case: device firmware 3.2 against (3, 5) is true; against (2, 9) it is false.
bool MocVersion::IsFirmwareLessThan(int major, int minor)
{
    const MoMsg::Body::LumoInfo info = MocLumoMsg::GetDeviceInfo();
    return info.firmwareMajor < major || (info.firmwareMajor == major && info.firmwareMinor < minor);
}
