// Firmware: the update over the link (NotifyFwUpdateBegin, EraseFlash,
// WriteFlash, GetFwCrc, NotifyFwUpdateFinish), answered by the flash model
// (LumoSimFlash.h) under the request's seq, and RebootToUsbStorage, which
// takes the device into storage mode (its drive: LumoSimStorage.h). The
// restart after RebootLumo (LumoSimRespondUsbConfig.cpp) reads the version
// from the flash.

#include "LumoSimFlash.h"
#include "LumoSimResponder.h"

namespace lumosim {

namespace {

using Step = std::optional<std::vector<uint8_t>> (FlashModel::*)(const std::vector<uint8_t>&);

template <Step step>
void OnFlashRequest(DeviceSide& device, const Frame& frame)
{
    FlashModel* flash = device.Flash();
    if (flash == nullptr) {
        return; // a device without flash ignores the update
    }
    if (const auto answer = (flash->*step)(frame.body)) {
        device.SendFrame(frame.type, frame.seq, *answer);
    }
}

void OnRebootToUsbStorage(DeviceSide& device, const Frame&)
{
    device.RebootToStorage();
}

} // namespace

void AddFirmwareResponders(ResponderTable& table)
{
    table.Add(kNotifyFwUpdateBegin, OnFlashRequest<&FlashModel::OnBegin>);
    table.Add(kEraseFlash, OnFlashRequest<&FlashModel::OnErase>);
    table.Add(kWriteFlash, OnFlashRequest<&FlashModel::OnWrite>);
    table.Add(kGetFwCrc, OnFlashRequest<&FlashModel::OnGetCrc>);
    table.Add(kNotifyFwUpdateFinish, OnFlashRequest<&FlashModel::OnFinish>);
    table.Add(kRebootToUsbStorage, OnRebootToUsbStorage);
}

} // namespace lumosim
