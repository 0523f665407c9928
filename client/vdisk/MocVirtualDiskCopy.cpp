/*
 * Runs one copy at a time between host files and the image's FAT volume on a worker thread; all
 * shared state lives in s_runner under its mutex. Start refuses while a mount or unmount runs,
 * while the device has the image open or while the host view is closed. Otherwise it numbers the
 * job and launches Run. Run reports progress under that job number and, at its end, records the
 * outcome, carries out a deferred host-view close and wakes WaitIdle.
 */
#include "MocVirtualDiskCopy.h"

#include "MocFileSystemOnFatFs.h"
#include "MocVirtualDisk.h"
#include "MocVirtualDiskHost.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace MocVirtualDisk::Copy {

namespace {

struct Runner {
    std::mutex mutex;
    std::condition_variable idle;
    Status status;              // under mutex
    uint64_t lastJob = 0;       // under mutex
    bool closeWhenIdle = false; // under mutex
    std::thread worker;         // under mutex; joined before the next copy and at exit
};
Runner s_runner;

void Run(uint64_t job, Direction direction, std::string source, std::string destination)
{
    // If the shared file system is not a MocFileSystemOnFatFs, the copy fails without touching
    // anything.
    auto fs = std::dynamic_pointer_cast<MocFileSystemOnFatFs>(Host::FileSystem::GetInstance());
    auto progress = [job](uint64_t done, uint64_t total) {
        std::lock_guard lock(s_runner.mutex);
        // Progress is stored only while this job is still the recorded one.
        if (s_runner.status.job == job) {
            s_runner.status.bytesDone = done;
            s_runner.status.bytesTotal = total;
        }
    };
    bool ok = false;
    if (fs) {
        ok = direction == Direction::ToImage ? fs->CopyFileToHere(source, destination, progress)
                                             : fs->CopyFileFromHere(source, destination, progress);
    }
    std::unique_lock lock(s_runner.mutex);
    // A close requested while the copy ran is carried out here, once the volume is no longer in
    // use by the copy.
    if (s_runner.closeWhenIdle) {
        s_runner.closeWhenIdle = false;
        Host::DiskImage::Close();
    }
    s_runner.status.running = false;
    s_runner.status.lastFinishedJob = job;
    s_runner.status.lastOk = ok;
    s_runner.idle.notify_all();
}

} // namespace

uint64_t Start(Direction direction, const std::string& source, const std::string& destination)
{
    std::lock_guard gate(Detail::StartGate());
    if (Lumo::IsBusy() || Lumo::DiskImage::IsOpen() || !Host::DiskImage::IsOpened())
        return 0;
    std::unique_lock lock(s_runner.mutex);
    if (s_runner.status.running)
        return 0;
    if (s_runner.worker.joinable())
        s_runner.worker.join(); // has ended: running is false
    // Job numbers start at 1, which leaves 0 free to mean refused.
    const uint64_t job = ++s_runner.lastJob;
    s_runner.closeWhenIdle = false;
    Status& st = s_runner.status;
    st.running = true;
    st.job = job;
    st.direction = direction;
    st.source = source;
    st.destination = destination;
    st.bytesDone = 0;
    st.bytesTotal = 0;
    s_runner.worker = std::thread(Run, job, direction, source, destination);
    return job;
}

Status Current()
{
    std::lock_guard lock(s_runner.mutex);
    return s_runner.status;
}

bool IsRunning()
{
    std::lock_guard lock(s_runner.mutex);
    return s_runner.status.running;
}

void CloseHostViewWhenIdle()
{
    std::lock_guard lock(s_runner.mutex);
    if (s_runner.status.running)
        s_runner.closeWhenIdle = true;
    else
        Host::DiskImage::Close();
}

void WaitIdle()
{
    std::thread worker;
    {
        std::unique_lock lock(s_runner.mutex);
        // Waits for the end under the lock, then joins outside it, because Run holds the mutex
        // until its last step.
        s_runner.idle.wait(lock, [] { return !s_runner.status.running; });
        worker = std::move(s_runner.worker);
    }
    if (worker.joinable())
        worker.join();
}

} // namespace MocVirtualDisk::Copy
