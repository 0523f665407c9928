// Mass storage: MscDisk insert and eject from the client are answered and
// handed to the target's USB mass-storage host (LumoSimMscHost.h), which
// then reads and writes the disk through DiskRead10 and DiskWrite10
// requests; the client's answers to those are handed back to it here.

#include "LumoSimMscHost.h"
#include "LumoSimResponder.h"

namespace lumosim {

namespace {

// Answered under the request's seq with one byte: 1 accepted, 0 refused.
void OnMscDisk(DeviceSide& device, const Frame& frame)
{
    auto answer = [&](uint8_t result) { device.SendFrame(kMscDisk, frame.seq, {result}); };
    if (MscHost* host = device.MassStorage()) {
        host->OnMscDisk(frame.body, answer);
    } else {
        answer(0); // a device without a target host takes no disk
    }
}

void OnDiskAnswer(DeviceSide& device, const Frame& frame)
{
    if (MscHost* host = device.MassStorage()) {
        host->OnAnswer(frame);
    }
}

} // namespace

void AddMscResponders(ResponderTable& table)
{
    table.Add(kMscDisk, OnMscDisk);
    table.Add(kDiskRead10, OnDiskAnswer);
    table.Add(kDiskWrite10, OnDiskAnswer);
}

} // namespace lumosim
