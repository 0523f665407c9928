/*
 * Records the captured video, and optionally its sound, into a file through a plug-in loaded from
 * the program's folder. Start registers callbacks with the audio and video captures: audio goes
 * straight to the plug-in, while video frames are copied into a three-slot ring that a sender
 * thread passes on. Stop detaches both callbacks and hands the rest to a stopping thread, which
 * joins the sender, stops the plug-in and checks the file. All state lives in one file-static
 * Recorder: its mutex serialises Start, Stop, Finalize and OnVideoCaptureReplaced, and textMutex
 * guards the strings the queries return.
 */
#include "MocAvRecorder.h"

#include "MocAudioCaptureI.h"
#include "MocLog.h"
#include "MocLumoDevice.h"
#include "MocNotifications.h"
#include "MocScreenSnapshot.h"
#include "MocSettings.h"
#include "MocUtilsOs.h"
#include "MocUtilsString.h"
#include "MocVideoCaptureI.h"
#include "MotAvRecorderI.h"
#include "MotExtensionLib.h"
#include "MotInLineRingBuffer.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kToastMs = 4000;

struct FrameData {
    uint64_t ptsNs = 0;
    uint64_t durationNs = 0;
    std::vector<uint8_t> bytes;
};

class FrameBuffer : public MotInLineRingBuffer<FrameData> {
public:
    // The function given to the ring clears a slot and sizes its bytes to frameSize, zero-filled;
    // Start and StopProc call Reset after changing frameSize.
    FrameBuffer()
        : MotInLineRingBuffer<FrameData>(3, [this](FrameData& slot) {
              slot.ptsNs = 0;
              slot.durationNs = 0;
              slot.bytes.assign(frameSize, 0);
          })
    {}
    size_t frameSize = 0; // changed only while no consumer or sender runs
};

struct Recorder {
    std::shared_ptr<MotExtensionLib<MotAvRecorderI>> lib;
    // The callbacks read this without the lock and return at once when it is false, so clearing it
    // is the first step of stopping.
    std::atomic<bool> running{false}; // written under mutex
    std::mutex mutex;                 // the whole of Start and Stop

    struct Audio {
        MotAvRecorderI* recorder = nullptr;
        int consumerId = 0;
        uint64_t bytesTotal = 0; // capture thread while running
        // Zero means no sound is recorded: the audio callback returns without forwarding.
        uint64_t bytesPerSecond = 0;
    } audio;

    struct Video {
        MotAvRecorderI* recorder = nullptr;
        int consumerId = 0;
        // The recording's picture; other frames are refused.
        int width = 0, height = 0;
        uint32_t pixelFormat = 0;
        size_t rowBytes = 0;
        uint64_t firstTimestamp = 0; // capture thread while running
        // Before the first frame, this holds the nominal frame interval, not a timestamp.
        uint64_t lastTimestamp = 0;
        bool firstFrame = true;
        FrameBuffer ring;
        std::thread sender;
        // frameReady and the sender's wake-up; never held across other locks.
        std::mutex signalMutex;
        std::condition_variable signal;
        bool frameReady = false;
        std::atomic<bool> refusalNoted{false};
    } video;

    std::atomic<uint64_t> framesSent{0}, framesDropped{0}, framesRefused{0}, audioBytes{0};

    // The stopping worker: started and joined on the main thread with mutex
    // held, it never takes mutex itself (Finalize joins it under the lock).
    std::thread stopper;
    // Set before the stopping thread starts; while it is true, Start refuses.
    std::atomic<bool> stopping{false}; // cleared as the worker's last step

    // Texts for the queries (any thread).
    std::mutex textMutex;
    std::string loadError;
    std::string currentFile;
    std::string lastError;
    std::string stopError;
    MocAvRecorder::Stats spec;
};

Recorder mRecorder;

// The pointer-to-member lets one function set any of the text fields under textMutex.
void SetText(std::string Recorder::*field, const std::string& value)
{
    std::lock_guard lock(mRecorder.textMutex);
    mRecorder.*field = value;
}

void AudioConsumerCallback(void* user, void* data, unsigned int length)
{
    auto* audio = static_cast<Recorder::Audio*>(user);
    if (!mRecorder.running.load() || audio->bytesPerSecond == 0 || !audio->recorder)
        return;
    // Timestamps come from the bytes delivered, not from a clock. Worked case: 2 channels at 48000
    // Hz in S16 give 192000 bytes per second; after 96000 bytes, pts is 500000000 ns, and a
    // 3840-byte block lasts 20000000 ns.
    const uint64_t ptsNs = audio->bytesTotal * 1000000000ull / audio->bytesPerSecond;
    const uint64_t durationNs = uint64_t(length) * 1000000000ull / audio->bytesPerSecond;
    audio->bytesTotal += length;
    mRecorder.audioBytes += length;
    audio->recorder->OnAudioData(data, length, ptsNs, durationNs);
}

void VideoConsumerCallback(void* user, const MolVideoFrame& frame)
{
    auto* video = static_cast<Recorder::Video*>(user);
    if (!mRecorder.running.load())
        return;
    // Only frames of the recording's own picture are copied: a smaller frame
    // would be read past its end.
    if (frame.width != video->width || frame.height != video->height || frame.pixelFormat != video->pixelFormat ||
        !frame.pixels || frame.pitch < 0 || static_cast<size_t>(frame.pitch) < video->rowBytes) {
        ++mRecorder.framesRefused;
        if (!video->refusalNoted.exchange(true)) {
            char text[256];
            snprintf(text, sizeof text,
                     "Recording: the picture changed to %dx%d (format %X); the recording stays %dx%d and "
                     "such frames are not recorded",
                     frame.width, frame.height, frame.pixelFormat, video->width, video->height);
            MocLog::mVideoLog->Warn("%s", text);
            ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Warning, kToastMs, "%s", text));
        }
        return;
    }
    // Reset after an accepted frame, so a later change of picture is told again.
    if (video->refusalNoted.load())
        video->refusalNoted = false; // the picture is back; a later change is told again
    uint64_t ptsNs = 0;
    uint64_t durationNs = 0;
    // Worked case at 30 fps: the first frame gets pts 0 and duration 33333333 ns; the next,
    // 40000000 ns later, gets pts 40000000 and duration 40000000.
    if (video->firstFrame) {
        video->firstFrame = false;
        durationNs = video->lastTimestamp; // the nominal interval Start left there
        video->firstTimestamp = video->lastTimestamp = frame.timestampNs;
    } else {
        ptsNs = frame.timestampNs - video->firstTimestamp;
        durationNs = frame.timestampNs - video->lastTimestamp;
        video->lastTimestamp = frame.timestampNs;
    }
    // A null slot means all three slots wait for the sender, and the frame is dropped. The
    // timestamps have already advanced, so the next frame's duration covers the gap.
    FrameData* slot = video->ring.AcquireWriteSlot();
    if (slot) {
        slot->ptsNs = ptsNs;
        slot->durationNs = durationNs;
        uint8_t* out = slot->bytes.data();
        // Each row is copied without the source pitch's padding, height rows of rowBytes each,
        // into a tightly packed slot.
        for (int y = 0; y < frame.height; ++y)
            std::memcpy(out + static_cast<size_t>(y) * video->rowBytes,
                        frame.pixels + static_cast<size_t>(y) * static_cast<size_t>(frame.pitch), video->rowBytes);
        video->ring.CommitWrite();
    } else {
        ++mRecorder.framesDropped;
    }
    {
        // Set even when the frame was dropped; the sender is woken in either case.
        std::lock_guard lock(video->signalMutex);
        video->frameReady = true;
    }
    video->signal.notify_one();
}

void SendVideoFrameProc(Recorder::Video* video)
{
    while (mRecorder.running.load()) {
        {
            std::unique_lock lock(video->signalMutex);
            // Checking for a filled slot too means frames committed before the sender started
            // waiting are not left behind.
            video->signal.wait(lock, [video] {
                return !mRecorder.running.load() || video->frameReady || video->ring.HasFilledSlot();
            });
            video->frameReady = false;
        }
        // Drains every filled slot per wake-up, but stops as soon as running clears; frames still
        // in the ring are then not passed on.
        while (mRecorder.running.load()) {
            FrameData* slot = video->ring.AcquireReadSlot();
            if (!slot)
                break;
            video->recorder->OnVideoFrame(slot->bytes.data(), slot->ptsNs, slot->durationNs);
            ++mRecorder.framesSent;
            video->ring.ReleaseRead();
        }
    }
}

int RegisterVideo()
{
    int id = 0;
    // Returns 0 when there is no capture object, which later code treats as nothing registered.
    MocLumoDevice::WithVideoCapture([&id](MocVideoCaptureI* capture) {
        if (capture)
            id = capture->RegisterConsumer(&VideoConsumerCallback, &mRecorder.video);
    });
    return id;
}

// The stopping worker: the sender ends first (nothing more reaches the
// plug-in), then the plug-in encodes what waits in its rings, flushes the
// encoders and writes the trailer. lib is the worker's own reference; the
// main thread joins the worker before it lets go of the plug-in.
void StopProc(std::shared_ptr<MotExtensionLib<MotAvRecorderI>> lib, bool wasRunning)
{
    auto& video = mRecorder.video;
    if (video.sender.joinable())
        video.sender.join();
    // Clearing frameSize makes the next Start resize and reset the ring.
    if (video.ring.frameSize != 0) {
        video.ring.frameSize = 0;
        video.ring.Reset();
    }
    if (lib && lib->impl)
        lib->impl->Stop();
    if (wasRunning) {
        std::string file;
        {
            std::lock_guard lock(mRecorder.textMutex);
            file = mRecorder.currentFile;
        }
        std::error_code error;
        // On an error, file_size returns the largest value, which is greater than 0; the error
        // code check is what turns that case into "not written".
        const bool written = std::filesystem::file_size(file, error) > 0 && !error;
        if (written) {
            MocLog::mApplicationLog->Info("A/V recording stopped: %s, frames sent %llu, dropped %llu, refused %llu",
                                          file.c_str(), static_cast<unsigned long long>(mRecorder.framesSent.load()),
                                          static_cast<unsigned long long>(mRecorder.framesDropped.load()),
                                          static_cast<unsigned long long>(mRecorder.framesRefused.load()));
            SetText(&Recorder::stopError, "");
            ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Info, kToastMs, "%s", ("Recording: " + file).c_str()));
        } else {
            const std::string why = "the recording's file " + file + " was not written";
            MocLog::mApplicationLog->Error("A/V recording failed: %s", why.c_str());
            SetText(&Recorder::stopError, why);
            ImGui::InsertNotification(
                ImGuiToast(ImGuiToastType::Error, kToastMs, "%s", ("Recording failed: " + why).c_str()));
        }
    }
    // Cleared only after the result is reported, so Start stays refused until the file's outcome
    // is known.
    mRecorder.stopping = false;
}

// A worker that has ended is joined at once; one still running only by
// Finalize, which waits for the file.
void JoinStopper()
{
    if (mRecorder.stopper.joinable())
        mRecorder.stopper.join();
}

// Main thread, mutex held, not stopping: detaches both consumers and hands
// the rest to the stopping worker. True when a recording was running.
bool BeginStopLocked()
{
    JoinStopper();
    const bool wasRunning = mRecorder.running.load();
    // Cleared before the consumers are unregistered, so a callback still arriving returns at once.
    mRecorder.running = false;
    if (mRecorder.audio.consumerId != 0) {
        const int id = mRecorder.audio.consumerId;
        MocLumoDevice::WithAudioCapture([id](MocAudioCaptureI* capture) {
            if (capture)
                capture->UnRegisterConsumer(id);
        });
        mRecorder.audio.consumerId = 0;
    }
    {
        // Wakes the sender so it sees running cleared and leaves its loop; StopProc then joins it.
        std::lock_guard lock(mRecorder.video.signalMutex);
        mRecorder.video.frameReady = true;
    }
    mRecorder.video.signal.notify_all();
    // Unregistering waits for a delivery in progress: no consumer runs after.
    if (mRecorder.video.consumerId != 0) {
        const int id = mRecorder.video.consumerId;
        MocLumoDevice::WithVideoCapture([id](MocVideoCaptureI* capture) {
            if (capture)
                capture->UnRegisterConsumer(id);
        });
        mRecorder.video.consumerId = 0;
    }
    mRecorder.stopping = true;
    // Also runs when nothing was recording (from Finalize), in which case the worker still stops
    // the plug-in but reports no file.
    mRecorder.stopper = std::thread(StopProc, mRecorder.lib, wasRunning);
    return wasRunning;
}

void LoadFrom(const std::string& path)
{
    {
        // The old plug-in finishes its file before it is let go.
        std::lock_guard lock(mRecorder.mutex);
        // The stopping worker holds its own reference to the old plug-in, but joining here lets
        // its file finish before the plug-in is replaced.
        JoinStopper();
    }
    SetText(&Recorder::loadError, "");
    std::string error;
    auto lib = MotExtensionLib<MotAvRecorderI>::Load(path.c_str(), [&error](std::string message) {
        error = std::move(message);
        MocLog::mApplicationLog->Info("Can't load A/V recorder library. %s", error.c_str());
    });
    SetText(&Recorder::loadError, error);
    // Assigned last, after the error text, so a caller that sees the new plug-in also sees its
    // load error.
    mRecorder.lib = std::move(lib);
}

} // namespace

std::string MocAvRecorder::LibraryPathIn(const std::string& folder)
{
    // Empty, "." and "./" give an empty path, which Initialize reports instead of loading;
    // "/opt/app" and "/opt/app/" both end in "/opt/app/" plus the library name.
    if (folder.empty() || folder == "." || folder == "./")
        return {};
    return (folder.back() == '/' ? folder : folder + "/") + "libmotavrecdr.so";
}

void MocAvRecorder::Initialize()
{
    const std::string path = LibraryPathIn(MocUtils::Os::GetCurrentExeFolder());
    if (path.empty()) {
        // Never from the working folder or a search path.
        const std::string error = "The program's folder is unknown; the library is not loaded";
        MocLog::mApplicationLog->Info("Can't load A/V recorder library. %s", error.c_str());
        SetText(&Recorder::loadError, error);
        return;
    }
    LoadFrom(path);
}

bool MocAvRecorder::InitializeFrom(const std::string& libraryPath)
{
    LoadFrom(libraryPath);
    return IsEnabled();
}

void MocAvRecorder::Finalize()
{
    std::lock_guard lock(mRecorder.mutex);
    // Begins a stop whether or not a recording is running, then waits for the worker while holding
    // the lock. The plug-in pointers are cleared and the plug-in is released only after the worker
    // has ended.
    if (!mRecorder.stopping.load())
        BeginStopLocked();
    if (mRecorder.stopping.load())
        MocLog::mApplicationLog->Info("Waiting for the recording's file to be finished: %s", CurrentFile().c_str());
    JoinStopper();
    mRecorder.audio.recorder = nullptr;
    mRecorder.video.recorder = nullptr;
    mRecorder.lib.reset();
}

bool MocAvRecorder::IsEnabled()
{
    return mRecorder.lib && mRecorder.lib->impl;
}

bool MocAvRecorder::IsRunning()
{
    return mRecorder.running.load();
}

bool MocAvRecorder::IsStopping()
{
    return mRecorder.stopping.load();
}

bool MocAvRecorder::Start()
{
    if (!IsEnabled()) {
        MocLog::mApplicationLog->Error("A/V recording is disabled");
        SetText(&Recorder::lastError, "A/V recording is disabled");
        return false;
    }
    std::lock_guard lock(mRecorder.mutex);
    if (mRecorder.running.load()) {
        MocLog::mApplicationLog->Warn("A/V recording is already started");
        return true;
    }
    // Checked before JoinStopper, so a worker still writing is never waited for on this path.
    if (mRecorder.stopping.load()) {
        // Refused rather than queued: the user sees the earlier file end
        // first and starts again on purpose.
        const std::string why = "the last recording is still being finished";
        MocLog::mApplicationLog->Warn("A/V recording not started: %s", why.c_str());
        SetText(&Recorder::lastError, why);
        ImGui::InsertNotification(ImGuiToast(ImGuiToastType::Warning, kToastMs, "%s",
                                             ("Recording not started: " + why + "; try again when it is saved").c_str()));
        return false;
    }
    JoinStopper(); // an ended worker; the sender and the ring are free again

    // The video first: without a picture there is nothing to record.
    bool videoOpen = false;
    int width = 0, height = 0, fps = 0;
    uint32_t pixelFormat = 0;
    MocLumoDevice::WithVideoCapture([&](MocVideoCaptureI* capture) {
        if (capture && capture->IsOpened()) {
            videoOpen = true;
            pixelFormat = capture->GetSpec(width, height, fps);
        }
    });
    if (!videoOpen) {
        MocLog::mApplicationLog->Warn("Lumo is not connected, abort A/V recording");
        SetText(&Recorder::lastError, "Lumo is not connected");
        return false;
    }

    const auto& settings = MocSettings::Get();
    MotAudioSpec audioSpec;
    mRecorder.audio.bytesTotal = 0;
    mRecorder.audio.bytesPerSecond = 0;
    // Either mute setting leaves the format at the spec's default, with bytesPerSecond 0, so the
    // audio callback is never registered.
    if (!settings.lumo.audioMute && !settings.lumo.audioMuteInRecording) {
        int channels = 0, frequency = 0;
        uint16_t format = 0;
        MocLumoDevice::WithAudioCapture([&](MocAudioCaptureI* capture) {
            if (capture)
                format = capture->GetSpec(channels, frequency);
        });
        audioSpec.channels = static_cast<uint32_t>(std::max(channels, 0));
        audioSpec.frequency = frequency;
        if (format == AUDIO_S16LSB) {
            audioSpec.format = MotAudioSpec::S16LE;
            // Bytes per second is channels × frequency × bytes per sample: 2 for S16, 4 for F32;
            // negative channel or frequency values count as 0.
            mRecorder.audio.bytesPerSecond = uint64_t(audioSpec.channels) * uint64_t(std::max(frequency, 0)) * 2;
        } else if (format == AUDIO_F32LSB) {
            audioSpec.format = MotAudioSpec::F32LE;
            mRecorder.audio.bytesPerSecond = uint64_t(audioSpec.channels) * uint64_t(std::max(frequency, 0)) * 4;
        } else {
            MocLog::mAudioLog->Info("Unknown format: %hu, audio recording is disabled", format);
            audioSpec.format = MotAudioSpec::None;
        }
    }

    // A camera that reports no rate is taken at the rate asked of it.
    if (fps < 1)
        fps = std::max(settings.lumo.videoRefreshRate, 1);
    MotVideoSpec videoSpec;
    videoSpec.width = width;
    videoSpec.height = height;
    videoSpec.fps = fps;
    size_t frameSize = 0;
    auto& video = mRecorder.video;
    video.rowBytes = 0;
    // Worked sizes: 1920×1080 NV12 at 12 bits per pixel is 3110400 bytes; YUY2 at 2 bytes per
    // pixel is 4147200, with rowBytes 3840.
    if (pixelFormat == SDL_PIXELFORMAT_NV12) {
        videoSpec.format = MotVideoSpec::NV12;
        frameSize = size_t(width) * size_t(height) * 12 / 8;
    } else if (pixelFormat == SDL_PIXELFORMAT_YUY2) {
        videoSpec.format = MotVideoSpec::YUY2;
        frameSize = size_t(width) * size_t(height) * 2;
        video.rowBytes = size_t(width) * 2;
    } else {
        MocLog::mVideoLog->Fatal("Unsupported pixel format to record: %X", pixelFormat);
        videoSpec.format = MotVideoSpec::None;
    }
    video.width = width;
    video.height = height;
    video.pixelFormat = pixelFormat;
    video.firstFrame = true;
    video.firstTimestamp = 0;
    // The nominal interval the first frame uses as its duration; 30 fps gives 33333333 ns.
    video.lastTimestamp = 1000000000ull / static_cast<uint64_t>(fps);
    video.refusalNoted = false;
    if (frameSize != video.ring.frameSize) {
        video.ring.frameSize = frameSize;
        video.ring.Reset();
    }

    const std::string path = MocScreenSnapshot::CombinePath(settings.paths.videosFolder,
                                                            "LumoCapture-" + MocUtils::String::GetCompactDateTimeString());
    MotAvRecorderI* recorder = mRecorder.lib->impl;
    // The response is released on both paths when it is not null; a null response counts as a
    // refusal.
    MotResponse* response = recorder->Start(path.c_str(), audioSpec, videoSpec);
    if (!response || !response->success) {
        const std::string why = response && response->HasText() ? std::string(response->text, response->length) : "";
        MocLog::mSystemLog->Error("Failed to start A/V recording. %s", why.c_str());
        SetText(&Recorder::lastError, why.empty() ? "the recorder refused to start" : why);
        ImGui::InsertNotification(
            ImGuiToast(ImGuiToastType::Error, kToastMs, "%s", ("Failed to start A/V recording. " + why).c_str()));
        if (response)
            response->Release();
        return false;
    }
    response->Release();

    mRecorder.framesSent = 0;
    mRecorder.framesDropped = 0;
    mRecorder.framesRefused = 0;
    mRecorder.audioBytes = 0;
    {
        std::lock_guard textLock(mRecorder.textMutex);
        // The stored name is the path passed to the plug-in with ".mp4" added; StopProc checks
        // this file.
        mRecorder.currentFile = path + ".mp4";
        mRecorder.lastError.clear();
        mRecorder.stopError.clear();
        mRecorder.spec = {};
        mRecorder.spec.width = width;
        mRecorder.spec.height = height;
        mRecorder.spec.fps = fps;
        mRecorder.spec.audio = audioSpec.format != MotAudioSpec::None;
    }
    video.frameReady = false;
    // Set before the consumers are registered, so their first deliveries are not discarded; the
    // sender starts last and finds running already true.
    mRecorder.running = true;
    if (audioSpec.format != MotAudioSpec::None) {
        mRecorder.audio.recorder = recorder;
        int id = 0;
        MocLumoDevice::WithAudioCapture([&id](MocAudioCaptureI* capture) {
            if (capture)
                id = capture->RegisterConsumer(&AudioConsumerCallback, &mRecorder.audio);
        });
        mRecorder.audio.consumerId = id;
    }
    video.recorder = recorder;
    video.consumerId = RegisterVideo();
    video.sender = std::thread(SendVideoFrameProc, &video);
    MocLog::mApplicationLog->Info("A/V recording started: %s.mp4 (%dx%d at %d fps, %s)", path.c_str(), width, height,
                                  fps, audioSpec.format != MotAudioSpec::None ? "with sound" : "without sound");
    return true;
}

void MocAvRecorder::Stop()
{
    std::lock_guard lock(mRecorder.mutex);
    if (mRecorder.stopping.load()) {
        MocLog::mApplicationLog->Info("A/V recording is already stopping");
        return;
    }
    // A call with nothing recording still starts the stopping worker, but logs nothing.
    if (BeginStopLocked())
        MocLog::mApplicationLog->Info("A/V recording stopping: %s", CurrentFile().c_str());
}

void MocAvRecorder::OnVideoCaptureReplaced()
{
    std::lock_guard lock(mRecorder.mutex);
    if (!mRecorder.running.load())
        return;
    // The old instance took the registration with it.
    mRecorder.video.consumerId = RegisterVideo();
    MocLog::mVideoLog->Info("A/V recording follows the new video capture (consumer %d)", mRecorder.video.consumerId);
}

std::string MocAvRecorder::LoadError()
{
    std::lock_guard lock(mRecorder.textMutex);
    return mRecorder.loadError;
}

std::string MocAvRecorder::CurrentFile()
{
    std::lock_guard lock(mRecorder.textMutex);
    return mRecorder.currentFile;
}

std::string MocAvRecorder::LastError()
{
    std::lock_guard lock(mRecorder.textMutex);
    return mRecorder.lastError;
}

std::string MocAvRecorder::StopError()
{
    std::lock_guard lock(mRecorder.textMutex);
    return mRecorder.stopError;
}

MocAvRecorder::Stats MocAvRecorder::GetStats()
{
    Stats stats;
    {
        std::lock_guard lock(mRecorder.textMutex);
        // The spec is copied under the lock, but the counters are read afterwards one by one, so
        // the figures need not form one consistent moment.
        stats = mRecorder.spec;
    }
    stats.framesSent = mRecorder.framesSent.load();
    stats.framesDropped = mRecorder.framesDropped.load();
    stats.framesRefused = mRecorder.framesRefused.load();
    stats.audioBytes = mRecorder.audioBytes.load();
    return stats;
}
