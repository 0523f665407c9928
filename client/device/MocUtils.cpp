#include "MocUtils.h"

#include "MocLumoMsg.h"
#include "MocSettings.h"
#include "MocVersion.h"

#include <chrono>
#include <thread>

namespace MocUtils {

using MoMsg::Body::LumoInfo;

std::string String::GetLastBracedString(const std::string& text)
{
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    const size_t open = text.rfind('(', close);
    if (open == std::string::npos) {
        return {};
    }
    return text.substr(open + 1, close - open - 1);
}

namespace TargetUsbConfig {

void SendTargetConfig(uint8_t deviceType, uint8_t value)
{
    MoMsg::Body::TargetConfig body;
    body.deviceType = deviceType;
    body.value = value;
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::TargetConfig, nullptr, body);
}

void ConfigUSB(bool enable)
{
    SendTargetConfig(MoMsg::Body::TargetConfig::USB, enable ? 1 : 0);
}
void ConfigMSC(bool enable)
{
    SendTargetConfig(MoMsg::Body::TargetConfig::MSC, enable ? 1 : 0);
}
void ConfigCDC(bool enable)
{
    SendTargetConfig(MoMsg::Body::TargetConfig::CDC, enable ? 1 : 0);
}
void ConfigVGAUSB2In1(bool enable)
{
    SendTargetConfig(MoMsg::Body::TargetConfig::VGAUSB2In1, enable ? 1 : 0);
}
void ConfigPS2(bool enable)
{
    SendTargetConfig(MoMsg::Body::TargetConfig::PS2, enable ? 1 : 0);
}
void ConfigBootMouse(bool enable)
{
    SendTargetConfig(MoMsg::Body::TargetConfig::BootMouse, enable ? 1 : 0);
}
void ConfigUsbVID(uint8_t value)
{
    SendTargetConfig(MoMsg::Body::TargetConfig::UsbVID, value);
}

void CheckConfigUsbVID()
{
    if (MocVersion::IsFirmwareLessThan(2, 9)) {
        return;
    }
    const bool morvalenVid = IsUsbVIDMorvalen();
    const uint8_t legacy = MocSettings::Get().lumo.vidLegacy;
    const bool toMorvalen = !morvalenVid && legacy == 0;
    const bool toLegacy = morvalenVid && legacy == 1;
    if (!toMorvalen && !toLegacy) {
        return;
    }
    // The target sees the USB connection drop, then the device re-enumerates
    // with the other vendor identifier.
    ConfigUSB(false);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // resumes after signals
    ConfigUsbVID(toMorvalen ? 0 : 1);
    MocLumoMsg::UpdateDeviceInfo([&](LumoInfo& info) {
        if (toMorvalen) {
            info.flags |= LumoInfo::FlagMorvalenVid;
        } else {
            info.flags &= ~static_cast<uint32_t>(LumoInfo::FlagMorvalenVid);
        }
    });
}

} // namespace TargetUsbConfig

} // namespace MocUtils
