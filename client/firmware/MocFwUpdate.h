#pragma once
// The firmware update over the link: announce, erase sector by sector, write
// 256-byte blocks with their CRC, verify, finish, reboot, then reconnect.
//
// Threads: Run on a worker only (it waits on the link's answers, which the
// read thread delivers through scoped handlers). The progress text, status
// and log are read by the dialog (main thread) and the control commands.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace FwUpdate {

enum Status : int32_t { Running = 0, Failed = 1, Succeeded = 2 };

// Claims the single update slot; false when an update or a replacement runs.
bool TryBegin();
// Opens the progress dialog, runs the update on the calling worker thread,
// releases the slot. The stream is read to the end of the image.
void PopUpAndUpdate(std::istream& in);
// The same, without the dialog (the progress is still recorded).
void DoUpdate(std::istream& in);
// Ends a claimed slot without an update (a file that could not be opened).
void Abort(const std::string& message);

struct Progress {
    uint64_t run = 0;       // rises by one per update started
    bool active = false;    // the slot is claimed
    int32_t status = Failed;
    std::string message;                // current text
    std::vector<std::string> history;   // every text of this run, in order
    bool reconnected = false;           // the device came back after the reboot
    uint16_t newMajor = 0, newMinor = 0; // its version then
};
Progress Current();

} // namespace FwUpdate
