#pragma once
// The listening sockets of the simulated camera, audio capture and HID
// endpoints: a Unix socket at a path under the device root.

#include <string>

namespace lumosim {

// A non-blocking, close-on-exec listening socket of `type` (SOCK_STREAM or
// SOCK_SEQPACKET) bound to `path`; -1 with *error ("<what> socket <path>:
// <reason>") when it cannot be made.
int ListenUnix(const std::string& path, int type, const char* what, std::string* error);

} // namespace lumosim
