/*
 * Lists the video4linux nodes under the device root and creates the camera back end that matches
 * that root. List takes the video<N> entries of the class folder in node-number order and reads
 * each one's name. It records every name in seen, and probes only the nodes whose names the filter
 * accepts: through the simulator's socket test or through a V4L2 capability query. Create uses the
 * same IsSimulated test, so the listing and the opening agree on the back end.
 */
#include "v4l2/MolCamera.h"

#include "deviceroot/MolDeviceRoot.h"
#include "deviceroot/MolDeviceUtils.h"
#include "deviceroot/MolSimSocket.h"
#include "v4l2/MolSimCamera.h"
#include "v4l2/MolV4l2Camera.h"

#include <algorithm>
#include <cstdlib>

namespace {

// "video12" -> 12; -1 for names that are not video nodes.
int NodeNumber(const std::string& entry)
{
    // The name needs at least one character after "video", so "video" alone is rejected.
    if (entry.size() <= 5 || entry.compare(0, 5, "video") != 0) {
        return -1;
    }
    int number = 0;
    for (size_t i = 5; i < entry.size(); ++i) {
        // Checking before the multiply keeps the value at or below 1000009, well inside int. Any
        // non-digit rejects the whole name, so "video12a" gives -1.
        if (entry[i] < '0' || entry[i] > '9' || number > 100000) {
            return -1;
        }
        number = number * 10 + (entry[i] - '0');
    }
    return number;
}

} // namespace

namespace MolCamera {

MolCameraListing List(const std::function<bool(const std::string& name)>& wanted)
{
    MolCameraListing listing;
    const std::string classFolder = MolDeviceRoot::Map("/sys/class/video4linux");
    std::vector<std::pair<int, std::string>> entries;
    MolDeviceUtils::ForEachFileIfExists(classFolder, [&](const std::string& entry) {
        const int number = NodeNumber(entry);
        if (number >= 0) {
            entries.emplace_back(number, entry);
        }
    });
    // Sorting the pairs by number puts video2 before video10, where string order would not.
    std::sort(entries.begin(), entries.end());
    const bool simulated = MolDeviceRoot::IsSimulated();
    for (const auto& [number, entry] : entries) {
        std::string name;
        if (!MolDeviceUtils::ReadFile(classFolder + "/" + entry + "/name", name)) {
            continue;
        }
        // Every node whose name can be read is counted here, wanted or not. A node with an
        // unreadable name appears in neither list.
        listing.seen.push_back(name);
        if (!wanted(name)) {
            continue;
        }
        const std::string node = MolDeviceRoot::Map("/dev/" + entry);
        bool capture = false;
        if (simulated) {
            capture = MolSimSocket::IsSocket(node);
        } else {
            int error = 0;
            capture = MolV4l2Camera::IsCaptureNode(node, error);
            // Only a permission failure sets the flag. Other failures just leave the node out.
            if (!capture && (error == EACCES || error == EPERM)) {
                listing.permissionDenied = true;
            }
        }
        if (capture) {
            listing.nodes.push_back({node, name});
        }
    }
    return listing;
}

std::unique_ptr<MolCameraI> Create()
{
    if (MolDeviceRoot::IsSimulated()) {
        return std::make_unique<MolSimCamera>();
    }
    return std::make_unique<MolV4l2Camera>();
}

bool ResetSubsystem(std::string& error)
{
    error.clear();
    return true;
}

} // namespace MolCamera
