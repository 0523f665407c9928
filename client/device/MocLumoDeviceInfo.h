#pragma once
// Finding Lumo devices and their video status.

#include <cstdint>
#include <string>

class MocLumoDeviceInfo {
public:
    // A detected device.
    struct LumoInfo {
        uint32_t id = 0;
        std::string name;
        std::string port;
        std::string location;
        std::string idText;
    };

    static void ScanDevice();
    static void CheckVideoInputStatus();
    static bool ShouldContinueCheckVideoInput();
    // Whether the device with this identifier is still present in the system.
    static bool IsLumoExist(const std::string& idText);
};
