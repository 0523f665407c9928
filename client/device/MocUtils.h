#pragma once
// MocUtils is a namespace spread over several headers, one per concern:
// MocUtilsOs.h (operating-system helpers), MocUtilsString.h (text helpers),
// and the feature queries over the device information and settings here.
// Keep it a namespace: nested groups (Os, String, TargetUsbConfig) live in
// different subsystems.

#include "MocUtilsOs.h"
#include "MocUtilsString.h"

#include <cstdint>
#include <string>

namespace MocUtils {

namespace String {
// The text inside the last pair of parentheses ("Lumo (1A2B3C4D19) Analog
// Stereo" gives "1A2B3C4D19"); empty when there is none.
std::string GetLastBracedString(const std::string& text);
} // namespace String

// Feature queries over the device records (MocLumoMsg::GetDeviceInfo and
// GetDeviceState) and the firmware version. Any thread. Between connections
// the records are reset, so every features-based query is false and every
// firmware-based one answers as for firmware 0.0.
bool IsUsbMSCEnabledOnLumo();
bool IsUsbCdcEnabledOnLumo();
bool IsSharedUsbDevice();
bool IsSharedDriveDevice();
bool IsNetworkLinkDevice();
bool IsUsbBootMouseEnabled();
bool IsUsbVIDMorvalen();
bool IsUsbBootMode();
bool IsUsbCdcEnabledOnHost();
bool IsUsbBootMouseSupported();
bool IsUsbVIDSupported();
bool IsHidCaptureIntegrationModeSupported();
bool IsHidCaptureInIntegrationMode(); // defined with the capture (client/input)

// Scales a waiting time to the link speed ("comm.baudRate").
int GetDesiredCommWaitTimeout(int ms);

// The target-side USB functions of the device (TargetConfig messages).
// Sending is safe from any thread; nothing is answered.
namespace TargetUsbConfig {
void SendTargetConfig(uint8_t deviceType, uint8_t value);
void ConfigUSB(bool enable);
void ConfigMSC(bool enable);
void ConfigCDC(bool enable);
void ConfigVGAUSB2In1(bool enable);
void ConfigPS2(bool enable);
void ConfigBootMouse(bool enable);
void ConfigUsbVID(uint8_t value);
// After every accepted device information (link read thread): brings the
// device's vendor identifier in line with "vid.legacy". May sleep 1 s.
void CheckConfigUsbVID();
} // namespace TargetUsbConfig

} // namespace MocUtils
