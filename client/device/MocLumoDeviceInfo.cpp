/*
 * Finds Lumo devices by listing serial candidates, audio devices and cameras on a background scan
 * thread, pairing them through a shared hex identifier, and publishing the resulting list and a
 * status that any thread can read. ScanDevice starts at most one scan at a time. ScanDeviceProc
 * runs the numbered steps: listing, port identification, change detection, device building,
 * pairing, status, automatic reconnection, window title and publishing. Change detection resets
 * the audio and video subsystems once a change has settled. The reconnection record, set through
 * Arm, is read by the scan, which asks MocLumoDevice to connect once the tracked device is back.
 */
#include "MocLumoDeviceInfo.h"

#include "MocAudioCaptureI.h"
#include "MocClock.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoDevice.h"
#include "MocLumoUtils.h"
#include "MocRawUsbDevice.h"
#include "MocSettings.h"
#include "MocUtils.h"
#include "MocVideoCaptureI.h"
#include "audio/MolAudio.h"
#include "deviceroot/MolHexText.h"
#include "v4l2/MolCamera.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using LumoInfo = MocLumoDeviceInfo::LumoInfo;
using CommInfo = MocLumoDeviceInfo::CommInfo;

// Needs 7 consecutive scans with a port and no camera before the status becomes NoCamera.
constexpr int kNoCameraScans = 7;
// The unmatched-devices warning is logged on every 30th unmatched scan.
constexpr int kUnmatchedLogScans = 30;
// Video input polling gives up after 99 unknown answers in a row.
constexpr int kUnknownVideoStatusPolls = 99;
// The reconnection waits this long after arming before it connects.
constexpr uint64_t kReconnectSettleMs = 3000;

// Readers take the shared_ptr under this lock and keep that snapshot alive while a later scan
// swaps in a new one.
std::mutex s_mutex; // s_devices, s_videoStatus, the scan thread handle
std::shared_ptr<const std::vector<LumoInfo>> s_devices = std::make_shared<const std::vector<LumoInfo>>();
MocLumoHidPort::VideoStatus s_videoStatus;
std::thread s_scanThread;
// Set by ScanDevice with exchange and cleared by the scan thread once ScanDeviceProc returns.
std::atomic<bool> s_scanning{false};
std::atomic<int32_t> s_status{0};
// 0 when the HID query failed, 1 when there is no input signal, 2 when a signal is present.
std::atomic<int32_t> s_videoInputStatus{0};

// Scan thread only (a scan never runs twice at a time).
int s_noCameraCount = 0;
int s_unmatchedCount = 0;
// The listings of the previous scan, compared against the current one in step 5.
std::vector<CommInfo> s_prevPorts;
std::vector<std::string> s_prevAudio;
std::vector<std::string> s_prevCameras;
// Set by a change or a stable mismatch; the next unchanged scan consumes it.
bool s_changePending = false;
// The device last shown in the title, so the title is requested again only when the selection
// changes.
std::string s_lastTitleId;

// Main thread only.
int s_unknownVideoStatusCount = 0;

// The automatic reconnection record.
std::mutex s_reconnectMutex;
uint64_t s_reconnectStartTicks = 0; // 0: not armed
std::string s_reconnectIdText;
uint32_t s_reconnectTimeoutMs = 0;

uint64_t ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Comma-separated text, for example {"a","b"} gives "a, b"; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty())
            text += ", ";
        text += item;
    }
    return text;
}

std::string PortsText(const std::vector<CommInfo>& ports)
{
    std::vector<std::string> items;
    for (const CommInfo& port : ports) {
        // Eight uppercase hex digits plus the terminator fit in 16 bytes, for example idHash
        // 0x1A2B prints as 00001A2B.
        char hash[16];
        std::snprintf(hash, sizeof(hash), "%08X", port.idHash);
        items.push_back(port.port + " (" + port.location + ", " + hash + ")");
    }
    return Join(items);
}

// Order-sensitive, so the same ports listed in another order count as a change.
bool SamePorts(const std::vector<CommInfo>& a, const std::vector<CommInfo>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].port != b[i].port || a[i].location != b[i].location || a[i].idHash != b[i].idHash)
            return false;
    }
    return true;
}

// Keeps the last braced part of each name and sorts the results, so binary_search and whole-list
// equality work whatever the listing order; duplicates are kept.
std::vector<std::string> Identifiers(const std::vector<std::string>& names)
{
    std::vector<std::string> ids;
    for (const std::string& name : names) {
        ids.push_back(MocUtils::String::GetLastBracedString(name));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Step 5: whether this scan counts as changed.
bool CheckDeviceChange(const std::vector<CommInfo>& ports, const std::vector<std::string>& audio,
                       const std::vector<std::string>& cameras)
{
    const bool portsDiffer = !SamePorts(ports, s_prevPorts);
    const bool audioDiffers = audio != s_prevAudio;
    const bool camerasDiffer = cameras != s_prevCameras;
    // Only a listing that differs is logged and remembered.
    if (portsDiffer) {
        MocLog::mSystemLog->Debug("Comm: %s", PortsText(ports).c_str());
        s_prevPorts = ports;
    }
    if (audioDiffers) {
        MocLog::mSystemLog->Debug("Audio: %s", Join(audio).c_str());
        s_prevAudio = audio;
    }
    if (camerasDiffer) {
        MocLog::mSystemLog->Debug("Video: %s", Join(cameras).c_str());
        s_prevCameras = cameras;
    }
    // Any difference counts as a change and leaves a pending mark, so the first later scan with
    // identical listings takes the settled branch.
    if (portsDiffer || audioDiffers || camerasDiffer) {
        MocLog::mSystemLog->Info("Lumo device was changed (%d,%d,%d)", portsDiffer ? 1 : 0, audioDiffers ? 1 : 0,
                                 camerasDiffer ? 1 : 0);
        s_changePending = true;
        return true;
    }
    // The lists are unchanged since the last scan. If audio and camera identifiers match, nothing
    // is done; otherwise both subsystems are reset, and true is returned so step 9 skips
    // reconnection this scan.
    if (s_changePending) {
        s_changePending = false;
        MocLog::mSystemLog->Info("Lumo device was changed and stable");
        if (audio == cameras) {
            MocLog::mSystemLog->Info("Lumo audio/video devices match");
            return false;
        }
        // Other threads see Resetting for the whole reset; step 11 overwrites the status with this
        // scan's result.
        s_status = MocLumoDeviceInfo::Resetting;
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        if (MolAudio::ResetSubsystem(error)) {
            MocLog::mSystemLog->Info("Audio device(s) changed, the sub-system was reset. timespan: %llu ms",
                                     static_cast<unsigned long long>(ElapsedMs(start)));
        } else {
            MocLog::mSystemLog->Error("Failed to re-initialize audio sub-system, error: %s", error.c_str());
        }
        MocLumoDeviceInfo::ResetVideoSubSystem(true);
        s_status = MocLumoDeviceInfo::NotDetected;
        return true;
    }
    // A stable mismatch triggers a reset on the next unchanged scan. For example, a camera listed
    // without its audio device in two scans in a row leads to the reset on the second.
    if (audio != cameras) {
        MocLog::mSystemLog->Info("Lumo audio/video devices mismatch");
        s_changePending = true;
    }
    return false;
}

// Step 7.
std::vector<LumoInfo> FindLumoBoards(const std::vector<CommInfo>& ports, const std::vector<LumoInfo>& devices)
{
    std::vector<LumoInfo> boards;
    // With exactly one port and one device whose id is all ones, the two are paired without
    // comparing the hash.
    if (ports.size() == 1 && devices.size() == 1 && devices[0].id == 0xFFFFFFFFu) {
        LumoInfo board = devices[0];
        board.port = ports[0].port;
        board.location = ports[0].location;
        boards.push_back(board);
        return boards;
    }
    // Otherwise each port is paired with the first device whose non-zero id equals the port's
    // idHash, and ports without a match are dropped. Results follow port order, and one device may
    // be paired with several ports.
    for (const CommInfo& port : ports) {
        for (const LumoInfo& device : devices) {
            if (device.id != 0 && device.id == port.idHash) {
                LumoInfo board = device;
                board.port = port.port;
                board.location = port.location;
                boards.push_back(board);
                break;
            }
        }
    }
    return boards;
}

// Step 8.
int32_t GetDeviceStatus(size_t devices, size_t ports, size_t audio, size_t cameras)
{
    // Example with ports=1 and cameras=0: scans 1 to 6 return NotDetected, and the 7th and later
    // return NoCamera. The counter stops at 7, and every other case sets it back to 0.
    if (devices >= 1) {
        s_noCameraCount = 0;
        return devices == 1 ? MocLumoDeviceInfo::OneDetected : MocLumoDeviceInfo::MultipleDetected;
    }
    if (ports >= 1 && cameras == 0) {
        if (s_noCameraCount < kNoCameraScans) {
            ++s_noCameraCount;
        }
        return s_noCameraCount >= kNoCameraScans ? MocLumoDeviceInfo::NoCamera : MocLumoDeviceInfo::NotDetected;
    }
    // Ports and cameras are listed but nothing paired. s_unmatchedCount is only reset by the
    // warning, so it counts such scans even when they are not consecutive.
    if (ports >= 1) {
        if (++s_unmatchedCount >= kUnmatchedLogScans) {
            s_unmatchedCount = 0;
            MocLog::mSystemLog->Warn("No lumo found but individual devices found, comm/%zu, audio/%zu, video/%zu",
                                     ports, audio, cameras);
        }
        s_noCameraCount = 0;
        return MocLumoDeviceInfo::NotDetected;
    }
    s_noCameraCount = 0;
    return MocLumoDeviceInfo::NotDetected;
}

} // namespace

// ---------------------------------------------------------------- reconnector

void MocLumoAutoReconnector::Arm(const std::string& idText, uint32_t timeoutMs)
{
    std::lock_guard lock(s_reconnectMutex);
    // Clamped to 1 so that arming at clock value 0 still reads as armed.
    s_reconnectStartTicks = std::max<uint64_t>(MocClock::Now(), 1);
    s_reconnectIdText = idText;
    s_reconnectTimeoutMs = timeoutMs;
}

void MocLumoAutoReconnector::Disarm()
{
    std::lock_guard lock(s_reconnectMutex);
    s_reconnectStartTicks = 0;
}

bool MocLumoAutoReconnector::IsArmed()
{
    std::lock_guard lock(s_reconnectMutex);
    return s_reconnectStartTicks != 0;
}

bool MocLumoAutoReconnector::IsWaiting()
{
    std::lock_guard lock(s_reconnectMutex);
    return s_reconnectStartTicks != 0 && MocClock::Now() - s_reconnectStartTicks <= s_reconnectTimeoutMs;
}

std::string MocLumoAutoReconnector::TrackedIdText()
{
    std::lock_guard lock(s_reconnectMutex);
    return s_reconnectIdText;
}

uint64_t MocLumoAutoReconnector::StartTicks()
{
    std::lock_guard lock(s_reconnectMutex);
    return s_reconnectStartTicks;
}

uint32_t MocLumoAutoReconnector::TimeoutMs()
{
    std::lock_guard lock(s_reconnectMutex);
    return s_reconnectTimeoutMs;
}

// ---------------------------------------------------------------- device info

const char* MocLumoDeviceInfo::StatusText(int32_t status)
{
    // An unknown status gives an empty string.
    switch (status) {
    case NotDetected: return "No Lumo detected.";
    case OneDetected: return "A Lumo is plugged in.";
    case MultipleDetected: return "Multiple Lumos detected";
    case NoCamera: return "Can't connect to the Lumo. Are you using a USB 2 port/cable?";
    case NoCameraPermission: return "No permission to access Lumo Camera device.";
    case MaybeNoCameraPermission: return "May not have permission to access Lumo Camera device.";
    case Resetting: return "Resetting due to (un)plugging of the Lumo.";
    default: return "";
    }
}

void MocLumoDeviceInfo::Initialize()
{
    std::lock_guard lock(s_mutex);
    s_devices = std::make_shared<const std::vector<LumoInfo>>();
}

void MocLumoDeviceInfo::Finalize()
{
    // The handle is moved out under the lock and joined outside it, because the scan's publishing
    // step takes s_mutex and would otherwise deadlock.
    std::thread thread;
    {
        std::lock_guard lock(s_mutex);
        thread = std::move(s_scanThread);
    }
    if (thread.joinable())
        thread.join();
}

bool MocLumoDeviceInfo::IsScanning()
{
    return s_scanning.load();
}

void MocLumoDeviceInfo::ScanDevice()
{
    // Marked before the thread starts, so a second call right away sees it.
    if (s_scanning.exchange(true)) {
        return;
    }
    std::thread previous;
    {
        std::lock_guard lock(s_mutex);
        previous = std::move(s_scanThread);
    }
    // The finished previous thread must be joined, because move-assigning over a joinable
    // std::thread terminates the program.
    if (previous.joinable())
        previous.join();
    std::thread scan([] {
        ScanDeviceProc();
        s_scanning = false;
    });
    std::lock_guard lock(s_mutex);
    s_scanThread = std::move(scan);
}

// Each candidate starts with idHash 0, which UpdateLumoIdHashes fills in later; the fourth field
// is true when the candidate has no serialId.
std::vector<CommInfo> MocLumoDeviceInfo::GetLumoCommDevices()
{
    std::vector<CommInfo> ports;
    for (const MocRawUsbDevice::CH34x& candidate : MocRawUsbDevice::ScanCh34x()) {
        ports.push_back(
            CommInfo{candidate.port, candidate.location, 0, candidate.serialId.empty(), candidate.usbIdentity});
    }
    return ports;
}

void MocLumoDeviceInfo::ScanDeviceProc()
{
    // 1. Serial candidates.
    std::vector<CommInfo> ports = GetLumoCommDevices();
    // 3. Audio identifiers.
    const std::vector<std::string> audio = Identifiers(MocMicrophone::GetDeviceList(true));
    // 4. Camera identifiers.
    bool cameraPermissionDenied = false;
    const std::vector<std::string> cameras = Identifiers(MocVideoCaptureI::GetLumoDevices(&cameraPermissionDenied));
    // 2. Identification, after the listings: a generic port that did not
    // answer before is asked again only while a Lumo camera and audio device
    // are listed that no port has claimed.
    std::vector<uint32_t> listedIds;
    // Identifiers present in both lists and parsable as 8 hex digits; the others are not passed
    // on.
    for (const std::string& id : cameras) {
        uint32_t value = 0;
        if (std::binary_search(audio.begin(), audio.end(), id) && MolHexText::ParseHex8(id, value)) {
            listedIds.push_back(value);
        }
    }
    MocLumoUtils::UpdateLumoIdHashes(ports, listedIds);
    // 5. Change detection.
    const bool changed = CheckDeviceChange(ports, audio, cameras);
    // 6. One device per identifier present in both lists.
    std::vector<LumoInfo> devices;
    // Cameras are sorted, so equal neighbours are duplicates. For example, cameras {A,A,B} with
    // audio {A} give a single device A.
    for (size_t i = 0; i < cameras.size(); ++i) {
        const std::string& id = cameras[i];
        if ((i > 0 && cameras[i - 1] == id) || !std::binary_search(audio.begin(), audio.end(), id)) {
            continue;
        }
        LumoInfo device;
        device.idText = id;
        device.name = "Lumo " + id;
        MolHexText::ParseHex8(id, device.id);
        devices.push_back(device);
    }
    // 7. Pairing.
    const std::vector<LumoInfo> results = FindLumoBoards(ports, devices);
    // 8. Status.
    int32_t status = GetDeviceStatus(results.size(), ports.size(), audio.size(), cameras.size());
    // A denied camera permission only replaces the not-found statuses; found devices keep their
    // status.
    if (cameraPermissionDenied && (status == NotDetected || status == NoCamera)) {
        status = MaybeNoCameraPermission;
    }
    MocLog::mSystemLog->Trace("Find %zu Lumo device(s), status: %d", results.size(), status);
    // 9. Automatic reconnection.
    const int32_t previousStatus = s_status.load();
    if (!changed && (previousStatus == OneDetected || previousStatus == MultipleDetected) &&
        MocLumoAutoReconnector::IsArmed()) {
        // Example: armed at 10000 with a 20000 ms time-out. At 12000 the scan waits; at 14000 it
        // connects if the tracked device is among the results and nothing is connected; after
        // 30000 it disarms.
        const uint64_t elapsed = MocClock::Now() - MocLumoAutoReconnector::StartTicks();
        if (elapsed > MocLumoAutoReconnector::TimeoutMs()) {
            MocLumoAutoReconnector::Disarm();
        } else if (elapsed > kReconnectSettleMs && !MocLumoDevice::IsConnected()) {
            const std::string tracked = MocLumoAutoReconnector::TrackedIdText();
            const bool present = std::any_of(results.begin(), results.end(),
                                             [&](const LumoInfo& device) { return device.idText == tracked; });
            if (present) {
                MocLog::mSystemLog->Info("To auto reconnect after tracking %d ms", static_cast<int>(elapsed));
                // Once only: left armed, it would undo a user's disconnect
                // that follows within the time-out.
                MocLumoAutoReconnector::Disarm();
                // From the scan thread this leaves a connect request that the main loop serves.
                MocLumoDevice::Connect();
            }
        }
    }
    // 10. Window title.
    if (MocSettings::Get().appearance.mainWindowLumoNameInTitle && !MocLumoDevice::IsConnected()) {
        // An empty results list makes GetSelectedLumo fall back to the list published by the
        // previous scan.
        GetSelectedLumo(results, [](const LumoInfo& selected) {
            if (selected.idText != s_lastTitleId) {
                s_lastTitleId = selected.idText;
                g_globals.titleUpdateRequested = true;
            }
        });
    }
    // 11. Publish.
    auto published = std::make_shared<const std::vector<LumoInfo>>(results);
    std::lock_guard lock(s_mutex);
    s_status = status;
    s_devices = std::move(published);
}

std::shared_ptr<const std::vector<LumoInfo>> MocLumoDeviceInfo::GetLumoInfoList()
{
    std::lock_guard lock(s_mutex);
    return s_devices;
}

int32_t MocLumoDeviceInfo::GetStatus()
{
    return s_status.load();
}

void MocLumoDeviceInfo::SetStatus(int32_t status)
{
    s_status = status;
}

int32_t MocLumoDeviceInfo::GetVideoInputStatus()
{
    return s_videoInputStatus.load();
}

MocLumoHidPort::VideoStatus MocLumoDeviceInfo::GetVideoStatus()
{
    std::lock_guard lock(s_mutex);
    return s_videoStatus;
}

// The list is taken by value so it can be replaced. A single device is chosen whatever the
// settings. Otherwise the switch id is the key when the switcher is shown and the id is non-empty,
// else lumoId; returns false when no device has that key.
bool MocLumoDeviceInfo::GetSelectedLumo(std::vector<LumoInfo> list,
                                        const std::function<void(const LumoInfo&)>& callback)
{
    if (list.empty()) {
        list = *GetLumoInfoList();
    }
    if (list.empty()) {
        return false;
    }
    if (list.size() == 1) {
        callback(list[0]);
        return true;
    }
    const MocSettings& settings = MocSettings::Get();
    const std::string switchId = settings.lumo.GetSwitchId(); // the main thread may write it meanwhile
    const std::string& key = settings.toolbar.showDeviceSwitcher && !switchId.empty() ? switchId : settings.lumo.lumoId;
    for (const LumoInfo& device : list) {
        if (device.idText == key) {
            callback(device);
            return true;
        }
    }
    return false;
}

bool MocLumoDeviceInfo::IsLumoExist(const std::string& idText)
{
    // Matches when idText is a substring of any camera name.
    const std::vector<std::string> names = MocVideoCaptureI::GetLumoDevices();
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return name.find(idText) != std::string::npos; });
}

void MocLumoDeviceInfo::CheckVideoInputStatus()
{
    MocLumoHidPort::VideoStatus status;
    // On failure s_videoStatus keeps the last good answer; only the input status drops to 0.
    if (MocLumoHidPort::GetVideoStatus(status)) {
        {
            std::lock_guard lock(s_mutex);
            s_videoStatus = status;
        }
        s_videoInputStatus = status.inputSignal ? 2 : 1;
    } else {
        s_videoInputStatus = 0;
    }
}

bool MocLumoDeviceInfo::ShouldContinueCheckVideoInput()
{
    // A known status resets the count and keeps polling only while there is no signal (1).
    const int32_t status = s_videoInputStatus.load();
    if (status != 0) {
        s_unknownVideoStatusCount = 0;
        return status != 2;
    }
    // Polls 1 to 99 with an unknown status return true and the 100th returns false. It stays false
    // until a known status resets the count.
    return ++s_unknownVideoStatusCount <= kUnknownVideoStatusPolls;
}

void MocLumoDeviceInfo::ResetVideoSubSystem(bool markStatus)
{
    // With markStatus the reset is bracketed by Resetting and NotDetected, as a user-visible
    // status.
    if (markStatus) {
        s_status = Resetting;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (MolCamera::ResetSubsystem(error)) {
        MocLog::mSystemLog->Info("The video sub-system was reset, timespan: %llu ms",
                                 static_cast<unsigned long long>(ElapsedMs(start)));
    } else {
        MocLog::mSystemLog->Error("Failed to reset video sub-system, timespan: %llu ms, error: %s",
                                  static_cast<unsigned long long>(ElapsedMs(start)), error.c_str());
    }
    if (markStatus) {
        s_status = NotDetected;
    }
}

void MocLumoDeviceInfo::ResetForTesting()
{
    // Joins any scan thread first, so no scan writes its scan-only state while it is being
    // cleared.
    Finalize();
    std::lock_guard lock(s_mutex);
    s_devices = std::make_shared<const std::vector<LumoInfo>>();
    s_videoStatus = {};
    s_status = 0;
    s_videoInputStatus = 0;
    s_noCameraCount = 0;
    s_unmatchedCount = 0;
    s_prevPorts.clear();
    s_prevAudio.clear();
    s_prevCameras.clear();
    s_changePending = false;
    s_lastTitleId.clear();
    s_unknownVideoStatusCount = 0;
    MocLumoUtils::ResetForTesting();
    MocLumoAutoReconnector::Disarm();
}
