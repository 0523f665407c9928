#pragma once
// The device root: where the client looks for the system paths that describe
// attached devices (/sys/bus/usb-serial/devices, /dev/serial/by-id, the
// camera, audio and HID listings). Normally that is "/" itself. When the
// environment variable LUMO_DEVICE_ROOT names a folder, every such path is
// looked up beneath it instead and the simulated back ends (camera, audio
// source, HID endpoint served by lumo-sim through that folder) replace the
// real V4L2, SDL and hidraw ones. The enumeration code is the same in both
// cases; only the root and the transport differ.
//
// Threads: any. The environment is read on every call unless a test has set
// an explicit root with SetOverride (no setenv races between test threads).

#include <string>

namespace MolDeviceRoot {

// The root folder without a trailing slash; empty for the real system.
std::string Get();
// True when a device root is in use (simulated back ends).
bool IsSimulated();
// The path under the root for an absolute system path: Map("/dev") is
// "/dev" on the real system and "<root>/dev" with a device root.
std::string Map(const std::string& systemPath);

// Tests: use this root instead of the environment (an empty string selects
// the real system). ClearOverride goes back to the environment.
void SetOverride(const std::string& root);
void ClearOverride();

} // namespace MolDeviceRoot
