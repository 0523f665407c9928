#pragma once
// Feature queries over the device records that the link engine keeps, and
// the link-speed scaling of waiting times. Part of the MocUtils namespace
// (see MocUtils.h); here, beside the engine, so that the engine and every
// layer above it may ask them.

#include <cstdint>

namespace MocUtils {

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

// Scales a waiting time to the link speed ("comm.baudRate").
int GetDesiredCommWaitTimeout(int ms);

} // namespace MocUtils
