// The HID target: Keyboard, Mouse and AbsMouse reports decoded into the
// target computer behind the device (LumoSimTarget.h), whose look the
// camera shows, with a line per change in the target log; TextBatch bytes
// typed by the device on the same keyboard.

#include "LumoSimAv.h"
#include "LumoSimRecorder.h"
#include "LumoSimResponder.h"

#include <string>

namespace lumosim {

namespace {

void FeedTarget(DeviceSide& device, const Frame& frame)
{
    TargetComputer& target = device.TargetInput();
    FILE* targetLog = device.TargetLog();
    std::string log;
    std::string* logTo = targetLog != nullptr ? &log : nullptr;
    bool changed;
    if (frame.type == kKeyboard) {
        changed = target.OnKeyboard(frame.body.data(), frame.body.size(), logTo);
    } else if (frame.type == kTextBatch) {
        changed = target.OnTextBatch(frame.body.data(), frame.body.size(), logTo);
    } else {
        // The pointer lives on the picture the client streams, when it does.
        if (Camera* camera = device.Av().GetCamera()) {
            const CameraStats stats = camera->Stats();
            if (stats.streaming && stats.width > 0 && stats.height > 0) {
                target.SetPictureSize(stats.width, stats.height);
            }
        }
        changed = frame.type == kMouse ? target.OnMouse(frame.body.data(), frame.body.size(), logTo)
                                       : target.OnAbsMouse(frame.body.data(), frame.body.size(), logTo);
    }
    if (changed) {
        device.PublishTargetView();
    }
    if (!log.empty()) {
        // One time stamp per report, on every line it produced.
        const std::string stamp = std::to_string(MonotonicUs()) + " ";
        size_t begin = 0;
        while (begin < log.size()) {
            const size_t end = log.find('\n', begin);
            std::fputs(stamp.c_str(), targetLog);
            std::fwrite(log.data() + begin, 1, end - begin + 1, targetLog);
            begin = end + 1;
        }
        std::fflush(targetLog);
    }
}

} // namespace

void AddTargetResponders(ResponderTable& table)
{
    for (const uint16_t type : {kKeyboard, kMouse, kAbsMouse, kTextBatch}) {
        table.Add(type, FeedTarget);
    }
}

} // namespace lumosim
