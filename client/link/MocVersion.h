#pragma once
// Version values of the system: the application, the device firmware (from
// the device information) and the device's A/V firmware (from its identifier).
// FirmwareVersion is written by the link read thread; use the accessors from
// other threads.

#include <cstdint>
#include <string>

class MocVersion {
public:
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string text = "0.0";

    MocVersion() = default;
    MocVersion(int32_t major_, int32_t minor_, int32_t patch_);
    MocVersion(int32_t major_, int32_t minor_);
    // One digit each: '0'..'9' give 0..9, letters give 10..35, anything else 0.
    MocVersion(char majorDigit, char minorDigit);

    static const MocVersion AppVersion;
    static MocVersion GetFirmwareVersion();
    static void SetFirmwareVersion(const MocVersion& version);
    static MocVersion GetAvFirmwareVersion();
    static void SetAvFirmwareVersion(const MocVersion& version);

    // Compares the firmware version of the device information record.
    static bool IsFirmwareLessThan(int major, int minor);
};
