#include "MocLumoUtils.h"

#include "MoMsg.h"
#include "MoMsgInBuffer.h"
#include "MocCommPortI.h"
#include "MocLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::mutex s_mutex; // the caches; the scan thread is their only user, tests reset them
std::map<std::string, uint32_t> s_portDelayMap;
std::vector<MocLumoDeviceInfo::CommInfo> s_commList;
// Generic ports that did not answer their probe, by AppearanceKey; an entry
// lives while its port stays listed with the same identity.
std::set<std::string> s_unanswered;

std::string AppearanceKey(const MocLumoDeviceInfo::CommInfo& port)
{
    return port.port + '\n' + port.location + '\n' + port.usbIdentity;
}

constexpr uint32_t kWaitMs = 1500;
constexpr size_t kProbeBufferSize = 2 * (MoMsg::MaxBodySize + MoMsg::FrameOverhead);
constexpr uint32_t kStepMs = 5;
constexpr uint32_t kPingEverySteps = 100;

// A raw frame with revision, crc and seq 0, as the probe sends before any
// link exists.
std::vector<uint8_t> RawFrame(MoMsg::Type type, const void* body, uint16_t size)
{
    std::vector<uint8_t> frame(MoMsg::PreambleBytes, MoMsg::PreambleBytes + 4);
    MoMsg::Head head;
    head.type = static_cast<uint16_t>(type);
    head.size = size;
    const auto* h = reinterpret_cast<const uint8_t*>(&head);
    frame.insert(frame.end(), h, h + sizeof(head));
    const auto* b = static_cast<const uint8_t*>(body);
    frame.insert(frame.end(), b, b + size);
    frame.insert(frame.end(), MoMsg::PostambleBytes, MoMsg::PostambleBytes + 4);
    return frame;
}

bool WriteAll(MocCommPortI& port, const std::vector<uint8_t>& frame)
{
    return port.Write(frame.data(), static_cast<int>(frame.size())) == static_cast<int>(frame.size());
}

} // namespace

uint32_t MocLumoUtils::Fnv1(const uint8_t* bytes, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash *= 16777619u;
        hash ^= bytes[i];
    }
    return hash;
}

uint32_t MocLumoUtils::GetLumoIdHash(const std::string& port, uint32_t pacing, uint32_t increment)
{
    std::unique_ptr<MocCommPortI> probe = MocCommPortI::CreateInstance();
    if (!probe->Open(port, false).success) {
        return 0;
    }
    const MoMsg::Body::TxFrameFactor factor = pacing;
    if (!WriteAll(*probe, RawFrame(MoMsg::Type::TxFrameFactor, &factor, sizeof(factor)))) {
        MocLog::mCommPortLog->Debug("PortDetection: TxFrameFactor not written to %s", port.c_str());
    }
    const uint16_t waiting = static_cast<uint16_t>(MoMsg::Body::PingType::WaitingInfo);
    const std::vector<uint8_t> ping = RawFrame(MoMsg::Type::Ping, &waiting, sizeof(waiting));
    // Room for the longest frame; bytes are read only as far as they fit and
    // the frames are taken out in between, so nothing is dropped unseen.
    MoMsgInBuffer input(kProbeBufferSize, "PortDetection");

    const uint32_t waitMs = pacing + kWaitMs;
    const uint32_t steps = waitMs / kStepMs;
    uint8_t bytes[256];
    for (uint32_t step = 0; step < steps; ++step) {
        if (step % kPingEverySteps == 0) {
            if (!WriteAll(*probe, ping)) {
                MocLog::mCommPortLog->Error("Failed to send request for lumo information");
                return 0;
            }
            MocLog::mCommPortLog->Debug("Sent request for lumo information");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        // At most a buffer's worth per step: a port that streams without
        // pause cannot hold the probe in this loop.
        for (size_t taken = 0; taken < kProbeBufferSize;) {
            const size_t room = std::min(input.FreeSpace(), sizeof(bytes));
            if (room == 0) {
                break;
            }
            const int n = probe->Read(bytes, static_cast<int>(room));
            if (n <= 0) {
                break;
            }
            if (!input.Append(bytes, static_cast<size_t>(n))) {
                MocLog::mCommPortLog->Error("PortDetection: %d bytes from %s did not fit", n, port.c_str());
                break;
            }
            taken += static_cast<size_t>(n);
            if (input.FreeSpace() == 0) {
                break; // parse what is there before reading on
            }
        }
        MoMsg::Head head;
        std::vector<uint8_t> body;
        while (input.PopMessage(head, body)) {
            if (head.type == static_cast<uint16_t>(MoMsg::Type::LumoInfo)) {
                if (body.size() != sizeof(MoMsg::Body::LumoInfo)) {
                    MocLog::mCommPortLog->Debug("PortDetection: Sizes mismatch for LumoInfo, continue...");
                }
                // The uid is body bytes 4 to 11: a shorter body cannot name
                // the device and is not an answer.
                if (body.size() >= 12) {
                    return Fnv1(body.data() + 4, 8);
                }
                continue;
            }
            if (head.type != static_cast<uint16_t>(MoMsg::Type::LumoLog)) {
                MocLog::mCommPortLog->Debug("PortDetection: Got non-info/log message: %u",
                                            static_cast<unsigned>(head.type));
            }
        }
    }
    const uint32_t messages = input.MessagesDelivered();
    const uint32_t preambles = input.PreamblesFound();
    MocLog::mCommPortLog->Warn("Timed out (%llu ms) while waiting information from lumo.\n"
                               "        message received: %d, preamble received: %d, TxFrameFactor %u.",
                               static_cast<unsigned long long>(waitMs), static_cast<int>(messages),
                               static_cast<int>(preambles), pacing);
    if (increment != 0 && messages < preambles) {
        std::lock_guard lock(s_mutex);
        s_portDelayMap[port] += increment;
    }
    return 0;
}

void MocLumoUtils::UpdateLumoIdHashes(std::vector<MocLumoDeviceInfo::CommInfo>& ports,
                                      const std::vector<uint32_t>& listedIds)
{
    std::vector<MocLumoDeviceInfo::CommInfo> previous;
    std::set<std::string> unanswered;
    {
        std::lock_guard lock(s_mutex);
        previous = s_commList;
        unanswered = s_unanswered;
    }
    std::set<std::string> stillUnanswered; // what is not listed any more is forgotten
    for (auto& port : ports) {
        port.idHash = 0;
        for (const auto& old : previous) {
            if (old.port == port.port && old.location == port.location && old.usbIdentity == port.usbIdentity &&
                old.idHash != 0) {
                port.idHash = old.idHash;
                break;
            }
        }
    }
    const bool retryGeneric = std::any_of(listedIds.begin(), listedIds.end(), [&](uint32_t id) {
        return std::none_of(ports.begin(), ports.end(), [&](const auto& port) { return port.idHash == id; });
    });
    for (auto& port : ports) {
        if (port.idHash != 0) {
            continue;
        }
        const std::string key = AppearanceKey(port);
        if (port.generic && !retryGeneric && unanswered.count(key) != 0) {
            stillUnanswered.insert(key);
            continue;
        }
        const uint32_t pacing = GetPortPacing(port.port);
        const uint32_t increment = pacing == 0 ? 750 : pacing <= 1249 ? 250 : 0;
        port.idHash = GetLumoIdHash(port.port, pacing, increment);
        // Frames that started but did not arrive whole raised the pacing:
        // that port talks our framing and gets the next probe.
        if (port.generic && port.idHash == 0 && GetPortPacing(port.port) == pacing) {
            MocLog::mCommPortLog->Info("PortDetection: %s (%s) did not answer; not probed again until it is "
                                       "plugged again",
                                       port.port.c_str(), port.location.c_str());
            stillUnanswered.insert(key);
        }
    }
    std::lock_guard lock(s_mutex);
    s_commList = ports;
    s_unanswered = std::move(stillUnanswered);
}

uint32_t MocLumoUtils::GetPortPacing(const std::string& port)
{
    std::lock_guard lock(s_mutex);
    const auto found = s_portDelayMap.find(port);
    return found == s_portDelayMap.end() ? 0 : found->second;
}

void MocLumoUtils::ResetForTesting()
{
    std::lock_guard lock(s_mutex);
    s_portDelayMap.clear();
    s_commList.clear();
    s_unanswered.clear();
}
