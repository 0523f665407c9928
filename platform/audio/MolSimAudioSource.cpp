/*
 * Serves the simulated capture devices under the device root's /audio folder, where each captureN
 * folder holds a name file and a pcm socket. Open connects to the socket, sends an AudioStart with
 * the requested format and waits for an AudioFormat reply. When the reply differs from the
 * request, an SDL audio stream converts the data. Pump drains whatever the socket holds into
 * mPending, and Available and Read call it first, so data moves only when the owner polls.
 * mPending is capped at kMaxPending bytes by dropping the oldest whole frames.
 */
#include "audio/MolSimAudioSource.h"

#include "deviceroot/MolDeviceRoot.h"
#include "deviceroot/MolDeviceUtils.h"
#include "deviceroot/MolSimSocket.h"
#include "deviceroot/MolSimWire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kOpenTimeoutMs = 3000;
// A second of audio at most waits here; more means nobody reads it.
constexpr size_t kMaxPending = 48000 * 4;

int Number(const std::string& entry, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    // Only the prefix followed by digits and nothing else is accepted: "capture12" gives 12, while
    // "capture" and "capture1a" give -1. Refusing a value past 100000 keeps number * 10 within
    // int.
    if (entry.size() <= length || entry.compare(0, length, prefix) != 0) {
        return -1;
    }
    int number = 0;
    for (size_t i = length; i < entry.size(); ++i) {
        if (entry[i] < '0' || entry[i] > '9' || number > 100000) {
            return -1;
        }
        number = number * 10 + (entry[i] - '0');
    }
    return number;
}

// Reads exactly size bytes, waiting at most timeoutMs in total.
bool ReceiveExactly(int fd, void* data, size_t size, int timeoutMs)
{
    auto* bytes = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const long n = MolSimSocket::ReceivePacketWait(fd, bytes + done, size - done, nullptr, timeoutMs);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::vector<MolSimAudioSource::Entry> MolSimAudioSource::List()
{
    const std::string folder = MolDeviceRoot::Map("/audio");
    std::vector<std::pair<int, std::string>> entries;
    MolDeviceUtils::ForEachFileIfExists(folder, [&](const std::string& entry) {
        const int number = Number(entry, "capture");
        if (number >= 0) {
            entries.emplace_back(number, entry);
        }
    });
    // Pairs sort by number first, so capture2 comes before capture10. Folders without a readable
    // name file are left out.
    std::sort(entries.begin(), entries.end());
    std::vector<Entry> list;
    for (const auto& [number, entry] : entries) {
        Entry item;
        if (MolDeviceUtils::ReadFile(folder + "/" + entry + "/name", item.name)) {
            item.pcm = folder + "/" + entry + "/pcm";
            list.push_back(item);
        }
    }
    return list;
}

MolSimAudioSource::~MolSimAudioSource()
{
    Close();
}

bool MolSimAudioSource::Open(const std::string& deviceName, const MolAudioSpec& spec, std::string& error)
{
    Close();
    std::string pcm;
    // The first entry with this exact name wins, so a duplicated name opens the lower-numbered
    // device.
    for (const Entry& entry : List()) {
        if (entry.name == deviceName) {
            pcm = entry.pcm;
            break;
        }
    }
    if (pcm.empty()) {
        error = "No such device: " + deviceName;
        return false;
    }
    const int fd = MolSimSocket::Connect(pcm, SOCK_STREAM);
    if (fd < 0) {
        error = "Failed to open " + pcm + ": " + std::strerror(-fd);
        return false;
    }
    // mFd is set before the handshake so that Close on any failure below also closes the socket.
    mFd = fd;
    MolSimWire::AudioStart start;
    start.format = spec.format;
    start.channels = static_cast<uint16_t>(spec.channels);
    start.frequency = static_cast<uint32_t>(spec.frequency);
    MolSimWire::AudioFormat format;
    if (MolSimSocket::SendPacket(mFd, &start, sizeof(start)) < 0 ||
        !ReceiveExactly(mFd, &format, sizeof(format), kOpenTimeoutMs) || format.magic != MolSimWire::kAudioMagic ||
        format.result < 0) {
        error = "Failed to start " + pcm;
        Close();
        return false;
    }
    // When the reply names another format, rate or channel count, an SDL audio stream converts
    // everything Pump receives; otherwise bytes pass through unchanged.
    if (format.format != spec.format || format.channels != spec.channels ||
        static_cast<int>(format.frequency) != spec.frequency) {
        mConverter = SDL_NewAudioStream(format.format, static_cast<Uint8>(format.channels),
                                        static_cast<int>(format.frequency), spec.format,
                                        static_cast<Uint8>(spec.channels), spec.frequency);
        if (mConverter == nullptr) {
            error = SDL_GetError();
            Close();
            return false;
        }
    }
    const int frameBytes = static_cast<int>(SDL_AUDIO_BITSIZE(spec.format) / 8) * spec.channels;
    mFrameBytes = frameBytes > 0 ? frameBytes : 1;
    return true;
}

void MolSimAudioSource::Close()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
    mFd = -1;
    if (mConverter != nullptr) {
        SDL_FreeAudioStream(mConverter);
    }
    mConverter = nullptr;
    // Every piece of per-connection state is reset, so a reused object opens paused, with nothing
    // pending and not marked gone.
    mPending.clear();
    mResumed = false;
    mGone = false;
}

bool MolSimAudioSource::IsOpen() const
{
    return mFd >= 0;
}

void MolSimAudioSource::Resume()
{
    mResumed = true;
}

bool MolSimAudioSource::Pump()
{
    // Once the peer has closed or failed, Pump stops reading, but bytes already pending can still
    // be read.
    if (mFd < 0 || mGone) {
        return false;
    }
    uint8_t chunk[16384];
    for (;;) {
        const long n = MolSimSocket::ReceivePacket(mFd, chunk, sizeof(chunk), nullptr, true);
        if (n == -EAGAIN) {
            break;
        }
        if (n <= 0) {
            mGone = true;
            break;
        }
        if (!mResumed) {
            continue; // a paused device drops what it records
        }
        if (mConverter != nullptr) {
            SDL_AudioStreamPut(mConverter, chunk, static_cast<int>(n));
            const int available = SDL_AudioStreamAvailable(mConverter);
            // Only what the converter has ready is appended. The buffer grows first and is shrunk
            // to what Get returned, or back to its old size on a negative result.
            if (available > 0) {
                const size_t at = mPending.size();
                mPending.resize(at + static_cast<size_t>(available));
                const int got = SDL_AudioStreamGet(mConverter, mPending.data() + at, available);
                mPending.resize(at + static_cast<size_t>(std::max(got, 0)));
            }
        } else {
            mPending.insert(mPending.end(), chunk, chunk + n);
        }
    }
    // The cap is applied after draining, in whole frames: 192010 pending bytes at 4 per frame give
    // a drop of 10, rounded to 8, leaving 192002.
    if (mPending.size() > kMaxPending) {
        const size_t drop = mPending.size() - kMaxPending;
        mPending.erase(mPending.begin(), mPending.begin() + static_cast<long>(drop - drop % mFrameBytes));
    }
    return !mGone;
}

int MolSimAudioSource::Available()
{
    if (mFd < 0) {
        return -1;
    }
    // Pump's result is ignored, so a gone device still reports what is pending.
    Pump();
    return static_cast<int>(mPending.size() - mPending.size() % static_cast<size_t>(mFrameBytes));
}

int MolSimAudioSource::Read(void* buffer, int length, std::string& error)
{
    if (mFd < 0) {
        error = "the recording device is not open";
        return -1;
    }
    Pump();
    // A negative length reads nothing. The count is rounded down to whole frames, and the bytes
    // read are removed from the front of mPending.
    size_t n = std::min(mPending.size(), static_cast<size_t>(std::max(length, 0)));
    n -= n % static_cast<size_t>(mFrameBytes);
    std::memcpy(buffer, mPending.data(), n);
    mPending.erase(mPending.begin(), mPending.begin() + static_cast<long>(n));
    return static_cast<int>(n);
}
