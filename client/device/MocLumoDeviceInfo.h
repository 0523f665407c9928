#pragma once
// Finding Lumo devices and their video status.

class MocLumoDeviceInfo {
public:
    static void ScanDevice();
    static void CheckVideoInputStatus();
    static bool ShouldContinueCheckVideoInput();
};
