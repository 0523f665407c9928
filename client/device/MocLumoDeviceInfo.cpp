#include "MocLumoDeviceInfo.h"

// Enumeration arrives with the connection work; until then a scan finds nothing.
void MocLumoDeviceInfo::ScanDevice() {}

void MocLumoDeviceInfo::CheckVideoInputStatus() {}

bool MocLumoDeviceInfo::ShouldContinueCheckVideoInput()
{
    return false;
}

// Seam: without enumeration no device can be confirmed present.
bool MocLumoDeviceInfo::IsLumoExist(const std::string&)
{
    return false;
}
