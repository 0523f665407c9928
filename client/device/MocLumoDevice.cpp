#include "MocLumoDevice.h"

// Connecting arrives with device enumeration; until then nothing is ever
// connected.
void MocLumoDevice::Initialize() {}

void MocLumoDevice::Finalize() {}

bool MocLumoDevice::IsConnected()
{
    return false;
}

bool MocLumoDevice::IsAnyConnected()
{
    return false;
}
