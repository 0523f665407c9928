#pragma once
// The copy runner: copies between host files and the image's FAT volume on
// one worker thread, one copy at a time, so the window keeps drawing while a
// large file moves. The copies are MocFileSystemOnFatFs's (their size and
// free-space rules, log lines and notifications); the runner records progress
// and whether the last copy succeeded.
//
// The FAT volume has no lock: while a copy runs nothing else may touch it.
// The dialog greys its lists, copy and mount buttons; control commands that
// touch the volume answer "busy"; StartMount/StartUnMount refuse.
//
// Threads: Start, Current, IsRunning, CloseHostViewWhenIdle and WaitIdle from
// any thread (the main thread in practice); the copy itself on the worker.

#include <cstdint>
#include <string>

namespace MocVirtualDisk::Copy {

enum class Direction { ToImage, FromImage };

struct Status {
    bool running = false;
    uint64_t job = 0; // the running (or last started) job
    Direction direction = Direction::ToImage;
    std::string source, destination;
    uint64_t bytesDone = 0, bytesTotal = 0;
    uint64_t lastFinishedJob = 0;
    bool lastOk = false;
};

// Starts a copy on the worker; its job number (>0), or 0 when a copy or a
// mount/unmount is running, the disk is mounted on the device, or the host
// view is not open. Overwrites an existing destination (the caller asked).
uint64_t Start(Direction direction, const std::string& source, const std::string& destination);
Status Current();
bool IsRunning();
// Host::DiskImage::Close() now, or right after the running copy ends.
void CloseHostViewWhenIdle();
// Waits for a running copy to end (exit path).
void WaitIdle();

} // namespace MocVirtualDisk::Copy
