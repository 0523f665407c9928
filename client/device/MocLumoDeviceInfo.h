#pragma once
// Finding Lumo devices. A Lumo shows up as three interfaces that the system
// lists on their own: a USB-serial port (the control link), a camera and an
// audio capture device. A scan (once a second from the main loop while
// nothing is connected, on its own thread):
//   1. lists CH340/CH343 serial candidates (MocRawUsbDevice),
//   2. identifies each port by asking it for its device information and
//      hashing the uid (MocLumoUtils, cached per port and place),
//   3./4. lists the audio and camera identifiers: the text in the last
//      parentheses of every "Lumo (<hex>)" name,
//   5. notices plugging and unplugging, and resets the audio and camera
//      layers once a change has settled with the two lists disagreeing,
//   6./7. pairs every identifier found in both lists with the port whose
//      hash equals the identifier's first 8 hex digits,
//   8. sets the status the main frame shows,
//   9. reconnects automatically to a device that dropped off the bus,
//  10./11. asks for a window title update and publishes the results.
// The published list is immutable; readers hold their own shared pointer.
//
// Threads: ScanDevice, Initialize and Finalize on the main thread; the scan
// on its own thread; the getters anywhere (status and lists are atomics or
// swapped under the mutex).

#include "MocLumoHidPort.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MocLumoDeviceInfo {
public:
    // One serial port of the current scan.
    struct CommInfo {
        std::string port;
        std::string location;
        uint32_t idHash = 0; // 0 while unknown
        // A generic bridge (CH340) that any board may carry, as opposed to a
        // port whose USB name says it is a Lumo's: probed once per appearance.
        bool generic = false;
        std::string usbIdentity; // changes when the device is plugged again ("" unknown)
    };

    // One complete device.
    struct LumoInfo {
        uint32_t id = 0;  // the first 8 characters of idText as hexadecimal
        std::string name; // "Lumo " + idText
        std::string port;
        std::string location;
        std::string idText; // the identifier of the camera and audio names; the device's persistent key
    };

    enum Status : int32_t {
        NotDetected = 0,
        OneDetected = 1,
        MultipleDetected = 2,
        NoCamera = 3,                // a serial port but no camera for 7 scans in a row
        NoCameraPermission = 4,      // the camera could not be opened for lack of permission
        MaybeNoCameraPermission = 5, // a Lumo camera is listed but could not be opened to check it
        Resetting = 6,               // the audio and camera layers are being reset
    };
    // The text the main frame shows for a status ("" outside 0..6).
    static const char* StatusText(int32_t status);

    static void Initialize();
    static void Finalize();

    // The serial candidates (CH340, then CH343), each with idHash 0.
    static std::vector<CommInfo> GetLumoCommDevices();

    // Starts a scan on its own thread unless one is running. Main thread.
    static void ScanDevice();
    // One scan on the calling thread (what the scan thread runs).
    static void ScanDeviceProc();
    static bool IsScanning();

    static std::shared_ptr<const std::vector<LumoInfo>> GetLumoInfoList();
    static int32_t GetStatus();
    // Set by the video capture (statuses 4 and 5).
    static void SetStatus(int32_t status);
    static int32_t GetVideoInputStatus();
    // The video status record of the last successful CheckVideoInputStatus.
    static MocLumoHidPort::VideoStatus GetVideoStatus();

    // Chooses the device: the only one, or the one whose idText is the key
    // ("switch.id" when the device switcher is shown and the key is set,
    // else "lumo.id"). An empty list means the current devices.
    static bool GetSelectedLumo(std::vector<LumoInfo> list, const std::function<void(const LumoInfo&)>& callback);
    // Whether a Lumo camera whose name contains idText is listed now.
    static bool IsLumoExist(const std::string& idText);

    // Video-input status through the HID channel (main loop, once a second
    // while "checkVideoStatus" is set).
    static void CheckVideoInputStatus();
    static bool ShouldContinueCheckVideoInput();

    // Restarts the camera layer; with markStatus the status shows 6 meanwhile.
    static void ResetVideoSubSystem(bool markStatus);

    // Every cache, counter and list back to the start (tests).
    static void ResetForTesting();
};

// Reconnects to a shared USB device that dropped off the bus. Armed by a
// disconnect that started on another thread (MocLumoDevice); the scan calls
// Connect once the device is back and stable, more than 3000 ms after the
// arming and within the time-out, and disarms it as it does. A disconnect
// by the user (on the main thread, not one handed over from another thread)
// disarms it too.
class MocLumoAutoReconnector {
public:
    static void Arm(const std::string& idText, uint32_t timeoutMs);
    static void Disarm();
    static bool IsArmed();
    // Armed and its time-out has not passed (the main frame keeps the last
    // picture meanwhile).
    static bool IsWaiting();
    static std::string TrackedIdText();
    static uint64_t StartTicks();
    static uint32_t TimeoutMs();
};
