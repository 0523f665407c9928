#pragma once
// The recorder plug-in: turns the raw capture stream into an MP4 file with
// H.264 video (stream 0) and AAC sound (stream 1).
//
// Two producers fill two rings: the client's audio consumer (OnAudioData, on
// its capture thread) a byte ring of interleaved 16-bit stereo holding one
// second, the client's frame sender (OnVideoFrame) a ring of three frames.
// Two encoding threads empty them, one per ring, so a picture encoder held
// up by a busy machine never makes sound drop (a dropped block would move
// all later sound earlier, its time being the count of samples); their
// writes into the one output take turns. The producers only copy under the
// lock; each encode runs with the lock released, so a producer never waits
// for an encoder. Full rings drop whole blocks and whole frames.
//
// Threads: Start and Release on the client's main thread, Stop on its
// stopping worker (never two of them at once); the producers as above; the
// encoding threads from Start to Stop. Stop clears running and joins both
// before the encoders and the file are torn down.

#include "MolAvEncoders.h"
#include "MotAvRecorderI.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// A fixed-capacity byte ring.
class MolByteRing {
public:
    void Reset(size_t capacity);
    size_t Capacity() const { return mBytes.size(); }
    size_t Count() const { return mCount; }
    size_t Free() const { return mBytes.size() - mCount; }
    // False (nothing written) when the bytes do not fit.
    bool Write(const uint8_t* data, size_t length);
    // False (nothing read) when fewer bytes are waiting.
    bool Read(uint8_t* out, size_t length);

private:
    std::vector<uint8_t> mBytes;
    size_t mHead = 0; // read position
    size_t mCount = 0;
};

// Three frame slots; the reader keeps its slot while it encodes, so the
// writer only fills slots that no one reads.
class MolVideoFrameBuffer {
public:
    static constexpr size_t kSlots = 3;
    struct Slot {
        uint64_t ptsNs = 0;
        std::vector<uint8_t> bytes;
    };
    // Empties the ring and sizes every slot to frameSize bytes.
    void Reset(uint32_t frameSize);
    uint32_t FrameSize() const { return mFrameSize; }
    size_t Count() const { return mCount; }
    // The slot to fill, or null when the ring is full; Commit makes it readable.
    Slot* AcquireWrite();
    void CommitWrite();
    // The oldest waiting frame, or null; Release frees it.
    Slot* AcquireRead();
    void ReleaseRead();

private:
    Slot mSlots[kSlots];
    uint32_t mFrameSize = 0;
    size_t mHead = 0;
    size_t mCount = 0;
};

class MolAvRecorder : public MotAvRecorderI {
public:
    MolAvRecorder();
    ~MolAvRecorder() override;

    // The client holds the only reference: destroys at once.
    void Release() override;

    MotResponse* Start(const char* path, const MotAudioSpec& audio, const MotVideoSpec& video) override;
    void Stop() override;
    void OnAudioData(void* data, unsigned int length, unsigned long ptsNs, unsigned long durationNs) override;
    void OnVideoFrame(void* data, unsigned long ptsNs, unsigned long durationNs) override;

    static MotResponse* MakeResponse(bool success, const char* text);

private:
    void EncodingProc();      // the picture
    void AudioEncodingProc(); // the sound
    // After the threads ended: encodes what still waits in the rings.
    void DrainRings();
    // Frees the output, packet and encoders; writes the trailer only when
    // the header was written.
    void CloseOutput();

    std::atomic<bool> mRunning{false};
    std::mutex mMutex; // the rings
    std::condition_variable mWakeUp;
    std::thread mEncodingThread;
    std::thread mAudioThread;
    std::mutex mMuxMutex; // the encoders' writes into the one output
    MolByteRing mAudioRing;
    MolVideoFrameBuffer mFrameRing;
    struct AVFormatContext* mFormatContext = nullptr;
    struct AVPacket* mPacket = nullptr;      // the picture's
    struct AVPacket* mAudioPacket = nullptr; // the sound's
    bool mHeaderWritten = false;
    MolAudioEncoder mAudioEncoder;
    MolVideoEncoder mVideoEncoder;
    uint32_t mAudioFrameBytes = 0; // bytes of one encoder frame of sound; 0 without sound

    // Audio encoding thread only.
    std::vector<int16_t> mInputFrameData;
    int64_t mTotalSamples = 0;
};
