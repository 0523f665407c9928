/*
 * Serves the simulated HID device over a seqpacket socket, answering each HidMsg with a HidMsg of
 * the same type. A set-feature records the report, computes the reply with the static Answer into
 * mPending, applies the setting and the forced code, and returns 9. A get-feature copies mPending
 * back, so it reflects the latest set-feature. The server thread handles requests while tests read
 * and configure from other threads, so all state sits under mMutex.
 */
#include "LumoSimHid.h"

#include "deviceroot/MolSimWire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumosim {

namespace {

uint64_t NowUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

HidEndpoint::HidEndpoint(std::string socketPath, uint32_t identifier, HidOptions options)
    : Endpoint(std::move(socketPath), SOCK_SEQPACKET, "HID", kNoTimer), mIdentifier(identifier), mOptions(options),
      mStatus(options.status)
{}

HidEndpoint::~HidEndpoint()
{
    Stop();
}

// Result code byte 2 is written last: 0, or 2 for an unknown command or item. The video words go
// high byte first, e.g. 1920 = 0x0780 gives bytes 0x07, 0x80; the identifier goes low byte first,
// e.g. 0x11223344 gives 44 33 22 11.
std::array<uint8_t, 9> HidEndpoint::Answer(const uint8_t* request, uint32_t identifier, const HidVideoStatus& status)
{
    std::array<uint8_t, 9> answer{};
    answer[0] = request[0];
    answer[1] = request[1];
    const uint8_t command = request[1];
    const uint8_t item = request[2];
    uint8_t code = 0;
    if (command == 0x0B && item == 1) {
        // E.g. signal on and flag2 set give 0x05.
        answer[3] = static_cast<uint8_t>((status.inputSignal ? 1 : 0) | (status.flag1 ? 2 : 0) |
                                         (status.flag2 ? 4 : 0));
        answer[4] = status.statusByte;
        answer[5] = static_cast<uint8_t>(status.word1 >> 8);
        answer[6] = static_cast<uint8_t>(status.word1);
        answer[7] = static_cast<uint8_t>(status.word2 >> 8);
        answer[8] = static_cast<uint8_t>(status.word2);
    } else if (command == 0x0B && item == 2) {
        for (int i = 0; i < 4; ++i)
            answer[3 + i] = static_cast<uint8_t>(identifier >> (8 * i));
    } else if (command == 0x0A && (item == 4 || item == 7 || item == 8)) {
        // Settings are taken; nothing to report back.
    } else {
        code = 2; // unknown command or item
    }
    answer[2] = code;
    return answer;
}

void HidEndpoint::SetVideoStatus(const HidVideoStatus& status)
{
    std::lock_guard lock(mMutex);
    mStatus = status;
}

void HidEndpoint::ForceResultCode(int code)
{
    std::lock_guard lock(mMutex);
    mForcedCode = code;
}

std::vector<HidRecord> HidEndpoint::Records() const
{
    std::lock_guard lock(mMutex);
    return mRecords;
}

void HidEndpoint::ClearRecord()
{
    std::lock_guard lock(mMutex);
    mRecords.clear();
    mRequests = 0;
}

uint64_t HidEndpoint::RequestCount() const
{
    std::lock_guard lock(mMutex);
    return mRequests;
}

int HidEndpoint::Edid() const
{
    std::lock_guard lock(mMutex);
    return mEdid;
}

int HidEndpoint::Sharpness() const
{
    std::lock_guard lock(mMutex);
    return mSharpness;
}

std::vector<uint8_t> HidEndpoint::Picture() const
{
    std::lock_guard lock(mMutex);
    return mPicture;
}

void HidEndpoint::Handle(int fd)
{
    MolSimWire::HidMsg request;
    const ssize_t n = ::recv(fd, &request, sizeof(request), MSG_DONTWAIT);
    // A message that does not read as exactly one HidMsg gets no answer.
    if (n != static_cast<ssize_t>(sizeof(request))) {
        return;
    }
    MolSimWire::HidMsg answer;
    answer.type = request.type;
    std::lock_guard lock(mMutex);
    ++mRequests;
    switch (request.type) {
    case MolSimWire::HidInfo:
        answer.busType = mOptions.busType;
        answer.vendor = mOptions.vendor;
        answer.product = mOptions.product;
        break;
    case MolSimWire::HidSetFeature: {
        if (request.length != 9) {
            answer.result = -EINVAL;
            break;
        }
        HidRecord record;
        record.timeUs = NowUs();
        std::memcpy(record.report.data(), request.data, 9);
        mRecords.push_back(record);
        mPending = Answer(request.data, mIdentifier, mStatus);
        // A forced code replaces the computed one. Because settings are stored only when byte 2 is
        // 0, a forced nonzero code also keeps them from being stored.
        if (mForcedCode >= 0)
            mPending[2] = static_cast<uint8_t>(mForcedCode);
        if (mPending[2] == 0 && request.data[1] == 0x0A) {
            if (request.data[2] == 4)
                mEdid = request.data[3];
            if (request.data[2] == 7)
                mSharpness = request.data[3];
            if (request.data[2] == 8)
                mPicture.assign(request.data + 3, request.data + 7);
        }
        // A set-feature reports all 9 bytes as taken.
        answer.result = 9;
        break;
    }
    case MolSimWire::HidGetFeature: {
        // At most 9 bytes of the pending answer are copied; before any set-feature it is all
        // zeros.
        const size_t length = std::min<size_t>(request.length, 9);
        std::memcpy(answer.data, mPending.data(), length);
        answer.result = static_cast<int32_t>(length);
        break;
    }
    default: answer.result = -EINVAL; break;
    }
    (void)!::send(fd, &answer, sizeof(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Returns false on hang-up or error, or when the peek reads 0 bytes because the peer closed.
// Returns true after a message is handled, or when the read would block or was interrupted.
bool HidEndpoint::OnClientEvent(int fd, short revents)
{
    if (!(revents & POLLIN)) {
        return false; // hang-up or error without data
    }
    // A readable socket with nothing to read has been closed.
    char probe;
    const ssize_t peek = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peek > 0) {
        Handle(fd);
        return true;
    }
    return peek < 0 && (errno == EAGAIN || errno == EINTR);
}

} // namespace lumosim
