#include "MocLumoDevice.h"

#include "MocLumoMsg.h"

// Connecting arrives with device enumeration. Until then "connected" means
// that the link port registered with the link engine is open.
void MocLumoDevice::Initialize() {}

void MocLumoDevice::Finalize() {}

bool MocLumoDevice::IsConnected()
{
    return MocLumoMsg::IsPortOpen();
}

bool MocLumoDevice::IsAnyConnected()
{
    return IsConnected();
}

// Seam: disconnecting arrives with the connection lifecycle; nothing is closed yet.
void MocLumoDevice::Disconnect() {}

MocLumoDeviceInfo::LumoInfo MocLumoDevice::GetConnectedLumo()
{
    return {};
}

std::mutex& MocLumoDevice::ConnectionMutex()
{
    static std::mutex mutex;
    return mutex;
}
