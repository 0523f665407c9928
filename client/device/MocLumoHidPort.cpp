/*
 * Implements the HID control channel. Each public operation first turns an empty idText into the
 * connected device's idText. Operation then builds a MocLumoHidDevice, whose Open walks the hidraw
 * nodes, asks each USB one for its identifier and keeps the one that matches. Operation sends a
 * single request through Exchange and closes the device again. The found flag lets callers tell a
 * device that could not be opened from an exchange that failed, and they log only the latter.
 */
#include "MocLumoHidPort.h"

#include "MocLog.h"
#include "MocLumoDevice.h"
#include "deviceroot/MolHexText.h"
#include "hidraw/MolHidRaw.h"

#include <cstring>
#include <linux/input.h>

namespace {

// A report is the report id, command, item and six argument bytes; requests initialized with fewer
// values are zero-filled up to this size.
constexpr size_t kReportSize = 9;

std::string OrConnected(const std::string& idText)
{
    return idText.empty() ? MocLumoDevice::GetConnectedLumo().idText : idText;
}

// Opens, exchanges one request, closes.
bool Operation(const std::string& idText, const uint8_t request[kReportSize], uint8_t answer[kReportSize], bool& found)
{
    MocLumoHidDevice device;
    // found is set before the exchange so that a caller can report an exchange failure only for a
    // device that was actually opened.
    found = device.Open(idText);
    if (!found) {
        return false;
    }
    const bool ok = device.Exchange(request, answer);
    device.Close();
    return ok;
}

} // namespace

// ---------------------------------------------------------------- device

MocLumoHidDevice::MocLumoHidDevice() = default;

MocLumoHidDevice::~MocLumoHidDevice()
{
    Close();
}

bool MocLumoHidDevice::IsOpen() const
{
    return device != nullptr && device->IsOpen();
}

void MocLumoHidDevice::Close()
{
    if (device != nullptr) {
        device->Close();
    }
    device.reset();
}

bool MocLumoHidDevice::Exchange(const uint8_t request[kReportSize], uint8_t answer[kReportSize])
{
    if (!IsOpen()) {
        return false;
    }
    const int sent = device->SetFeature(request, kReportSize);
    if (sent < 0) {
        MocLog::mSystemLog->Error("Failed to send HID feature, error: %d", -sent);
        return false;
    }
    // The answer is cleared and given the request's report id, which GetFeature needs in the first
    // byte to know which feature report to read.
    std::memset(answer, 0, kReportSize);
    answer[0] = request[0];
    const int got = device->GetFeature(answer, kReportSize);
    if (got < 0) {
        MocLog::mSystemLog->Error("Failed to get HID feature, error: %d", -got);
        return false;
    }
    // Fewer than 3 bytes cannot hold the echoed command and result code; e.g. a request with
    // command 0x0B answered with 0x0B and code 0 passes, while code 1 fails.
    if (got < 3 || answer[1] != request[1] || answer[2] != 0) {
        MocLog::mSystemLog->Error("Unexpected result, cmd %hhu/%hhu, code %hhu/%hhu", request[1], answer[1],
                                  static_cast<uint8_t>(0), answer[2]);
        return false;
    }
    return true;
}

bool MocLumoHidDevice::Open(const std::string& idText)
{
    // Closing first means a reused object never keeps an earlier device when this lookup fails.
    Close();
    uint32_t wanted = 0;
    // An idText that ParseHex8 rejects returns false here, without the warning below.
    if (!MolHexText::ParseHex8(idText, wanted)) {
        return false;
    }
    for (const std::string& name : MolHidRaw::ListNodes()) {
        std::unique_ptr<MolHidRawI> candidate = MolHidRaw::Create();
        if (candidate->Open(MolHidRaw::NodePath(name)) < 0) {
            continue;
        }
        // Only USB devices are asked: a feature report means something else
        // to a Bluetooth keyboard or a vendor's I2C device.
        uint32_t busType = 0;
        if (candidate->GetBusType(busType) < 0 || busType != BUS_USB) {
            continue;
        }
        const uint8_t request[kReportSize] = {0, MocLumoHidPort::kCommandGet, MocLumoHidPort::ItemIdentifier};
        uint8_t answer[kReportSize] = {};
        // The candidate is moved into device so that Exchange can use it; on a mismatch, Close
        // releases it before the next node is tried.
        device = std::move(candidate);
        if (Exchange(request, answer)) {
            // Bytes 3 to 6 are little-endian: 78 56 34 12 gives 0x12345678, which is compared with
            // the parsed idText.
            const uint32_t identifier = static_cast<uint32_t>(answer[3]) | static_cast<uint32_t>(answer[4]) << 8 |
                                        static_cast<uint32_t>(answer[5]) << 16 | static_cast<uint32_t>(answer[6]) << 24;
            if (identifier == wanted) {
                return true;
            }
        }
        Close();
    }
    MocLog::mSystemLog->Warn("No Lumo HID device found or No permission for %s", idText.c_str());
    return false;
}

// ---------------------------------------------------------------- channel

uint8_t MocLumoHidPort::EdidCodeFor(int width, int height)
{
    static const struct {
        int width, height;
        uint8_t code;
    } kCodes[] = {{4096, 2160, 1}, {1920, 1080, 10}, {1280, 720, 11}, {1280, 960, 12},
                  {1024, 768, 13}, {800, 600, 14},   {640, 480, 15},  {1280, 1024, 16}};
    for (const auto& entry : kCodes) {
        if (entry.width == width && entry.height == height) {
            return entry.code;
        }
    }
    return 0;
}

bool MocLumoHidPort::SetVideoEdid(const std::string& idText, int width, int height)
{
    // A size missing from the table still sends code 0; e.g. 1920x1080 sends 10, while 1000x1000
    // sends 0.
    const uint8_t code = EdidCodeFor(width, height);
    const uint8_t request[kReportSize] = {0, kCommandSet, ItemEdid, code};
    uint8_t answer[kReportSize];
    bool found = false;
    if (Operation(OrConnected(idText), request, answer, found)) {
        MocLog::mVideoLog->Info("EDID set to: %hhu", code);
        return true;
    }
    // Only a device that was found but failed the exchange is logged here, so Open's own warning
    // about an absent device is not doubled.
    if (found) {
        MocLog::mVideoLog->Error("Failed to set EDID to %hhu", code);
    }
    return false;
}

bool MocLumoHidPort::SetVideoSharpnesFilter(const std::string& idText, bool enable)
{
    const uint8_t value = enable ? 1 : 0;
    const uint8_t request[kReportSize] = {0, kCommandSet, ItemSharpness, value};
    uint8_t answer[kReportSize];
    bool found = false;
    if (Operation(OrConnected(idText), request, answer, found)) {
        MocLog::mVideoLog->Info("Sharpness filter set to: %hhu", value);
        return true;
    }
    if (found) {
        MocLog::mVideoLog->Error("Failed to set Sharpness filter");
    }
    return false;
}

bool MocLumoHidPort::SetVideoControl(const std::string& idText, uint8_t brightness, uint8_t contrast,
                                     uint8_t saturation, uint8_t hue)
{
    // Bytes 3 to 6 carry the four values; bytes 7 and 8 stay 0.
    const uint8_t request[kReportSize] = {0, kCommandSet, ItemPicture, brightness, contrast, saturation, hue};
    uint8_t answer[kReportSize];
    bool found = false;
    if (Operation(OrConnected(idText), request, answer, found)) {
        MocLog::mVideoLog->Info("Video control set to: %hhu, %hhu, %hhu, %hhu", brightness, contrast, saturation, hue);
        return true;
    }
    if (found) {
        MocLog::mVideoLog->Error("Failed to set video control");
    }
    return false;
}

bool MocLumoHidPort::GetVideoStatus(VideoStatus& status)
{
    const uint8_t request[kReportSize] = {0, kCommandGet, ItemVideoStatus};
    uint8_t answer[kReportSize];
    bool found = false;
    // On failure, status is left untouched.
    if (!Operation(OrConnected(""), request, answer, found)) {
        return false;
    }
    status.inputSignal = (answer[3] & 1) != 0;
    status.statusFlag1 = (answer[3] & 2) != 0;
    status.statusFlag2 = (answer[3] & 4) != 0;
    status.statusByte = answer[4];
    // These words are big-endian, unlike the identifier: byte 5 = 0x01 and byte 6 = 0x02 give
    // 0x0102.
    status.statusWord1 = static_cast<uint16_t>(answer[5] << 8 | answer[6]);
    status.statusWord2 = static_cast<uint16_t>(answer[7] << 8 | answer[8]);
    return true;
}

bool MocLumoHidPort::CanOpen()
{
    MocLumoHidDevice device;
    // The device is closed right after opening; only the outcome of the lookup is returned.
    const bool open = device.Open(MocLumoDevice::GetConnectedLumo().idText);
    device.Close();
    return open;
}
