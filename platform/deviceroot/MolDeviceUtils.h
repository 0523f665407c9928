#pragma once
// Small file helpers of device enumeration (sysfs and /dev walks). Failures
// are logged on the "System" channel and reported as false; the caller skips
// the candidate.

#include <functional>
#include <string>

namespace MolDeviceUtils {

// Calls fn with the name of every entry of folder ("." and ".." left out), in
// directory order. Logs "Failed to open folder to find file: %s, error %d"
// and returns false when the folder cannot be opened.
bool ForEachFile(const std::string& folder, const std::function<void(const std::string& name)>& fn);
// Like ForEachFile, but a missing folder is a normal, silent outcome (no
// device of that kind is attached) and returns false without a log line.
bool ForEachFileIfExists(const std::string& folder, const std::function<void(const std::string& name)>& fn);

// The whole file (at most maxBytes) with trailing white space removed. Logs
// "Failed to open '%s', error %d" and returns false when it cannot be read.
bool ReadFile(const std::string& path, std::string& text, size_t maxBytes = 4096);

// The target of the symbolic link at path made absolute against the link's
// own folder and normalised lexically (one level only: a udev link to
// "../../ttyACM0" resolves to "/dev/ttyACM0", under a device root to
// "<root>/dev/ttyACM0"). False when path is not a readable link.
bool ResolveLink(const std::string& path, std::string& target);
// The canonical path (all links resolved); false when it does not exist.
bool Canonical(const std::string& path, std::string& resolved);

// The last element of a path ("/a/b/c" -> "c"); drop n trailing elements.
std::string LastElement(const std::string& path);
std::string DropElements(const std::string& path, int n);

} // namespace MolDeviceUtils
