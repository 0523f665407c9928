#pragma once
// Firmware update and replacement.

class MocFirmware {
public:
    // Offers the firmware carried by the program when it is newer than the device's.
    static void CheckUpdateFromEmbedded();
};
