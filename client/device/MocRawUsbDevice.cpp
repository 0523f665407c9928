/*
 * Lists the serial-port candidates for the device scan from sysfs and the udev serial links, with
 * every path going through MolDeviceRoot::Map. A ttyUSB node is kept when the USB device two
 * levels above its interface matches a fixed vendor and product pair, and it gets busnum:devnum as
 * an identity that changes on replugging. A by-id link is kept when its name holds the Lumo serial
 * prefix and a well-formed serial id, and it takes the by-path link to the same node as its
 * location.
 */
#include "MocRawUsbDevice.h"

#include "MocLog.h"
#include "deviceroot/MolDeviceRoot.h"
#include "deviceroot/MolDeviceUtils.h"

#include <algorithm>
#include <map>

namespace {

const char* const kCh343Prefix = "usb-Morvalen_Lumo_Serial_";

bool IsUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool IsUpperOrDigit(char c)
{
    return IsUpper(c) || (c >= '0' && c <= '9');
}

} // namespace

bool MocRawUsbDevice::ParseCh343Name(const std::string& name, std::string& serialId)
{
    const std::string prefix = kCh343Prefix;
    // The prefix may sit anywhere in name, not only at its start.
    const size_t at = name.find(prefix);
    if (at == std::string::npos) {
        return false;
    }
    // "^([A-Z]{7}[0-9A-Z]{2,3})-.*" on the rest.
    const std::string rest = name.substr(at + prefix.size());
    // The shortest match (7 letters, 2 more characters and '-') is 10 characters long.
    if (rest.size() < 10) {
        return false;
    }
    for (size_t i = 0; i < 7; ++i) {
        if (!IsUpper(rest[i]))
            return false;
    }
    size_t i = 7;
    while (i < rest.size() && i < 10 && IsUpperOrDigit(rest[i])) {
        ++i;
    }
    // e.g. rest "ABCDEFG12-if00" stops at i = 9 on '-' and yields "ABCDEFG12"; "ABCDEFG1234-"
    // stops at i = 10 on '4', which is not '-', so it fails.
    if (i < 9 || i >= rest.size() || rest[i] != '-') {
        return false;
    }
    serialId = rest.substr(0, i);
    return true;
}

std::vector<MocRawUsbDevice::CH34x> MocRawUsbDevice::ScanCh340()
{
    std::vector<CH34x> found;
    const std::string folder = MolDeviceRoot::Map("/sys/bus/usb-serial/devices");
    std::vector<std::string> names;
    MolDeviceUtils::ForEachFileIfExists(folder, [&](const std::string& name) {
        if (name.rfind("ttyUSB", 0) == 0) {
            names.push_back(name);
        }
    });
    // Sorting keeps the candidate order the same from scan to scan, whatever order the folder
    // lists its entries in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string target;
        if (!MolDeviceUtils::Canonical(folder + "/" + name, target)) {
            continue;
        }
        // .../<usb device>/<interface>/ttyUSB<n>: the USB device is two up.
        const std::string usbDevice = MolDeviceUtils::DropElements(target, 2);
        std::string vendor, product;
        if (usbDevice.empty() || !MolDeviceUtils::ReadFile(usbDevice + "/idVendor", vendor) ||
            !MolDeviceUtils::ReadFile(usbDevice + "/idProduct", product)) {
            continue;
        }
        if (vendor == "1a86" && product == "7523") {
            CH34x candidate{MolDeviceRoot::Map("/dev/" + name), "", MolDeviceUtils::LastElement(usbDevice), ""};
            std::string bus, dev;
            if (MolDeviceUtils::ReadFile(usbDevice + "/busnum", bus) &&
                MolDeviceUtils::ReadFile(usbDevice + "/devnum", dev)) {
                // The identity reads e.g. "1:7"; it stays empty when either file cannot be read.
                candidate.usbIdentity = bus + ":" + dev;
            }
            found.push_back(candidate);
        }
    }
    return found;
}

std::vector<MocRawUsbDevice::CH34x> MocRawUsbDevice::ScanCh343()
{
    std::vector<CH34x> found;
    const std::string byId = MolDeviceRoot::Map("/dev/serial/by-id");
    const std::string byPath = MolDeviceRoot::Map("/dev/serial/by-path");
    std::vector<std::string> names;
    MolDeviceUtils::ForEachFileIfExists(byId, [&](const std::string& name) {
        if (name.rfind("usb-", 0) == 0) {
            names.push_back(name);
        }
    });
    std::sort(names.begin(), names.end());
    // by-path names by the node they lead to.
    std::map<std::string, std::string> pathNames;
    MolDeviceUtils::ForEachFileIfExists(byPath, [&](const std::string& name) {
        std::string target;
        if (MolDeviceUtils::ResolveLink(byPath + "/" + name, target)) {
            // emplace keeps the first by-path name when two names lead to the same node.
            pathNames.emplace(target, name);
        }
    });
    for (const std::string& name : names) {
        std::string target;
        if (!MolDeviceUtils::ResolveLink(byId + "/" + name, target)) {
            continue;
        }
        if (name.find(kCh343Prefix) == std::string::npos) {
            continue; // another maker's serial device: not a candidate
        }
        CH34x candidate;
        if (!ParseCh343Name(name, candidate.serialId)) {
            MocLog::mSystemLog->Error("Invalid device-id format for CH343: %s", name.c_str());
            continue;
        }
        MocLog::mCommPortLog->Trace("Find serial device: %s - %s", name.c_str(), target.c_str());
        candidate.port = target;
        const auto located = pathNames.find(target);
        if (located != pathNames.end()) {
            // A port without a by-path link keeps an empty location.
            candidate.location = located->second;
        }
        found.push_back(candidate);
    }
    return found;
}

std::vector<MocRawUsbDevice::CH34x> MocRawUsbDevice::ScanCh34x()
{
    std::vector<CH34x> all = ScanCh340();
    std::vector<CH34x> ch343 = ScanCh343();
    // The two lists are joined without removing a node that appears in both.
    all.insert(all.end(), ch343.begin(), ch343.end());
    return all;
}
