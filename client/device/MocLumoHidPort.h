#pragma once
// The Lumo's HID control channel: settings of the device's video input that
// must be in place before, or independently of, the serial link (EDID,
// sharpness filter, picture adjustments) and the video-input status.
//
// Every operation finds the Lumo's raw HID device among the host's hidraw
// nodes (USB-bus devices only) by asking each for its identifier, exchanges
// one pair of 9-byte feature reports with it and closes it again:
//
//   request  00 | command (0x0A set, 0x0B get) | item | arguments (6 bytes)
//   answer   report id | command echoed | result code (0 = ok) | data (6 bytes)
//
// Threads: the callers run on the main thread (connect, the main loop's
// request flags and status poll, the settings window); no state is shared
// between operations, so nothing is locked.

#include <cstdint>
#include <memory>
#include <string>

class MolHidRawI;

class MocLumoHidPort {
public:
    struct VideoStatus {
        bool inputSignal = false; // byte 3 bit 0: the device receives a picture from the target
        bool statusFlag1 = false; // byte 3 bit 1
        bool statusFlag2 = false; // byte 3 bit 2
        uint8_t statusByte = 0;   // byte 4
        uint16_t statusWord1 = 0; // bytes 5 (high) and 6 (low)
        uint16_t statusWord2 = 0; // bytes 7 (high) and 8 (low)
    };

    static constexpr uint8_t kCommandSet = 0x0A;
    static constexpr uint8_t kCommandGet = 0x0B;
    enum Item : uint8_t { ItemVideoStatus = 1, ItemIdentifier = 2, ItemEdid = 4, ItemSharpness = 7, ItemPicture = 8 };

    // An empty idText means the connected device (MocLumoDevice::GetConnectedLumo).
    static bool SetVideoEdid(const std::string& idText, int width, int height);
    static bool SetVideoSharpnesFilter(const std::string& idText, bool enable);
    static bool SetVideoControl(const std::string& idText, uint8_t brightness, uint8_t contrast, uint8_t saturation,
                                uint8_t hue);
    // Of the connected device.
    static bool GetVideoStatus(VideoStatus& status);
    // Whether the connected device's HID interface can be found and opened.
    static bool CanOpen();

    // The EDID code for a requested size (0 for sizes without one).
    static uint8_t EdidCodeFor(int width, int height);
};

// One opened Lumo HID device (internal to the channel, public for tests).
class MocLumoHidDevice {
public:
    MocLumoHidDevice();
    ~MocLumoHidDevice();
    // Finds and opens the hidraw device answering with the identifier of
    // idText (its first 8 characters read as hexadecimal).
    bool Open(const std::string& idText);
    void Close();
    bool IsOpen() const;
    // One request and its answer; false (logged) on a send failure, a failed
    // read or an answer with another command or a non-zero result code.
    bool Exchange(const uint8_t request[9], uint8_t answer[9]);

    // The hidraw descriptor in the real back end is -1 while closed.
    std::unique_ptr<MolHidRawI> device;
};
