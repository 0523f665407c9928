#pragma once
// The virtual disk service: the disk image "vdisk.img" served to the target
// as a USB mass-storage disk, sector requests answered over the link.
//
// Data flow:
//   device --DiskRead10/DiskWrite10--> link input thread --> DiskImage
//        handlers --pread/pwrite on the image--> answer with the request's seq
//   Mount/UnMount (UI thread, a worker of StartMount/StartUnMount, or the
//        disconnect path) --MscDisk insert/eject--> device --answer-->
//        DiskControl::OnResponse (input thread) --> WaitResponse polls it
//
// The device side ("Lumo") opens the image through its own descriptor; the
// host view (MocVirtualDiskHost.h) is closed by the caller before mounting
// and reopened after unmounting, so the two never use the file at once.
//
// Threads: the three handlers run on the link's input thread. Mount, UnMount
// and IsMounted run on any other thread (they block up to ~2.2 s: two 1 s
// USB reconfiguration pauses and the exchanges). The image descriptor is
// guarded by one mutex shared by the handlers and open/close, so an unmount
// during traffic never touches a closed descriptor. Insert and eject
// exchanges are serialised by DiskControl's mutex; the answer handler takes
// no lock and publishes its result with a release store of the received flag.

#include "MoMsg.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#pragma pack(push, 1)
namespace MoMsg::Body {
// Body of MscDisk (type 610), host to device: 2 bytes, then Info with command 1.
struct MscDisk {
    enum Command : uint16_t { Inserted = 1, Ejected = 2 };
    struct Info {
        uint32_t bytesPerSector = 0;
        uint32_t sectorCount = 0;
    };
    uint16_t command = 0;
};
// The first 8 bytes of DiskRead10 (650) and DiskWrite10 (660), device to host.
struct DiskRequest10 {
    uint32_t offset = 0; // bytes from the start of the FAT volume
    uint32_t length = 0; // bytes to read or write
};
} // namespace MoMsg::Body
#pragma pack(pop)
static_assert(sizeof(MoMsg::Body::MscDisk) == 2 && sizeof(MoMsg::Body::MscDisk::Info) == 8);
static_assert(sizeof(MoMsg::Body::DiskRequest10) == 8);

namespace MocVirtualDisk {

// Composes the image path ("vdisk.img" in the preference folder), hands it to
// the host view and registers the handlers of types 610, 650 and 660 with
// the link input. Once, at start-up, after the link engine was initialised.
void Initialize();
// Waits for a running mount/unmount worker and a running copy (exit path,
// before the device is disconnected).
void Finalize();
std::string ImagePath();

namespace Detail {
// Taken by StartMount/StartUnMount and Copy::Start around their "is the other
// one running?" check and their own start, so a copy and a mount never start
// together. Never taken while holding either one's own lock.
std::mutex& StartGate();
} // namespace Detail

namespace Lumo {

// Answer statuses besides the served length.
inline constexpr int32_t StatusNoImage = -10;
inline constexpr int32_t StatusMalformed = -20;
inline constexpr int32_t StatusOutOfRange = -30;
// The image could not be read or written (seek, read or write failed,
// file-size limit, disk full): never answered with the length.
inline constexpr int32_t StatusIoError = -40;
// A read answer is a 4-byte status and the data, a write request 8 bytes of
// offset and length and the data; both within one frame body.
inline constexpr uint32_t MaxReadLength = MoMsg::MaxBodySize - 4;  // 1084
inline constexpr uint32_t MaxWriteLength = MoMsg::MaxBodySize - 8; // 1080

// Opens the image for the device and inserts the disk.
bool Mount();
// Ejects the disk and closes the image; true when the device accepted the
// eject (and when the link is down: nothing can be told then).
bool UnMount();
// The device-side image is open. With the link down an open image is closed
// (no eject can be sent) and the result is false.
bool IsMounted();

// Mount/UnMount on a worker thread (the window must never freeze). False when
// one is already running or a copy is running.
bool StartMount();
bool StartUnMount();
// A started mount/unmount is still running.
bool IsBusy();
// `finished` increments each time a started mount/unmount ends.
struct AsyncResult {
    uint64_t finished = 0;
    bool ok = false;
    bool wasMount = false;
};
AsyncResult LastAsyncResult();

class DiskImage {
public:
    // Opens path read-write (never truncating) and probes the FAT volume.
    // The volume is clamped to what the file holds (whole sectors). Reads
    // inside that volume that the file can no longer supply (the file shrank
    // after opening) answer zeros; nothing past it is served.
    static bool Open(const std::string& path);
    // Closes the image (waits for a request being served).
    static void Close();
    static bool IsOpen();

    struct Geometry {
        uint32_t volumeOffset = 0;   // bytes from the file's start to the boot sector
        uint32_t bytesPerSector = 0; // from the boot sector
        uint32_t sectorCount = 0;    // served sectors: the boot sector's count, clamped to the file
        uint32_t claimedSectors = 0; // the boot sector's own count
        uint64_t volumeSize = 0;     // bytesPerSector * sectorCount
    };
    // The open image's geometry; zeros when closed.
    static Geometry GetGeometry();

    // Link input thread.
    static void OnDiskRead10(const MoMsg::Head& head, const std::vector<uint8_t>& body);
    static void OnDiskWrite10(const MoMsg::Head& head, const std::vector<uint8_t>& body);

private:
    struct Disk {
        int fd = -1;
        Geometry geometry;
    };
    static std::mutex mMutex; // guards mDisk
    static Disk mDisk;
};

class DiskControl {
public:
    // Insert with the open image's geometry / eject; true when the device
    // accepted. Serialised by mMutex across sending and waiting.
    static bool NotifyDiskInserted();
    static bool NotifyDiskEjected();
    // Waits for the answer of the MscDisk just queued; false on a time-out.
    // True also when the link went down meanwhile (the result then reads 0).
    static bool WaitResponse(const char* name, int baseTimeoutMs, bool logSuccess);
    // Link input thread.
    static void OnResponse(const MoMsg::Head& head, const std::vector<uint8_t>& body);

    // How WaitResponse waits, in ms, scaled to "comm.baudRate" like
    // MocLumoMsg::SendAndWait: first sleep, poll interval, time-out reported.
    struct WaitPlan {
        int scaledMs = 0;
        int firstWaitMs = 0;
        int intervalMs = 0;
        int timeoutReportMs = 0;
    };
    static WaitPlan PlanWait(int baseTimeoutMs);
    static constexpr int kPolls = 30;

    // The pending answer record: zeroed with the seq of a new MscDisk at the
    // start of every exchange (before the message is queued, so its answer
    // cannot come first). Read by the waiter and by tests.
    static void StartPending(uint16_t seq);
    static uint16_t PendingSeq() { return mResponse.seq.load(std::memory_order_relaxed); }
    static bool Received() { return mResponse.received.load(std::memory_order_acquire) != 0; }
    static uint8_t Result() { return mResponse.result.load(std::memory_order_relaxed); }

private:
    static bool Exchange(MoMsg::Body::MscDisk::Command command, const char* name);
    struct Response {
        std::atomic<uint16_t> seq{0};
        std::atomic<uint8_t> received{0}; // release after result, acquire before reading it
        std::atomic<uint8_t> result{0};
    };
    static Response mResponse;
    static std::mutex mMutex;
};

} // namespace Lumo
} // namespace MocVirtualDisk
