#pragma once
// Serial candidates for a Lumo's control link: CH340 bridges found through
// /sys/bus/usb-serial/devices (USB ids 1a86:7523) and CH343 bridges found
// through their /dev/serial/by-id names ("usb-Morvalen_Lumo_Serial_<id>-...").
// All paths are looked up under the device root (deviceroot/MolDeviceRoot.h).
// Any thread; no state.

#include <string>
#include <vector>

class MocRawUsbDevice {
public:
    struct CH34x {
        std::string port;        // the node to open: /dev/ttyUSB0, /dev/ttyACM0 (under the device root)
        std::string serialId;    // CH343 only: the serial identifier of the by-id name
        std::string location;    // where it sits on the USB tree (USB device folder or by-path name)
        std::string usbIdentity; // CH340 only: "<busnum>:<devnum>", new on every plug; "" when unknown
    };

    // CH340 candidates first, then CH343.
    static std::vector<CH34x> ScanCh34x();
    static std::vector<CH34x> ScanCh340();
    static std::vector<CH34x> ScanCh343();

    // The serial identifier of a CH343 by-id name: the name must contain the
    // maker's prefix, followed by 7 capitals and 2 or 3 capitals or
    // digits, then "-". False for any other name.
    static bool ParseCh343Name(const std::string& name, std::string& serialId);
};
