/*
 * Serves a disk image file to the device as a USB mass-storage disk and drives its insertion and
 * ejection over the link. Read and write requests arrive on the handlers registered by Initialize.
 * They check the body, then pread or pwrite the image under DiskImage's mutex and answer with a
 * status: the byte count on success, a negative code otherwise. Mount opens the image (creating
 * one through the host view when it cannot be opened), switches the target's USB to mass storage
 * if needed and sends an insert; UnMount sends an eject, closes the image and switches the USB
 * back. StartMount and StartUnMount run these on a single worker whose outcome is kept in s_async,
 * and Finalize joins that worker at exit.
 */
#include "MocVirtualDisk.h"

#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoMsg.h"
#include "MocNotifications.h"
#include "MocSettings.h"
#include "MocUtils.h"
#include "MocVirtualDiskCopy.h"
#include "MocVirtualDiskHost.h"
#include "MocVirtualDiskPartition.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace MocVirtualDisk {

namespace {

constexpr int kNotificationMs = 3000;
// Size in MiB passed to Host::DiskImage::ForceOpen when Mount has to create the image.
constexpr uint32_t kCreatedImageMb = 33;

void NotifyWarning(const char* text)
{
    ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Warning, kNotificationMs, "%s", text));
}

// The pause between switching the target USB off and reconfiguring it;
// sleep_for resumes after a signal.
void ReconfigurationPause()
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Sets or clears only the mass-storage bit in the device info and leaves the other feature bits as
// they are; Mount sets it after enabling MSC on the target, and UnMount clears it after disabling
// MSC.
void SetMscFeature(bool on)
{
    MocLumoMsg::UpdateDeviceInfo([on](MoMsg::Body::LumoInfo& info) {
        if (on)
            info.features |= MoMsg::Body::LumoInfo::FeatureUsbMsc;
        else
            info.features &= ~static_cast<uint32_t>(MoMsg::Body::LumoInfo::FeatureUsbMsc);
    });
}

// Link state read without a lock; WaitResponse, UnMount and IsMounted use it to stop waiting or to
// skip device traffic.
bool LinkConnected()
{
    return g_globals.connected.load();
}

// Body size check shared by the three handlers.
bool BodySizeOk(const char* name, const MoMsg::Head& head, const std::vector<uint8_t>& body, size_t record)
{
    // The declared size must cover the fixed record, and the body actually received must match it.
    // For example, head.size 520 with a 520-byte body passes an 8-byte record, while head.size 4,
    // or a 519-byte body, fails.
    if (head.size >= record && head.size == body.size())
        return true;
    MocLog::mApplicationLog->Warn("Msg/%s: Invalid size, head.size %hu, dataSize %zu, requested size %zu", name,
                                  head.size, body.size(), record);
    return false;
}

// Sends the status with no data; used for every negative status and for the write result.
void AnswerStatus(const MoMsg::Head& head, int32_t status)
{
    MocLumoMsg::GetOutput().PushAnswer(head, status);
}

// The async mount/unmount worker: one at a time, joined before the next and at exit.
struct AsyncState {
    std::mutex mutex;
    std::thread worker;       // under mutex
    bool busy = false;        // under mutex
    Lumo::AsyncResult result; // under mutex
};
// Lock order: StartAsync takes Detail::StartGate before this mutex, and the worker takes only this
// mutex.
AsyncState s_async;

// Refuses while a copy runs or a previous worker is busy; holding the gate makes the copy check
// and this start one step, so Copy::Start cannot slip in between.
bool StartAsync(bool mount)
{
    std::lock_guard gate(Detail::StartGate());
    if (Copy::IsRunning())
        return false;
    std::lock_guard lock(s_async.mutex);
    if (s_async.busy)
        return false;
    // Seeing busy false under the mutex means the old worker has already left its locked section,
    // so this join only waits for the thread to exit and cannot block on the held mutex.
    if (s_async.worker.joinable())
        s_async.worker.join(); // ended already: busy is false
    s_async.busy = true;
    // The worker records its outcome under the mutex; finished counts up on every end, so a caller
    // comparing it with an earlier value can tell a new result from an old one.
    s_async.worker = std::thread([mount] {
        const bool ok = mount ? Lumo::Mount() : Lumo::UnMount();
        std::lock_guard done(s_async.mutex);
        s_async.result.finished++;
        s_async.result.ok = ok;
        s_async.result.wasMount = mount;
        s_async.busy = false;
    });
    return true;
}

} // namespace

// A function-local static, so the gate exists before any caller needs it, whatever the order of
// static initialisation.
std::mutex& Detail::StartGate()
{
    static std::mutex s_gate;
    return s_gate;
}

std::string ImagePath()
{
    return Host::DiskImage::ImagePath();
}

// Sets the image path before registering the handlers; requests that arrive before Mount opens the
// image are answered StatusNoImage.
void Initialize()
{
    Host::DiskImage::SetImagePath(g_globals.prefPath + "vdisk.img");
    MocLumoMsg::Input::AddMessageHandler(MoMsg::Type::MscDisk, Lumo::DiskControl::OnResponse);
    MocLumoMsg::Input::AddMessageHandler(MoMsg::Type::DiskRead10, Lumo::DiskImage::OnDiskRead10);
    MocLumoMsg::Input::AddMessageHandler(MoMsg::Type::DiskWrite10, Lumo::DiskImage::OnDiskWrite10);
}

// The worker is moved out under the lock and joined outside it, because the worker's last step
// takes the same mutex; joining while holding it would block both threads. Copy::WaitIdle then
// waits for a running copy.
void Finalize()
{
    std::thread worker;
    {
        std::lock_guard lock(s_async.mutex);
        worker = std::move(s_async.worker);
    }
    if (worker.joinable())
        worker.join();
    Copy::WaitIdle();
}

namespace Lumo {

std::mutex DiskImage::mMutex;
DiskImage::Disk DiskImage::mDisk;
DiskControl::Response DiskControl::mResponse;
std::mutex DiskControl::mMutex;

// ---- Device-side image ------------------------------------------------------

bool DiskImage::Open(const std::string& path)
{
    // The whole open runs under the mutex, so the read and write handlers wait instead of seeing a
    // half-set geometry; a previously open descriptor is closed and the record reset first.
    std::lock_guard lock(mMutex);
    if (mDisk.fd >= 0) {
        ::close(mDisk.fd);
        mDisk = Disk{};
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        MocLog::mSystemLog->Info("Not be able to open virtual disk file, code %d", errno);
        return false;
    }
    // The probe reads through a duplicate descriptor, so fclose on it leaves fd open; a failed dup
    // or fdopen leaves probe null, and the open fails.
    FILE* probe = ::fdopen(::dup(fd), "rb");
    Geometry g;
    bool ok = probe != nullptr &&
              Partition::GetFatPartitionInfo(probe, g.volumeOffset, g.bytesPerSector, g.claimedSectors);
    if (probe)
        std::fclose(probe);
    struct stat st {};
    if (ok && ::fstat(fd, &st) != 0)
        ok = false;
    if (ok) {
        // The volume is clamped to the whole sectors the file holds, so the
        // device is never told of, nor served, space that does not exist.
        const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
        // Example: with 512-byte sectors, the volume at 1048576 bytes, a boot sector claiming
        // 67584 sectors and a 34603008-byte file, available is 33554432 and fits is 65536. So
        // sectorCount is 65536, volumeSize is 33554432, and the shortfall is logged.
        const uint64_t available = fileSize > g.volumeOffset ? fileSize - g.volumeOffset : 0;
        // A zero sector size gives zero fits, hence volumeSize 0 and a failed open rather than a
        // division by zero.
        const uint64_t fits = g.bytesPerSector ? available / g.bytesPerSector : 0;
        // The min is taken in 64 bits, and the result always fits back into 32 bits because it
        // never exceeds claimedSectors.
        g.sectorCount = static_cast<uint32_t>(std::min<uint64_t>(g.claimedSectors, fits));
        g.volumeSize = static_cast<uint64_t>(g.bytesPerSector) * g.sectorCount;
        ok = g.volumeSize > 0;
        if (ok && g.sectorCount < g.claimedSectors)
            MocLog::mSystemLog->Warn("The virtual disk claims %u sectors, the image file holds %u", g.claimedSectors,
                                     g.sectorCount);
    }
    if (!ok) {
        MocLog::mSystemLog->Error("Bad format of the virtual disk file");
        ::close(fd);
        return false;
    }
    // Only a fully probed image is published; on any failure mDisk stays the reset record with fd
    // -1.
    mDisk.fd = fd;
    mDisk.geometry = g;
    return true;
}

void DiskImage::Close()
{
    std::lock_guard lock(mMutex);
    if (mDisk.fd >= 0)
        ::close(mDisk.fd);
    mDisk = Disk{};
}

bool DiskImage::IsOpen()
{
    std::lock_guard lock(mMutex);
    return mDisk.fd >= 0;
}

DiskImage::Geometry DiskImage::GetGeometry()
{
    std::lock_guard lock(mMutex);
    return mDisk.geometry;
}

void DiskImage::OnDiskRead10(const MoMsg::Head& head, const std::vector<uint8_t>& body)
{
    // A cheap early refusal; the descriptor is checked again under the lock, because a Close can
    // run between the two checks.
    if (!IsOpen()) {
        AnswerStatus(head, StatusNoImage);
        return;
    }
    if (!BodySizeOk("DiskRead10", head, body, sizeof(MoMsg::Body::DiskRequest10))) {
        AnswerStatus(head, StatusMalformed);
        return;
    }
    MoMsg::Body::DiskRequest10 request;
    // memcpy copies the packed record out of the byte buffer, avoiding an unaligned read.
    std::memcpy(&request, body.data(), sizeof(request));
    // Rejects before allocating: the answer must fit in one frame body, which holds 4 status bytes
    // plus at most MaxReadLength data bytes.
    if (request.length > MaxReadLength) {
        MocLog::mApplicationLog->Warn("DiskRead10: length %u does not fit one answer (at most %u)", request.length,
                                      MaxReadLength);
        AnswerStatus(head, StatusMalformed);
        return;
    }
    // The answer: status, then the data; bytes the file cannot supply stay zero.
    std::vector<uint8_t> answer(sizeof(int32_t) + request.length, 0);
    // The status that goes on the wire doubles as the byte count on success; negative statuses are
    // sent without data.
    int32_t status = static_cast<int32_t>(request.length);
    {
        std::lock_guard lock(mMutex);
        if (mDisk.fd < 0) {
            status = StatusNoImage; // closed since the check above
        } else if (static_cast<uint64_t>(request.offset) + request.length > mDisk.geometry.volumeSize) {
            MocLog::mApplicationLog->Fatal("Requested data is out of the range of the virtual disk");
            status = StatusOutOfRange;
        } else {
            // Request offsets are relative to the volume, so the volume's start in the file is
            // added.
            const uint64_t position = static_cast<uint64_t>(mDisk.geometry.volumeOffset) + request.offset;
            size_t done = 0;
            // pread may return fewer bytes than asked; the loop continues from where it stopped,
            // retries on EINTR and stops on an error or at end of file.
            while (done < request.length) {
                const ssize_t n = ::pread(mDisk.fd, answer.data() + sizeof(int32_t) + done, request.length - done,
                                          static_cast<off_t>(position + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    MocLog::mApplicationLog->Error("MscDisk: failed to read %u bytes at %llu, error %d", request.length,
                                                   static_cast<unsigned long long>(position), errno);
                    status = StatusIoError;
                    break;
                }
                if (n == 0)
                    break; // end of file: the rest stays zero
                done += static_cast<size_t>(n);
            }
        }
    }
    if (status < 0) {
        AnswerStatus(head, status);
        return;
    }
    // The length goes into the first 4 bytes only on success, in host byte order as memcpy copies
    // it.
    std::memcpy(answer.data(), &status, sizeof(status));
    MocLumoMsg::GetOutput().PushAnswerWithBuffer(head, answer.size(), answer.data());
}

void DiskImage::OnDiskWrite10(const MoMsg::Head& head, const std::vector<uint8_t>& body)
{
    if (!IsOpen()) {
        AnswerStatus(head, StatusNoImage);
        return;
    }
    constexpr size_t kRecord = sizeof(MoMsg::Body::DiskRequest10);
    if (!BodySizeOk("DiskWrite10", head, body, kRecord)) {
        AnswerStatus(head, StatusMalformed);
        return;
    }
    MoMsg::Body::DiskRequest10 request;
    std::memcpy(&request, body.data(), sizeof(request));
    // BodySizeOk already guaranteed body.size() >= kRecord, so the subtraction cannot wrap. Extra
    // trailing bytes are allowed but too few are not: a 520-byte body holds 512 data bytes, so a
    // length of 600 is refused.
    if (body.size() - kRecord < request.length) {
        MocLog::mApplicationLog->Warn("DiskWrite10: %zu data bytes for a length of %u", body.size() - kRecord,
                                      request.length);
        AnswerStatus(head, StatusMalformed);
        return;
    }
    int32_t status = static_cast<int32_t>(request.length);
    uint64_t position = 0;
    {
        std::lock_guard lock(mMutex);
        if (mDisk.fd < 0) {
            status = StatusNoImage;
        } else if (static_cast<uint64_t>(request.offset) + request.length > mDisk.geometry.volumeSize) {
            MocLog::mApplicationLog->Fatal("Requested data is out of the range of the virtual disk");
            status = StatusOutOfRange;
        } else {
            // pwrite leaves nothing in a user-space buffer: a full disk or the
            // file-size limit (EFBIG, with SIGXFSZ ignored) fails this request.
            position = static_cast<uint64_t>(mDisk.geometry.volumeOffset) + request.offset;
            size_t done = 0;
            while (done < request.length) {
                const ssize_t n = ::pwrite(mDisk.fd, body.data() + kRecord + done, request.length - done,
                                           static_cast<off_t>(position + done));
                if (n < 0 && errno == EINTR)
                    continue;
                // A zero return counts as a failure and is logged as ENOSPC, so the loop cannot
                // spin on a write that makes no progress.
                if (n <= 0) {
                    MocLog::mApplicationLog->Error("MscDisk: failed to write %u bytes at %llu, error %d",
                                                   request.length, static_cast<unsigned long long>(position),
                                                   n < 0 ? errno : ENOSPC);
                    status = StatusIoError;
                    break;
                }
                done += static_cast<size_t>(n);
            }
        }
    }
    // Writes are answered with the status alone; position stays 0 on paths that never reach the
    // write, and the trace runs only on success.
    AnswerStatus(head, status);
    if (status >= 0)
        MocLog::mApplicationLog->Trace("MscDisk: wrote %lu bytes at %lu", static_cast<unsigned long>(request.length),
                                       static_cast<unsigned long>(position));
}

// ---- Insert and eject -------------------------------------------------------

DiskControl::WaitPlan DiskControl::PlanWait(int baseTimeoutMs)
{
    WaitPlan plan;
    plan.scaledMs = MocUtils::GetDesiredCommWaitTimeout(baseTimeoutMs);
    // Example with scaledMs 1000: firstWaitMs 801, intervalMs 101, timeoutReportMs 30 * 101 + 801
    // = 3831. The +1 terms keep both waits positive when scaledMs is small; 0 gives 1 and 1.
    plan.firstWaitMs = (4 * plan.scaledMs) / 5 + 1;
    plan.intervalMs = plan.scaledMs / 10 + 1;
    plan.timeoutReportMs = kPolls * plan.intervalMs + plan.firstWaitMs;
    return plan;
}

bool DiskControl::WaitResponse(const char* name, int baseTimeoutMs, bool logSuccess)
{
    const WaitPlan plan = PlanWait(baseTimeoutMs);
    // The first sleep takes four fifths of the scaled time-out; the remainder is covered by kPolls
    // short polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.firstWaitMs));
    // Each pass checks the answer, then the link, then sleeps; after the sleep of pass 30 it gives
    // up, so the total sleep equals timeoutReportMs.
    for (int k = 1;; ++k) {
        // The acquire pairs with OnResponse's release store, so a result read afterwards is the
        // one stored before this flag.
        if (mResponse.received.load(std::memory_order_acquire)) {
            if (logSuccess)
                MocLog::mSystemLog->Debug("%s: Got response, poll count %d, timespan %d ms", name, k,
                                          plan.firstWaitMs + k * plan.intervalMs);
            return true;
        }
        // A lost link ends the wait as success; the caller then reads the result that StartPending
        // zeroed and treats it as a refusal.
        if (!LinkConnected()) {
            MocLog::mSystemLog->Info("%s: disconnected, abort", name);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(plan.intervalMs));
        if (k + 1 > kPolls) {
            MocLog::mSystemLog->Warn("%s: Timed out, %d ms", name, plan.timeoutReportMs);
            return false;
        }
    }
}

void DiskControl::OnResponse(const MoMsg::Head& head, const std::vector<uint8_t>& body)
{
    // Answers to an earlier exchange carry an older seq and are dropped, so they cannot mark the
    // current exchange as received.
    if (head.seq != mResponse.seq.load(std::memory_order_relaxed))
        return;
    uint8_t result = 0;
    // A malformed answer still completes the exchange, with result 0, which the Notify methods
    // treat as a refusal.
    if (BodySizeOk("DiskControlResponse", head, body, 1))
        result = body[0];
    mResponse.result.store(result, std::memory_order_relaxed);
    // Stored last, with release, after result, so a waiter that sees the flag also sees the
    // result.
    mResponse.received.store(1, std::memory_order_release);
}

void DiskControl::StartPending(uint16_t seq)
{
    // Relaxed stores suffice because this runs before the message is pushed; received is cleared
    // so that an answer from the previous exchange cannot satisfy the new wait.
    mResponse.received.store(0, std::memory_order_relaxed);
    mResponse.result.store(0, std::memory_order_relaxed);
    mResponse.seq.store(seq, std::memory_order_relaxed);
}

bool DiskControl::Exchange(MoMsg::Body::MscDisk::Command command, const char* name)
{
    // Zero the record, then draw the new seq into it before the message can
    // be answered (a slot holding a number supplies it to the frame).
    static uint16_t s_lastSeq = 0; // under mMutex
    // Skips 0 on wrap-around, so 65535 is followed by 1 and the zeroed initial seq never equals
    // the seq of a real exchange.
    if (++s_lastSeq == 0)
        s_lastSeq = 1;
    uint16_t seq = s_lastSeq;
    StartPending(seq);
    MoMsg::Body::MscDisk message;
    message.command = command;
    // Only the insert carries the sector size and count, taken from the image opened by Mount.
    if (command == MoMsg::Body::MscDisk::Inserted) {
        const DiskImage::Geometry g = DiskImage::GetGeometry();
        MoMsg::Body::MscDisk::Info info;
        info.bytesPerSector = g.bytesPerSector;
        info.sectorCount = g.sectorCount;
        MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::MscDisk, &seq, message, info);
    } else {
        MocLumoMsg::GetOutput().PushPacket(MoMsg::Type::MscDisk, &seq, message);
    }
    return WaitResponse(name, 10, true);
}

bool DiskControl::NotifyDiskInserted()
{
    // mMutex is held across sending and waiting, so a second insert or eject cannot reset the
    // pending record mid-exchange; a stored result of 0 means the device refused.
    std::lock_guard lock(mMutex);
    if (!Exchange(MoMsg::Body::MscDisk::Inserted, "MscDiskInsert")) {
        NotifyWarning("Timed out while notifying virtual disk insertion");
        return false;
    }
    if (mResponse.result.load(std::memory_order_relaxed) == 0) {
        NotifyWarning("Failed to notify virtual disk insertion");
        return false;
    }
    return true;
}

bool DiskControl::NotifyDiskEjected()
{
    std::lock_guard lock(mMutex);
    if (!Exchange(MoMsg::Body::MscDisk::Ejected, "MscDiskEject")) {
        MocLog::mApplicationLog->Warn("Timed out while notify virtual disk ejection");
        return false;
    }
    if (mResponse.result.load(std::memory_order_relaxed) == 0) {
        MocLog::mApplicationLog->Error("Failed to notify virtual disk ejection");
        return false;
    }
    return true;
}

// ---- Mount and unmount ------------------------------------------------------

bool Mount()
{
    const std::string path = ImagePath();
    if (!DiskImage::Open(path)) {
        // When the device-side open fails, the host view creates or verifies the image and is
        // closed again at once, so that only the device-side descriptor uses the file; then the
        // open is retried.
        if (!Host::DiskImage::ForceOpen(path, kCreatedImageMb)) {
            NotifyWarning("Failed to create the disk image");
            return false;
        }
        Host::DiskImage::Close();
        if (!DiskImage::Open(path)) {
            NotifyWarning("Failed to open the disk image");
            return false;
        }
    }
    // USB is switched off, paused and switched to mass storage only when MSC is not yet enabled;
    // the feature bit follows the change.
    if (!MocUtils::IsUsbMSCEnabledOnLumo()) {
        MocUtils::TargetUsbConfig::ConfigUSB(false);
        ReconfigurationPause();
        MocUtils::TargetUsbConfig::ConfigMSC(true);
        SetMscFeature(true);
    }
    if (DiskControl::NotifyDiskInserted()) {
        MocLog::mApplicationLog->Info("Virtual disk was inserted to the device");
        return true;
    }
    // A refused or unanswered insert closes the image again, so IsMounted reports false.
    NotifyWarning("Failed to notify lumo for disk insertion");
    DiskImage::Close();
    return false;
}

bool UnMount()
{
    // With the link down nothing can be sent, so it returns at once; the image is left open here,
    // and IsMounted closes it on its next call.
    if (!LinkConnected())
        return true;
    // The eject is sent even when the image was not open, and an open image is closed whatever the
    // device answered.
    const bool wasOpen = DiskImage::IsOpen();
    const bool accepted = DiskControl::NotifyDiskEjected();
    if (wasOpen) {
        DiskImage::Close();
        MocLog::mApplicationLog->Info("Virtual disk was ejected from the device %s", accepted ? "" : "not clearly");
    }
    // MSC is switched off only when the target has it enabled, mirroring Mount.
    if (MocUtils::IsUsbMSCEnabledOnLumo()) {
        MocUtils::TargetUsbConfig::ConfigUSB(false);
        ReconfigurationPause();
        MocUtils::TargetUsbConfig::ConfigMSC(false);
        SetMscFeature(false);
    }
    return accepted;
}

bool IsMounted()
{
    if (!DiskImage::IsOpen())
        return false;
    if (!LinkConnected()) {
        DiskImage::Close(); // no eject can be sent any more
        return false;
    }
    return true;
}

bool StartMount()
{
    // Returns as soon as the worker starts; IsBusy and LastAsyncResult report its progress and
    // outcome.
    return StartAsync(true);
}

bool StartUnMount()
{
    return StartAsync(false);
}

bool IsBusy()
{
    std::lock_guard lock(s_async.mutex);
    return s_async.busy;
}

AsyncResult LastAsyncResult()
{
    std::lock_guard lock(s_async.mutex);
    return s_async.result;
}

} // namespace Lumo
} // namespace MocVirtualDisk
