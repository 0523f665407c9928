/*
 * Resolves the device root on each call: an override set under s_mutex wins, otherwise
 * LUMO_DEVICE_ROOT is read. Both go through Normalise, so an empty result means the real system,
 * and Map just puts the root in front of a system path.
 */
#include "deviceroot/MolDeviceRoot.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex s_mutex;
bool s_hasOverride = false; // under s_mutex
std::string s_override;     // under s_mutex

std::string Normalise(std::string root)
{
    // At least one character is kept, so "///" shrinks to "/" and then becomes the empty
    // real-system root.
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    // "/" as a device root is the real system.
    return root == "/" ? std::string() : root;
}

} // namespace

namespace MolDeviceRoot {

std::string Get()
{
    {
        std::lock_guard lock(s_mutex);
        if (s_hasOverride) {
            return s_override;
        }
    }
    const char* env = std::getenv("LUMO_DEVICE_ROOT");
    return env ? Normalise(env) : std::string();
}

bool IsSimulated()
{
    return !Get().empty();
}

std::string Map(const std::string& systemPath)
{
    return Get() + systemPath;
}

void SetOverride(const std::string& root)
{
    std::lock_guard lock(s_mutex);
    s_hasOverride = true;
    s_override = Normalise(root);
}

void ClearOverride()
{
    std::lock_guard lock(s_mutex);
    s_hasOverride = false;
    s_override.clear();
}

} // namespace MolDeviceRoot
