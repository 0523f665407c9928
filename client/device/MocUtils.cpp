#include "MocUtils.h"

#include "MocLumoMsg.h"
#include "MocSettings.h"
#include "MocVersion.h"

#include <chrono>
#include <thread>

namespace {

using MoMsg::Body::LumoInfo;

bool FeatureBit(uint32_t bit)
{
    return (MocLumoMsg::GetDeviceInfo().features & bit) != 0;
}

} // namespace

namespace MocUtils {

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

bool IsUsbMSCEnabledOnLumo() { return FeatureBit(LumoInfo::FeatureUsbMsc); }
bool IsUsbCdcEnabledOnLumo() { return FeatureBit(LumoInfo::FeatureUsbCdc); }
bool IsSharedUsbDevice() { return FeatureBit(LumoInfo::FeatureSharedUsb); }
bool IsSharedDriveDevice() { return FeatureBit(LumoInfo::FeatureSharedDrive); }
bool IsNetworkLinkDevice() { return FeatureBit(LumoInfo::FeatureNetworkLink); }
bool IsUsbBootMouseEnabled() { return FeatureBit(LumoInfo::FeatureUsbBootMouse); }

bool IsUsbVIDMorvalen()
{
    return (MocLumoMsg::GetDeviceInfo().flags & LumoInfo::FlagMorvalenVid) != 0;
}

bool IsUsbBootMode()
{
    return (MocLumoMsg::GetDeviceState().states & MoMsg::Body::LumoState::StateUsbBootMode) != 0;
}

bool IsUsbCdcEnabledOnHost() { return true; }
bool IsUsbBootMouseSupported() { return !MocVersion::IsFirmwareLessThan(2, 9); }
bool IsUsbVIDSupported() { return !MocVersion::IsFirmwareLessThan(2, 9); }
bool IsHidCaptureIntegrationModeSupported() { return !MocVersion::IsFirmwareLessThan(2, 0); }

int GetDesiredCommWaitTimeout(int ms)
{
    switch (MocSettings::Get().lumo.commBaudRate) {
    case 921600: return 2 * ms;
    case 1500000: return (3 * ms) / 2;
    default: return ms;
    }
}

namespace TargetUsbConfig {

void SendTargetConfig(uint8_t deviceType, uint8_t value)
{
    MoMsg::Body::TargetConfig body;
    body.deviceType = deviceType;
    body.value = value;
    MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::TargetConfig, nullptr, body);
}

void ConfigUSB(bool enable) { SendTargetConfig(MoMsg::Body::TargetConfig::USB, enable ? 1 : 0); }
void ConfigMSC(bool enable) { SendTargetConfig(MoMsg::Body::TargetConfig::MSC, enable ? 1 : 0); }
void ConfigCDC(bool enable) { SendTargetConfig(MoMsg::Body::TargetConfig::CDC, enable ? 1 : 0); }
void ConfigVGAUSB2In1(bool enable) { SendTargetConfig(MoMsg::Body::TargetConfig::VGAUSB2In1, enable ? 1 : 0); }
void ConfigPS2(bool enable) { SendTargetConfig(MoMsg::Body::TargetConfig::PS2, enable ? 1 : 0); }
void ConfigBootMouse(bool enable) { SendTargetConfig(MoMsg::Body::TargetConfig::BootMouse, enable ? 1 : 0); }
void ConfigUsbVID(uint8_t value) { SendTargetConfig(MoMsg::Body::TargetConfig::UsbVID, value); }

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
