/*
 * Implements the rings and the recording session. Start opens the MP4 output, sets up both
 * encoders on it, writes the header, sizes the rings and starts the picture thread and, when there
 * is sound, the sound thread. The producers copy into the rings under mMutex and wake the threads
 * through mWakeUp. Each thread takes data out under the lock and encodes with the lock released.
 * Stop clears mRunning, joins the threads and encodes what the rings still hold, then flushes the
 * encoders, writes the trailer and frees the output.
 */
#include "MolAvRecorder.h"

#include "MolAvLog.h"
#include "MotLogManager.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

std::shared_ptr<MotLogger> g_pLog = MotLogManager::Instance()->GetLogger("AvRecorder/Impl", MotLogger::Level::Info);

// ---- rings ----

void MolByteRing::Reset(size_t capacity)
{
    mBytes.assign(capacity, 0);
    mHead = 0;
    mCount = 0;
}

bool MolByteRing::Write(const uint8_t* data, size_t length)
{
    if (length > Free())
        return false;
    const size_t capacity = mBytes.size();
    // The max guards the modulo when capacity is 0; only a zero-length write gets here then, since
    // Free() is 0.
    size_t tail = (mHead + mCount) % std::max<size_t>(capacity, 1);
    // The copy splits at the end of the storage: with capacity 8, head 6 and count 1, tail is 7,
    // so a 3-byte write puts 1 byte at 7 and 2 at 0, leaving count 4.
    const size_t first = std::min(length, capacity - tail);
    std::memcpy(mBytes.data() + tail, data, first);
    std::memcpy(mBytes.data(), data + first, length - first);
    mCount += length;
    return true;
}

bool MolByteRing::Read(uint8_t* out, size_t length)
{
    // Refusing length 0 also keeps an empty zero-capacity ring away from the modulo by capacity
    // below.
    if (length > mCount || length == 0)
        return false;
    const size_t capacity = mBytes.size();
    // Same split as Write: capacity 8, head 6 and length 4 read bytes 6-7, then 0-1, and move head
    // to 10 % 8 = 2.
    const size_t first = std::min(length, capacity - mHead);
    std::memcpy(out, mBytes.data() + mHead, first);
    std::memcpy(out + first, mBytes.data(), length - first);
    mHead = (mHead + length) % capacity;
    mCount -= length;
    return true;
}

void MolVideoFrameBuffer::Reset(uint32_t frameSize)
{
    mFrameSize = frameSize;
    for (Slot& slot : mSlots) {
        slot.ptsNs = 0;
        slot.bytes.assign(frameSize, 0);
    }
    mHead = 0;
    mCount = 0;
}

MolVideoFrameBuffer::Slot* MolVideoFrameBuffer::AcquireWrite()
{
    // A zero frame size marks a stopped recorder, since Stop resets to 0, so frames arriving then
    // find no slot.
    if (mCount == kSlots || mFrameSize == 0)
        return nullptr;
    // The slot after the last waiting one is never the head slot while the ring is not full, so
    // the reader's slot is never handed out: head 1 and count 2 give slot 0.
    return &mSlots[(mHead + mCount) % kSlots];
}

void MolVideoFrameBuffer::CommitWrite()
{
    if (mCount < kSlots)
        ++mCount;
}

MolVideoFrameBuffer::Slot* MolVideoFrameBuffer::AcquireRead()
{
    return mCount == 0 ? nullptr : &mSlots[mHead];
}

void MolVideoFrameBuffer::ReleaseRead()
{
    if (mCount == 0)
        return;
    mHead = (mHead + 1) % kSlots;
    --mCount;
}

// ---- recorder ----

MotResponse* MolAvRecorder::MakeResponse(bool success, const char* text)
{
    auto* response = new MotResponse();
    response->success = success;
    response->code = 0;
    // Null or empty text leaves kind NoText and text null; "video is disabled" gives length 17,
    // copied with its terminator into 18 bytes.
    if (text && text[0] != '\0') {
        response->kind = MotResponse::Text;
        response->length = static_cast<uint32_t>(std::strlen(text));
        response->text = new char[response->length + 1];
        std::memcpy(response->text, text, response->length + 1);
    }
    return response;
}

MolAvRecorder::MolAvRecorder()
{
    // FFmpeg's and x264's own chatter stays off the terminal; failures are
    // logged here.
    av_log_set_level(AV_LOG_ERROR);
}

MolAvRecorder::~MolAvRecorder()
{
    Stop();
}

void MolAvRecorder::Release()
{
    // Skips the reference count and destroys at once; the destructor's Stop ends the threads and
    // closes any file.
    delete this;
}

MotResponse* MolAvRecorder::Start(const char* path, const MotAudioSpec& audio, const MotVideoSpec& video)
{
    if (video.format == MotVideoSpec::None)
        return MakeResponse(false, "video is disabled");
    // Ends any recording still open, so a second Start leaves no threads or output behind.
    Stop();
    if (!path)
        path = "";
    const std::string fileName = std::string(path) + ".mp4";

    avformat_alloc_output_context2(&mFormatContext, nullptr, nullptr, fileName.c_str());
    if (!mFormatContext) {
        g_pLog->Info("Could not deduce output format from file extension, using MPEG.\n");
        avformat_alloc_output_context2(&mFormatContext, nullptr, "mpeg", fileName.c_str());
    }
    if (!mFormatContext)
        return MakeResponse(false, "failed to create context");
    // Failures from here return at once; what was made is freed by the next Stop, also run by
    // Start and the destructor, with no trailer because the header flag is still false.
    mPacket = av_packet_alloc();
    mAudioPacket = av_packet_alloc();
    if (!mPacket || !mAudioPacket)
        return MakeResponse(false, "failed to create packet");
    if (!mVideoEncoder.Initialize(video, mFormatContext, mPacket, &mMuxMutex))
        return MakeResponse(false, "failed to initialize video encoder");
    if (audio.format != MotAudioSpec::None &&
        !mAudioEncoder.Initialize(audio, mFormatContext, mAudioPacket, &mMuxMutex))
        return MakeResponse(false, "failed to initialize audio encoder");
    // Formats flagged AVFMT_NOFILE do their own I/O, so only the others get a file opened.
    if (!(mFormatContext->oformat->flags & AVFMT_NOFILE)) {
        if (avio_open(&mFormatContext->pb, fileName.c_str(), AVIO_FLAG_WRITE) < 0) {
            g_pLog->Info("Could not open output file '%s'", fileName.c_str());
            return MakeResponse(false, "failed to open output file");
        }
    }
    if (avformat_write_header(mFormatContext, nullptr) < 0)
        return MakeResponse(false, "failed to write stream header");
    mHeaderWritten = true;

    {
        std::lock_guard lock(mMutex);
        // One second of sound. A dropped block would move all later sound
        // earlier (its time comes from the count of samples), so the ring
        // rides out an encoding thread that a busy machine holds up; four
        // video frames' worth (133 ms at 30 fps) does not.
        size_t capacity = 0;
        // The capacity is the bytes in one second of 16-bit samples: 48000 Hz stereo gives 48000 *
        // 2 * 2 = 192000.
        if (audio.format != MotAudioSpec::None && audio.frequency > 0)
            capacity = static_cast<size_t>(audio.frequency) * audio.channels * 2;
        mAudioRing.Reset(capacity);
        // Four bytes per stereo 16-bit sample pair, so 1024 samples make 4096 bytes; 0 means no
        // sound thread and no sound drain.
        mAudioFrameBytes = mAudioEncoder.IsInitialized() ? mAudioEncoder.GetSampleCountPerFrame() * 4 : 0;
        if (mVideoEncoder.GetByteCountPerInputFrame() != mFrameRing.FrameSize())
            mFrameRing.Reset(mVideoEncoder.GetByteCountPerInputFrame());
    }
    mTotalSamples = 0;
    // Set before the threads start, or their loops would end at once.
    mRunning = true;
    mEncodingThread = std::thread(&MolAvRecorder::EncodingProc, this);
    if (mAudioFrameBytes > 0)
        mAudioThread = std::thread(&MolAvRecorder::AudioEncodingProc, this);
    g_pLog->Info("Started");
    return MakeResponse(true, nullptr);
}

void MolAvRecorder::Stop()
{
    {
        std::lock_guard lock(mMutex);
        // Cleared under mMutex, so a thread between checking its wait predicate and sleeping
        // cannot miss the change.
        mRunning = false;
    }
    mWakeUp.notify_all();
    // Joined before draining, because DrainRings reuses the sound thread's buffer and sample
    // count.
    if (mEncodingThread.joinable())
        mEncodingThread.join();
    if (mAudioThread.joinable())
        mAudioThread.join();
    // What was handed over is kept: the sound and frames still waiting are
    // encoded before the encoders are flushed.
    if (mHeaderWritten)
        DrainRings();
    CloseOutput();
    {
        std::lock_guard lock(mMutex);
        if (mFrameRing.FrameSize() != 0)
            mFrameRing.Reset(0);
    }
    g_pLog->Info("Stopped");
}

void MolAvRecorder::DrainRings()
{
    const uint32_t samplesPerFrame = mAudioEncoder.GetSampleCountPerFrame();
    if (mAudioEncoder.IsInitialized() && mAudioFrameBytes > 0) {
        mInputFrameData.assign(static_cast<size_t>(samplesPerFrame) * 2, 0);
        for (;;) {
            {
                std::lock_guard lock(mMutex);
                // Stops at the first shortfall: a tail shorter than one encoder frame stays
                // unencoded.
                if (!mAudioRing.Read(reinterpret_cast<uint8_t*>(mInputFrameData.data()), mAudioFrameBytes))
                    break;
            }
            mAudioEncoder.Encode(mInputFrameData.data(), mTotalSamples);
            mTotalSamples += samplesPerFrame;
        }
    }
    for (;;) {
        MolVideoFrameBuffer::Slot* slot = nullptr;
        {
            std::lock_guard lock(mMutex);
            slot = mFrameRing.AcquireRead();
        }
        if (!slot)
            break;
        // Encoded outside the lock; the slot stays counted until ReleaseRead, so no writer reuses
        // it meanwhile.
        mVideoEncoder.Encode(slot->bytes.data(), slot->ptsNs);
        std::lock_guard lock(mMutex);
        mFrameRing.ReleaseRead();
    }
}

void MolAvRecorder::CloseOutput()
{
    // Flushing writes packets, which needs a written header.
    mAudioEncoder.Finalize(mHeaderWritten);
    mVideoEncoder.Finalize(mHeaderWritten);
    if (mFormatContext) {
        if (mHeaderWritten) {
            // The trailer follows the encoders' flushes, whose last packets must come before it;
            // the packets they borrow are freed only below.
            const int result = av_write_trailer(mFormatContext);
            if (result < 0)
                g_pLog->Error("Could not write the trailer (%d)", result);
        }
        if (mFormatContext->pb && !(mFormatContext->oformat->flags & AVFMT_NOFILE)) {
            if (mFormatContext->pb->error < 0)
                g_pLog->Error("Writing the file failed (%d)", mFormatContext->pb->error);
            avio_closep(&mFormatContext->pb);
        }
        avformat_free_context(mFormatContext);
        mFormatContext = nullptr;
    }
    av_packet_free(&mPacket);
    av_packet_free(&mAudioPacket);
    // Cleared so that a second CloseOutput, as from the destructor's Stop, neither flushes nor
    // writes a trailer.
    mHeaderWritten = false;
}

void MolAvRecorder::OnAudioData(void* data, unsigned int length, unsigned long, unsigned long)
{
    if (mRunning.load() && data && length > 0) {
        std::lock_guard lock(mMutex);
        // A block that does not fit is dropped whole.
        mAudioRing.Write(static_cast<const uint8_t*>(data), length);
    }
    mWakeUp.notify_all();
}

void MolAvRecorder::OnVideoFrame(void* data, unsigned long ptsNs, unsigned long)
{
    if (mRunning.load() && data) {
        std::lock_guard lock(mMutex);
        // A null slot means all three slots are waiting or the recorder is stopped; the frame is
        // then dropped.
        if (MolVideoFrameBuffer::Slot* slot = mFrameRing.AcquireWrite()) {
            slot->ptsNs = ptsNs;
            std::memcpy(slot->bytes.data(), data, mFrameRing.FrameSize());
            mFrameRing.CommitWrite();
        }
    }
    mWakeUp.notify_all();
}

void MolAvRecorder::EncodingProc()
{
    while (mRunning.load()) {
        {
            std::unique_lock lock(mMutex);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
            mWakeUp.wait_until(lock, deadline, [&] { return !mRunning.load() || mFrameRing.Count() > 0; });
        }
        // Every waiting frame; the slot stays taken while it is encoded.
        while (mRunning.load()) {
            // Checking mRunning before each frame lets Stop return after at most one encode;
            // frames still waiting go to DrainRings.
            MolVideoFrameBuffer::Slot* slot = nullptr;
            {
                std::lock_guard lock(mMutex);
                slot = mFrameRing.AcquireRead();
            }
            if (!slot)
                break;
            mVideoEncoder.Encode(slot->bytes.data(), slot->ptsNs);
            std::lock_guard lock(mMutex);
            mFrameRing.ReleaseRead();
        }
    }
}

void MolAvRecorder::AudioEncodingProc()
{
    const uint32_t samplesPerFrame = mAudioEncoder.GetSampleCountPerFrame();
    mInputFrameData.assign(static_cast<size_t>(samplesPerFrame) * 2, 0);
    while (mRunning.load()) {
        {
            // A partial encoder frame of sound is no reason to run.
            std::unique_lock lock(mMutex);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
            // Wakes for a whole encoder frame of bytes, such as 4096, and not for any smaller
            // amount.
            mWakeUp.wait_until(lock, deadline,
                               [&] { return !mRunning.load() || mAudioRing.Count() >= mAudioFrameBytes; });
        }
        while (mRunning.load()) {
            {
                std::lock_guard lock(mMutex);
                if (!mAudioRing.Read(reinterpret_cast<uint8_t*>(mInputFrameData.data()), mAudioFrameBytes))
                    break;
            }
            // The pts is the count of samples already encoded: the third frame of 1024 samples
            // gets 2048.
            mAudioEncoder.Encode(mInputFrameData.data(), mTotalSamples);
            mTotalSamples += samplesPerFrame;
        }
    }
}

// Exported with default visibility so the host can find it by name; each call makes a separate
// recorder with a count of 1.
extern "C" __attribute__((visibility("default"))) MotAvRecorderI* CreateInstance()
{
    g_pLog->Info("Loaded");
    return new MolAvRecorder();
}
