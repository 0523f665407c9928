/*
 * Wraps SDL2 devices opened without a callback: the source dequeues captured bytes and the sink
 * queues bytes for playback. Both round byte counts to whole frames of the requested format.
 * Because SDL's queue cannot be read back, the sink keeps a copy of the newest bytes it has put.
 * When a Put would pass the bound, it clears the queue and requeues the newest part from that copy
 * before adding the new block. Close may be called repeatedly.
 */
#include "audio/MolAudioSdl.h"

#include <algorithm>
#include <cstddef>

namespace {

SDL_AudioSpec ToSdl(const MolAudioSpec& spec)
{
    SDL_AudioSpec want{};
    want.freq = spec.frequency;
    want.format = spec.format;
    want.channels = static_cast<Uint8>(spec.channels);
    want.samples = 1024;
    want.callback = nullptr; // queue mode
    return want;
}

int FrameBytes(const MolAudioSpec& spec)
{
    // Bytes per sample frame; for the default 16-bit stereo spec, 16 / 8 * 2 = 4.
    return static_cast<int>(SDL_AUDIO_BITSIZE(spec.format) / 8) * spec.channels;
}

} // namespace

// ---------------------------------------------------------------- source

MolSdlAudioSource::~MolSdlAudioSource()
{
    Close();
}

bool MolSdlAudioSource::Open(const std::string& deviceName, const MolAudioSpec& spec, std::string& error)
{
    Close();
    const SDL_AudioSpec want = ToSdl(spec);
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts whatever the device delivers.
    mDevice = SDL_OpenAudioDevice(deviceName.c_str(), 1, &want, &have, 0);
    if (mDevice == 0) {
        error = SDL_GetError();
        return false;
    }
    // A zero frame size would make the modulo in Available and Read divide by zero, so it falls
    // back to 1.
    mFrameBytes = FrameBytes(spec) > 0 ? FrameBytes(spec) : 1;
    return true;
}

void MolSdlAudioSource::Close()
{
    if (mDevice != 0) {
        SDL_CloseAudioDevice(mDevice);
    }
    mDevice = 0;
}

bool MolSdlAudioSource::IsOpen() const
{
    return mDevice != 0;
}

void MolSdlAudioSource::Resume()
{
    if (mDevice != 0) {
        SDL_PauseAudioDevice(mDevice, 0);
    }
}

int MolSdlAudioSource::Available()
{
    if (mDevice == 0) {
        return -1;
    }
    const Uint32 queued = SDL_GetQueuedAudioSize(mDevice);
    // Rounds down to whole frames: 4102 queued bytes at 4 bytes per frame report 4100.
    return static_cast<int>(queued - queued % static_cast<Uint32>(mFrameBytes));
}

int MolSdlAudioSource::Read(void* buffer, int length, std::string& error)
{
    if (mDevice == 0) {
        error = "the recording device is not open";
        return -1;
    }
    // A length shorter than one frame reads nothing rather than splitting a frame.
    const int whole = length - length % mFrameBytes;
    if (whole <= 0) {
        return 0;
    }
    return static_cast<int>(SDL_DequeueAudio(mDevice, buffer, static_cast<Uint32>(whole)));
}

// ---------------------------------------------------------------- sink

MolSdlAudioSink::~MolSdlAudioSink()
{
    Close();
}

bool MolSdlAudioSink::Open(const MolAudioSpec& spec, std::string& error)
{
    Close();
    const SDL_AudioSpec want = ToSdl(spec);
    SDL_AudioSpec have{};
    mDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (mDevice == 0) {
        error = SDL_GetError();
        return false;
    }
    mFrameBytes = static_cast<uint32_t>(FrameBytes(spec));
    // The default spec gives 48000 * 4 * 250 / 1000 = 48000 bytes, already whole frames. The
    // rounding matters only for other rates or channel counts.
    mMaxQueued = static_cast<uint32_t>(spec.frequency) * mFrameBytes * kMaxQueuedMs / 1000;
    mMaxQueued -= mMaxQueued % mFrameBytes;
    // The copy starts empty, so a reopened sink never rebuilds its queue from audio put before.
    mRecent.clear();
    return true;
}

void MolSdlAudioSink::Close()
{
    if (mDevice != 0) {
        SDL_CloseAudioDevice(mDevice);
    }
    mDevice = 0;
}

bool MolSdlAudioSink::IsOpen() const
{
    return mDevice != 0;
}

void MolSdlAudioSink::Resume()
{
    if (mDevice != 0) {
        SDL_PauseAudioDevice(mDevice, 0);
    }
}

bool MolSdlAudioSink::Put(const void* data, int length, std::string& error)
{
    if (mDevice == 0) {
        error = "the playback device is not open";
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t size = static_cast<uint32_t>(std::max(length, 0));
    // With a bound of 48000, a 50000-byte block loses its first 2000 bytes.
    if (mMaxQueued != 0 && size > mMaxQueued) {
        // A block longer than the bound: only its newest part can be kept.
        const uint32_t cut = size - mMaxQueued;
        mDropped += cut;
        bytes += cut;
        size = mMaxQueued;
    }
    // The device lock keeps the playback thread from taking bytes between
    // measuring the queue and rebuilding it (SDL's locks are recursive).
    SDL_LockAudioDevice(mDevice);
    const uint32_t queued = SDL_GetQueuedAudioSize(mDevice);
    bool ok = true;
    // With a bound of 48000, 40000 bytes queued and 12000 new give keep = min(40000, 36000) =
    // 36000. That counts 4000 bytes as dropped and requeues the last 36000 bytes of mRecent before
    // the new block.
    if (mMaxQueued != 0 && queued + size > mMaxQueued) {
        // Keep the newest part of the queue that still fits; it is the end of
        // what was put, so it is rebuilt from the copy.
        uint32_t keep = std::min(queued, mMaxQueued - size);
        keep = std::min<uint32_t>(keep - keep % mFrameBytes, static_cast<uint32_t>(mRecent.size()));
        mDropped += queued - keep;
        SDL_ClearQueuedAudio(mDevice);
        if (keep > 0 && SDL_QueueAudio(mDevice, mRecent.data() + (mRecent.size() - keep), keep) != 0) {
            ok = false;
        }
    }
    if (ok && SDL_QueueAudio(mDevice, bytes, size) != 0) {
        ok = false;
    }
    if (!ok) {
        error = SDL_GetError();
    }
    SDL_UnlockAudioDevice(mDevice);
    if (!ok) {
        return false;
    }
    // The copy is updated only after a successful queue, so what SDL holds stays the end of it. It
    // is trimmed to mMaxQueued bytes, the most a rebuild can use.
    mRecent.insert(mRecent.end(), bytes, bytes + size);
    if (mMaxQueued != 0 && mRecent.size() > mMaxQueued) {
        mRecent.erase(mRecent.begin(), mRecent.begin() + static_cast<std::ptrdiff_t>(mRecent.size() - mMaxQueued));
    }
    return true;
}

uint32_t MolSdlAudioSink::Queued() const
{
    return mDevice != 0 ? SDL_GetQueuedAudioSize(mDevice) : 0;
}
