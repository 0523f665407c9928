#pragma once
// The two encoders of the recorder plug-in over FFmpeg 5.1: AAC (FFmpeg's
// own encoder) from interleaved signed 16-bit stereo, and H.264 (libx264)
// from packed YUYV 4:2:2. Each adds one stream to the output context that
// the recorder owns and writes its packets there through the one packet the
// recorder lends it; each encoder has a packet of its own so that the two
// can encode at the same time, and only the writes take turns.
//
// Threads: Initialize and Finalize on the recorder's main-thread calls,
// Encode on the encoding thread; never both at once (the recorder joins the
// encoding thread before finalising).

#include "MotAvRecorderI.h"

#include <cstdint>
#include <mutex>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

class MolAudioEncoder {
public:
    ~MolAudioEncoder() { Finalize(); }
    // Only 16-bit stereo is accepted.
    // writeMutex (may be null) is held around every write into output.
    bool Initialize(const MotAudioSpec& spec, AVFormatContext* output, AVPacket* packet,
                    std::mutex* writeMutex = nullptr);
    // Samples per encoder frame (1024 for AAC); 0 when not initialised.
    uint32_t GetSampleCountPerFrame() const;
    // One frame of interleaved stereo pairs at time pts (in samples); null
    // flushes the encoder.
    bool Encode(const void* samples, int64_t pts);
    // Flushes when writing is allowed (flush), then frees everything.
    void Finalize(bool flush = false);
    bool IsInitialized() const { return mInitialized; }

private:
    bool Drain();

    bool mInitialized = false;
    const AVCodec* mCodec = nullptr;
    AVCodecContext* mContext = nullptr;
    AVStream* mStream = nullptr;
    AVFrame* mFrame = nullptr;
    AVFormatContext* mOutput = nullptr; // borrowed
    AVPacket* mPacket = nullptr;        // borrowed
    std::mutex* mWriteMutex = nullptr;  // borrowed
};

class MolVideoEncoder {
public:
    // The x264 preset the recordings use. 1080p at 30 frames a second takes
    // about a quarter of a core with it ("superfast" about 0.4, "veryfast"
    // 0.7): the one that keeps recording in real time on a busy machine, at
    // the price of a larger file for the same picture quality.
    static constexpr const char* kPreset = "ultrafast";

    ~MolVideoEncoder() { Finalize(); }
    // Only YUY2 with an even width and height is accepted.
    bool Initialize(const MotVideoSpec& spec, AVFormatContext* output, AVPacket* packet,
                    std::mutex* writeMutex = nullptr);
    // Bytes of one input frame: width * height * 2.
    uint32_t GetByteCountPerInputFrame() const { return mInputFrameBytes; }
    // One YUYV frame (rows packed) at ptsNs; null flushes.
    bool Encode(const void* frame, uint64_t ptsNs);
    void Finalize(bool flush = false);
    bool IsInitialized() const { return mInitialized; }

private:
    bool Drain();

    bool mInitialized = false;
    uint32_t mInputFrameBytes = 0;
    uint32_t mSrcLineSize = 0;
    int mHeight = 0;
    const AVCodec* mCodec = nullptr;
    AVCodecContext* mContext = nullptr;
    AVStream* mStream = nullptr;
    AVFrame* mFrame = nullptr;
    SwsContext* mScaler = nullptr;
    AVFormatContext* mOutput = nullptr; // borrowed
    AVPacket* mPacket = nullptr;        // borrowed
    std::mutex* mWriteMutex = nullptr;  // borrowed
};
