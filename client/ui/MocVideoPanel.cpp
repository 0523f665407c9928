/*
 * Carries video frames from the capture thread to the main window. OnVideoFrame, registered with
 * the capture by Initialize, converts each frame to XRGB8888 in a slot of the shared ring buffer,
 * also scales it there once the main thread has asked for a smaller size, and then posts a wake
 * event. On the main thread Refresh follows the capture session, copies the newest ready slot into
 * a streaming texture, and runs Layout when the frame size changes, which fits the window or
 * picture to the video's aspect ratio and picks the texture size. Slots move through Free,
 * Writing, Ready and Reading under one mutex, with at most one slot being written and one being
 * read, and Reset waits on the condition variable until both are released.
 */
#include "MocVideoPanel.h"

#include "MocGlobals.h"
#include "MocLog.h"
#include "MocLumoDevice.h"
#include "MocLumoDeviceInfo.h"
#include "MocVideoCaptureI.h"
#include "MocResizeFlickerMitigator.h"
#include "MocSettings.h"
#include "MocUiHelpers.h"
#include "MolVideoTool.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

// Above this drawn width the full frame goes to the texture and the GPU
// scales; at or below it the capture thread scales down to the drawn size.
constexpr int kMaxScaledWidth = 1280;

// Counted on every incoming frame before any drop check, so it reflects the capture's rate rather
// than the shown rate.
MocUtils::RefreshRateCounter& VideoRateCounter()
{
    static MocUtils::RefreshRateCounter counter("Video", 60, 10);
    return counter;
}

// Frame timestamps are subtracted from this value, so the latency figures are only meaningful when
// those timestamps come from the same monotonic clock.
uint64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Copies rows of rowBytes from a buffer of tightly packed rows into the
// locked texture, row by row at the texture's own pitch.
void CopyRows(const uint8_t* src, int width, int height, uint8_t* dst, int dstPitch)
{
    // Each source row is width*4 bytes; the texture's pitch may be larger, so a single block copy
    // would misalign every row after the first.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * static_cast<size_t>(dstPitch), src + rowBytes * y, rowBytes);
}

} // namespace

MocRgb32FrameBuffer::MocRgb32FrameBuffer()
{
    Reset();
}

void MocRgb32FrameBuffer::Reset()
{
    std::unique_lock lock(mMutex);
    // Resizing the slots while another thread holds a pointer into one would leave that pointer
    // dangling, so Reset blocks until no write or read is open; CommitWrite, AbortWrite and
    // ReleaseRead notify mIdle.
    mIdle.wait(lock, [this] { return mWriting < 0 && mReading < 0; });
    mSlots.clear();
    mSlots.resize(kSlots);
    for (Slot& slot : mSlots)
        slot.data.frame.resize(frameByteCount.load());
    // Sequence numbers order Ready slots by commit time; restarting them is harmless because every
    // slot was just cleared.
    mNextSequence = 1;
    mDropped = 0;
}

// Discards every finished but unread frame and counts each one as dropped; slots being written or
// read keep their state.
void MocRgb32FrameBuffer::DropReady()
{
    std::lock_guard lock(mMutex);
    for (Slot& slot : mSlots) {
        if (slot.state == State::Ready) {
            slot.state = State::Free;
            ++mDropped;
        }
    }
}

MocRgb32FrameData* MocRgb32FrameBuffer::AcquireWriteSlot(uint64_t session)
{
    std::lock_guard lock(mMutex);
    // Only one write may be open at a time, because mWriting tracks a single slot.
    if (mWriting >= 0 || mSlots.empty())
        return nullptr;
    int chosen = -1;
    for (size_t i = 0; i < mSlots.size() && chosen < 0; ++i)
        if (mSlots[i].state == State::Free)
            chosen = static_cast<int>(i);
    if (chosen < 0) {
        // Full: the oldest frame nobody reads gives way to the new one.
        for (size_t i = 0; i < mSlots.size(); ++i) {
            const Slot& slot = mSlots[i];
            // For example, with slots Ready 7, Ready 9 and one being read, slot 7 is overwritten
            // and counted as dropped.
            if (slot.state == State::Ready &&
                (chosen < 0 || slot.sequence < mSlots[static_cast<size_t>(chosen)].sequence))
                chosen = static_cast<int>(i);
        }
        if (chosen < 0)
            return nullptr; // only with a single slot the reader holds
        ++mDropped;
    }
    Slot& slot = mSlots[static_cast<size_t>(chosen)];
    slot.state = State::Writing;
    // The session tag lets the reader discard frames captured before a session change.
    slot.session = session;
    mWriting = chosen;
    return &slot.data;
}

bool MocRgb32FrameBuffer::CommitWrite()
{
    bool wasEmpty = true;
    {
        std::lock_guard lock(mMutex);
        if (mWriting < 0)
            return false;
        // Checked before this slot becomes Ready, so the result is true only when this commit
        // takes the ring from no waiting frame to one.
        for (const Slot& slot : mSlots)
            wasEmpty = wasEmpty && slot.state != State::Ready;
        Slot& slot = mSlots[static_cast<size_t>(mWriting)];
        slot.state = State::Ready;
        slot.sequence = mNextSequence++;
        mWriting = -1;
    }
    // Notified outside the lock, so a woken Reset does not immediately block on the mutex again.
    mIdle.notify_all();
    return wasEmpty;
}

void MocRgb32FrameBuffer::AbortWrite()
{
    {
        std::lock_guard lock(mMutex);
        if (mWriting < 0)
            return;
        // An aborted slot goes back to Free, and its partial contents are overwritten by the next
        // write.
        mSlots[static_cast<size_t>(mWriting)].state = State::Free;
        mWriting = -1;
    }
    mIdle.notify_all();
}

MocRgb32FrameData* MocRgb32FrameBuffer::AcquireReadSlot(uint64_t session)
{
    std::lock_guard lock(mMutex);
    // Only one frame can be held for reading at a time.
    if (mReading >= 0)
        return nullptr;
    int newest = -1;
    for (size_t i = 0; i < mSlots.size(); ++i) {
        Slot& slot = mSlots[i];
        if (slot.state != State::Ready)
            continue;
        if (slot.session != session) {
            // A picture of another capture session is never drawn.
            slot.state = State::Free;
            ++mDropped;
            continue;
        }
        // The newest frame of this session wins.
        if (newest < 0 || slot.sequence > mSlots[static_cast<size_t>(newest)].sequence)
            newest = static_cast<int>(i);
    }
    if (newest < 0)
        return nullptr;
    // Older frames would never be drawn, so they are freed now; with Ready 4, 5 and 6 of this
    // session, 6 is read and 4 and 5 are counted as dropped.
    FreeOlderReady(mSlots[static_cast<size_t>(newest)].sequence);
    mSlots[static_cast<size_t>(newest)].state = State::Reading;
    mReading = newest;
    return &mSlots[static_cast<size_t>(newest)].data;
}

// Takes no lock itself, so the caller must already hold mMutex, as AcquireReadSlot does.
void MocRgb32FrameBuffer::FreeOlderReady(uint64_t newerThan)
{
    for (Slot& slot : mSlots) {
        if (slot.state == State::Ready && slot.sequence < newerThan) {
            slot.state = State::Free;
            ++mDropped;
        }
    }
}

void MocRgb32FrameBuffer::ReleaseRead()
{
    {
        std::lock_guard lock(mMutex);
        if (mReading < 0)
            return;
        // The read slot goes straight to Free rather than back to Ready, so each frame is shown at
        // most once.
        mSlots[static_cast<size_t>(mReading)].state = State::Free;
        mReading = -1;
    }
    mIdle.notify_all();
}

bool MocRgb32FrameBuffer::HasFilledSlot()
{
    std::lock_guard lock(mMutex);
    for (const Slot& slot : mSlots)
        if (slot.state == State::Ready)
            return true;
    return false;
}

uint64_t MocRgb32FrameBuffer::DroppedFrames()
{
    std::lock_guard lock(mMutex);
    return mDropped;
}

void MocRgb32FrameBuffer::SetScaledSize(int width, int height)
{
    // Width and height share one 64-bit atomic, so the capture thread never sees the width of one
    // update paired with the height of another; 640x360 packs as 640 << 32 | 360.
    scaledSize.store(static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32 | static_cast<uint32_t>(height));
}

void MocRgb32FrameBuffer::GetScaledSize(int& width, int& height) const
{
    const uint64_t packed = scaledSize.load();
    width = static_cast<int>(packed >> 32);
    height = static_cast<int>(packed & 0xFFFFFFFFu);
}

bool MocRgb32FrameBuffer::UpdateTexture(SDL_Texture* texture, uint64_t& timestampNs, uint64_t session)
{
    // This cheap check avoids locking the texture when no frame is waiting.
    if (!texture || !HasFilledSlot())
        return false;
    int tw = 0, th = 0;
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th) != 0 ||
        SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) {
        // A texture that cannot be locked is skipped; the frame is dropped.
        if (AcquireReadSlot(session))
            ReleaseRead();
        return false;
    }
    // The texture is locked only while a slot is copied, and it is unlocked whether or not a frame
    // was shown.
    const bool shown = UpdateTexturePixels(pixels, pitch, tw, th, timestampNs, session);
    SDL_UnlockTexture(texture);
    return shown;
}

bool MocRgb32FrameBuffer::UpdateTexturePixels(void* pixels, int pitch, int tw, int th, uint64_t& timestampNs,
                                              uint64_t session)
{
    MocRgb32FrameData* slot = AcquireReadSlot(session);
    if (!slot)
        return false;
    bool shown = false;
    const size_t textureBytes = static_cast<size_t>(tw) * static_cast<size_t>(th) * 4;
    // A pitch narrower than a texture row would make the row copies overlap, so nothing is copied
    // then.
    if (pixels && pitch >= tw * 4) {
        // A full-size frame that matches the texture is copied directly; the size check guards
        // against a frame buffer shorter than the texture.
        if (slot->width == tw && slot->height == th && slot->frame.size() >= textureBytes) {
            CopyRows(slot->frame.data(), tw, th, static_cast<uint8_t*>(pixels), pitch);
            shown = true;
        } else if (slot->scaled.empty() || slot->scaled.size() != textureBytes) {
            // The capture thread scales into this buffer from the next frame on.
            slot->scaled.assign(textureBytes, 0);
            // A zero scaled size marks the buffer as not yet filled, so it is not copied until the
            // capture thread has scaled into it; meanwhile this frame is not shown.
            slot->scaledWidth = 0;
            slot->scaledHeight = 0;
        } else if (slot->scaledWidth == tw && slot->scaledHeight == th) {
            CopyRows(slot->scaled.data(), tw, th, static_cast<uint8_t*>(pixels), pitch);
            shown = true;
        }
    }
    // The timestamp is passed out even when nothing was copied.
    timestampNs = slot->timestampNs;
    ReleaseRead();
    return shown;
}

MocVideoPanel::~MocVideoPanel()
{
    Finalize();
}

void MocVideoPanel::Initialize()
{
    MocVideoCaptureI* capture = MocLumoDevice::GetVideoCapture();
    // Called again for the same capture: the old registration goes first.
    // A capture replaced by a video reconnection took its consumers with it.
    if (capture && capture == mCapture && mConsumerId != 0)
        capture->UnRegisterConsumer(mConsumerId);
    mCapture = capture;
    // Without a capture the id stays 0, which Finalize treats as nothing to undo.
    mConsumerId = capture ? capture->RegisterConsumer(&MocVideoPanel::OnVideoFrame, this) : 0;
}

void MocVideoPanel::Finalize()
{
    // Unregisters only when the stored capture is still the device's current one and an id was
    // issued.
    if (mCapture && mCapture == MocLumoDevice::GetVideoCapture() && mConsumerId != 0)
        mCapture->UnRegisterConsumer(mConsumerId);
    mCapture = nullptr;
    mConsumerId = 0;
    // Textures die with their renderer: destroy them only while it exists.
    if (g_globals.renderer) {
        if (mTexture)
            SDL_DestroyTexture(mTexture);
        if (mNextTexture)
            SDL_DestroyTexture(mNextTexture);
    }
    // Both pointers are cleared even without a renderer, so no later call destroys the same
    // texture again.
    mTexture = nullptr;
    mNextTexture = nullptr;
}

bool MocVideoPanel::IsFrameAvailable()
{
    return s_rgb32FrameBuffer.HasFilledSlot();
}

void MocVideoPanel::OnVideoFrame(void*, const MolVideoFrame& frame)
{
    VideoRateCounter().Count();
    // While rendering is off, frames are counted but not stored.
    if (!g_globals.canRender.load())
        return;
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0 || frame.pitch <= 0)
        return;
    // For example, 1920x1080 stores a ratio of about 1.778.
    s_videoRatioW2H.store(static_cast<float>(frame.width) / static_cast<float>(frame.height));

    MocRgb32FrameBuffer& ring = s_rgb32FrameBuffer;
    if (frame.width != ring.frameWidth.load() || frame.height != ring.frameHeight.load()) {
        // The byte count is set before Reset so the slots get sized for the new frame, and width
        // and height are set after it, so the main thread sees the new size only once the slots
        // are ready.
        ring.frameByteCount.store(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4);
        // Waits until the main thread has let go of the slot it reads.
        ring.Reset();
        ring.frameWidth.store(frame.width);
        ring.frameHeight.store(frame.height);
    }

    MocRgb32FrameData* slot = ring.AcquireWriteSlot(MocLumoDevice::CaptureSession());
    if (!slot)
        return; // the writer's own slot is still in use (cannot happen with one capture thread)
    const size_t bytes = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4;
    slot->frame.resize(bytes);
    // The frame is converted straight into the slot at a tight pitch of width*4 bytes, the layout
    // CopyRows expects; on failure the slot is freed without being committed.
    if (!MolVideoTool::ConvertToXrgb8888(frame.width, frame.height, frame.pixelFormat, frame.pixels, frame.pitch,
                                         slot->frame.data(), frame.width * 4)) {
        ring.AbortWrite();
        return;
    }
    slot->width = frame.width;
    slot->height = frame.height;
    slot->timestampNs = frame.timestampNs;

    int sw = 0, sh = 0;
    ring.GetScaledSize(sw, sh);
    // Zeroed first, so a reader never takes an older frame's scaled picture for this one.
    slot->scaledWidth = 0;
    slot->scaledHeight = 0;
    // Scaling runs only once the main thread has allocated this slot's scaled buffer and asked for
    // a size that differs from the frame; a zero return from ScaleImageLinear marks success.
    if (!slot->scaled.empty() && sw > 0 && sh > 0 && (sw != frame.width || sh != frame.height)) {
        slot->scaled.resize(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4);
        if (MolVideoTool::ScaleImageLinear(frame.width, frame.height, SDL_PIXELFORMAT_XRGB8888, slot->frame.data(),
                                           frame.width * 4, sw, sh, slot->scaled.data(), sw * 4) == 0) {
            slot->scaledWidth = sw;
            slot->scaledHeight = sh;
        }
    }
    ring.CommitWrite();
    const uint32_t wakeType = s_wakeEventType.load();
    // s_wakePending keeps at most one wake event queued: exchange(true) returns the old value, so
    // only the first frame after TakeWakeEvent cleared the flag posts an event.
    if (wakeType != 0 && !s_wakePending.exchange(true)) {
        SDL_Event wake{};
        wake.type = wakeType;
        if (SDL_PushEvent(&wake) != 1)
            s_wakePending.store(false); // queue full or filtered: the loop's own wait still ends
    }
}

void MocVideoPanel::OnPresented()
{
    // Zero means no new frame was shown since the last present, so each frame's latency is logged
    // once.
    if (s_unpresentedTimestampNs == 0)
        return;
    // The subtraction is signed, so a timestamp later than now gives a negative figure rather than
    // a huge unsigned one.
    const int64_t latencyUs = (static_cast<int64_t>(MonotonicNs()) - static_cast<int64_t>(s_unpresentedTimestampNs)) /
                              1000;
    s_unpresentedTimestampNs = 0;
    MocLog::mVideoLog->Trace("Frame presented, capture to present %lld us", static_cast<long long>(latencyUs));
}

bool MocVideoPanel::TakeWakeEvent(const SDL_Event& event)
{
    const uint32_t wakeType = s_wakeEventType.load();
    // A zero type means no wake event type is set, so no event can match.
    if (wakeType == 0 || event.type != wakeType)
        return false;
    // Clearing the flag lets the next committed frame post another wake event.
    s_wakePending.store(false);
    return true;
}

void MocVideoPanel::FollowCaptureSession()
{
    const uint64_t session = MocLumoDevice::CaptureSession();
    // On a new session, old frames still waiting are dropped and the current texture is destroyed,
    // so the old picture stops being drawn until a new frame of the new session is copied.
    if (session == mSession)
        return;
    mSession = session;
    s_rgb32FrameBuffer.DropReady();
    if (mTexture && g_globals.renderer)
        SDL_DestroyTexture(mTexture);
    mTexture = nullptr;
}

void MocVideoPanel::ResizeWindowToFitSize(const ImVec2& size)
{
    if (!g_globals.mainWindow)
        return;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(g_globals.mainWindow, &ww, &wh);
    const auto& panel = g_globals.videoPanelRect;
    // The window changes by the difference between the wanted and current panel sizes, which keeps
    // the space around the panel; a 1300x800 window with a 1280x720 panel and size 1920x1080
    // becomes 1940x1160.
    SDL_SetWindowSize(g_globals.mainWindow, ww + static_cast<int>(size.x - panel.width),
                      wh + static_cast<int>(size.y - panel.height));
}

ImVec2 MocVideoPanel::ResizeWindowToFitVideoRatio(float ratio, const ImVec2& minSize)
{
    float W = g_globals.videoPanelRect.width;
    float H = g_globals.videoPanelRect.height;
    if (H <= 0.0f || ratio <= 0.0f)
        return ImVec2(W, H);
    // Ratios within 0.005 of the panel's are accepted as they are, which avoids resizes that only
    // chase rounding.
    const float d = W / H - ratio;
    if (d > -0.005f && d < 0.005f)
        return ImVec2(W, H);
    int ww = 0, wh = 0;
    // Room the window may grow into: up to the right and bottom edges of the
    // usable area of its display (unbounded when that is unknown).
    int roomW = INT32_MAX, roomH = INT32_MAX;
    if (g_globals.mainWindow) {
        SDL_GetWindowSize(g_globals.mainWindow, &ww, &wh);
        int x = 0, y = 0;
        SDL_GetWindowPosition(g_globals.mainWindow, &x, &y);
        SDL_Rect usable;
        const int display = SDL_GetWindowDisplayIndex(g_globals.mainWindow);
        if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0) {
            // Measured from the window's left and top edges, clamped to the start of the usable
            // area.
            roomW = usable.x + usable.w - std::max(x, usable.x);
            roomH = usable.y + usable.h - std::max(y, usable.y);
        }
    }
    // The window may grow only while the panel is at least minSize; otherwise the fit is made by
    // shrinking.
    const bool roomy = W >= minSize.x && H >= minSize.y;
    if (d >= 0.005f) { // too wide
        // For a 1600x720 panel at ratio 16/9, d is about 0.44 and grow = 900 - 720 = 180, so the
        // window gains 180 pixels of height if that fits, else the width shrinks by 1600 - 1280 =
        // 320.
        const float grow = W / ratio - H;
        // Growing must not push the window past the display: part of the
        // target's screen would be out of sight. Then the width shrinks.
        if (roomy && wh + static_cast<int>(grow) <= roomH) {
            wh += static_cast<int>(grow);
            H += grow;
        } else {
            const float e = W - ratio * H;
            ww -= static_cast<int>(e);
            W -= e;
        }
    } else { // too tall
        // This mirrors the wide case: the width grows to ratio*H, or the height shrinks to
        // W/ratio.
        const float grow = ratio * H - W;
        if (roomy && ww + static_cast<int>(grow) <= roomW) {
            ww += static_cast<int>(grow);
            W += grow;
        } else {
            const float e = H - W / ratio;
            wh -= static_cast<int>(e);
            H -= e;
        }
    }
    if (g_globals.mainWindow) {
        // The mitigator is told of the coming size before SDL changes it.
        MocUi::ResizeFlickerMitigator::OnDoApiResize(ww, wh);
        SDL_SetWindowSize(g_globals.mainWindow, ww, wh);
    }
    MocLog::mApplicationLog->Debug("Resize Window win(%d,%d), view(%.f,%.f)", ww, wh, W, H);
    // The corrected panel size is returned even when there is no window to resize.
    return ImVec2(W, H);
}

void MocVideoPanel::CreateTexture(int width, int height)
{
    if (!g_globals.renderer)
        return;
    // ARGB8888 has the same byte layout as the XRGB8888 the capture thread produces.
    SDL_Texture* texture = SDL_CreateTexture(g_globals.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                             width, height);
    if (!texture) {
        MocLog::mVideoLog->Warn("Failed to create texture, error: %s", SDL_GetError());
        return;
    }
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    // The picture is opaque: the X byte of XRGB8888 is not an alpha value.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    // A new texture replaces any pending one; the current texture stays drawn until Refresh fills
    // the new one and swaps it in.
    if (mNextTexture)
        SDL_DestroyTexture(mNextTexture);
    mNextTexture = texture;
}

void MocVideoPanel::Layout()
{
    const int fw = s_rgb32FrameBuffer.frameWidth.load();
    const int fh = s_rgb32FrameBuffer.frameHeight.load();
    if (fw <= 0 || fh <= 0)
        return;
    auto& appearance = MocSettings::Get().appearance;
    const float r = s_videoRatioW2H.load();
    const bool fullOrMax = g_globals.fullscreenOrMaximized.load();

    // Fit-to-video mode resizes the window around the frame's native size.
    if (appearance.mainWindowFitToVideoSize && !fullOrMax) {
        s_imgSize = ImVec2(static_cast<float>(fw), static_cast<float>(fh));
        ResizeWindowToFitSize(s_imgSize);
    } else {
        float imageWidth = 0.0f;
        if (!fullOrMax) {
            s_imgSize = ResizeWindowToFitVideoRatio(r, s_imgSize);
            imageWidth = s_imgSize.x;
        } else {
            const float W = g_globals.videoPanelRect.width;
            const float H = g_globals.videoPanelRect.height;
            // For a maximised 1920x1200 panel at ratio 16/9, W/H = 1.6 is not wider, so the
            // picture is 1920 wide and offset down by (1200 - 1080)/2 = 60.
            if (H > 0.0f && W / H > r) {
                imageWidth = r * H;
                s_imgPosition = ImVec2(0.5f * (W - r * H), 0.0f);
            } else {
                imageWidth = W;
                s_imgPosition = ImVec2(0.0f, r > 0.0f ? 0.5f * (H - W / r) : 0.0f);
            }
        }
        // The width is rounded down to a multiple of 4, at least 4, and the height follows the
        // ratio; 1283 becomes 1280 and the height 1280/r.
        const int rounded = std::max(4, static_cast<int>(imageWidth) & ~3);
        s_imgSize = ImVec2(static_cast<float>(rounded), static_cast<float>(rounded) / r);
    }

    const int imageWidth = static_cast<int>(s_imgSize.x);
    int tw = fw, th = fh;
    // A 960-wide picture of a 1920x1080 frame gives a 960x540 texture that the capture thread
    // scales for; pictures wider than 1280 use a full-frame texture.
    if (imageWidth <= kMaxScaledWidth) {
        tw = std::max(1, imageWidth);
        th = std::max(1, static_cast<int>(s_imgSize.y));
    }
    // The scaled size is published before the texture exists, so frames captured meanwhile are
    // already scaled to the new size.
    s_rgb32FrameBuffer.SetScaledSize(tw, th);
    CreateTexture(tw, th);
    // The setting stays on only while the picture is exactly the frame size, so a ratio-fit or
    // maximised layout turns it off.
    appearance.mainWindowFitToVideoSize = s_imgSize.x == static_cast<float>(fw) &&
                                          s_imgSize.y == static_cast<float>(fh);
}

void MocVideoPanel::Refresh(bool update)
{
    MocUtils::RefreshRateCounter::s_uiFrameRate.store(ImGui::GetIO().Framerate);
    if (update)
        FollowCaptureSession();
    if (update) {
        const int fw = s_rgb32FrameBuffer.frameWidth.load();
        const int fh = s_rgb32FrameBuffer.frameHeight.load();
        if (fw == 0 || fh == 0)
            return;
        // A size change, or having no texture at all, requests a new layout; the layout itself
        // waits for the flicker mitigator below.
        if (fw != s_width0 || fh != s_height0 || (!mTexture && !mNextTexture)) {
            s_width0 = fw;
            s_height0 = fh;
            g_globals.videoResizeRequested.store(true);
        }
        uint64_t timestampNs = 0;
        // The pending texture is filled first, and the first frame copied into it swaps it in, so
        // the old texture is drawn until then.
        SDL_Texture* target = mNextTexture ? mNextTexture : mTexture;
        if (!target) {
            // Nothing to copy into until the layout below makes a texture:
            // a waiting frame would only keep the main loop from sleeping.
            s_rgb32FrameBuffer.DropReady();
        } else if (s_rgb32FrameBuffer.UpdateTexture(target, timestampNs, mSession)) {
            s_framesShown.fetch_add(1);
            if (target == mNextTexture) {
                if (mTexture)
                    SDL_DestroyTexture(mTexture);
                mTexture = mNextTexture;
                mNextTexture = nullptr;
            }
            if (timestampNs != 0) {
                const int64_t latencyUs = (static_cast<int64_t>(MonotonicNs()) - static_cast<int64_t>(timestampNs)) /
                                          1000;
                MocLog::mVideoLog->Trace("Frame shown, capture to texture %lld us", static_cast<long long>(latencyUs));
            }
            // Kept for OnPresented, which logs the capture-to-present latency once.
            s_unpresentedTimestampNs = timestampNs;
            // The first shown picture is logged only once per session.
            if (mSession != mLoggedSession) {
                mLoggedSession = mSession;
                MocLog::mVideoLog->Info("First picture of capture session %llu shown",
                                        static_cast<unsigned long long>(mSession));
            }
        }
        // The request stays pending while the mitigator holds resizes back, and it is retried on
        // later refreshes.
        if (g_globals.videoResizeRequested.load() && MocUi::ResizeFlickerMitigator::ShouldResizeVideo()) {
            g_globals.videoResizeRequested.store(false);
            Layout();
        }
    }
    // Without a texture nothing is drawn, including the status text.
    if (!mTexture)
        return;
    // The offset applies only in fullscreen or maximised mode, the only case in which Layout
    // computes it.
    if (update && g_globals.fullscreenOrMaximized.load())
        ImGui::SetCursorPos(s_imgPosition);
    // Full texture coordinates, a white tint that leaves the colours unchanged, and no border.
    ImGui::Image(reinterpret_cast<ImTextureID>(mTexture), s_imgSize, ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1),
                 ImVec4(0, 0, 0, 0));
    // Where the picture landed (without letterbox bars): the absolute
    // pointer is mapped against this, not against the whole panel.
    const ImVec2 pictureMin = ImGui::GetItemRectMin();
    const ImVec2 pictureMax = ImGui::GetItemRectMax();
    g_globals.videoPictureRect = {pictureMin.x, pictureMin.y, pictureMax.x - pictureMin.x, pictureMax.y - pictureMin.y};
    // The warning is drawn only while status checks are enabled and GetVideoInputStatus returns 1.
    if (update && g_lumoHidGlobals.checkVideoStatus.load() && MocLumoDeviceInfo::GetVideoInputStatus() == 1) {
        // U+F06A, the exclamation circle of the icon font.
        MocUi::ShowStatusText(ImVec4(0.8f, 0.0f, 0.0f, 1.0f), "\xef\x81\xaa No video input. Check video signal.");
    }
}

// Returns the shared static state to its starting values; the ring sizes are zeroed before Reset
// so the slots become empty buffers, and Reset still waits for any open write or read.
void MocVideoPanel::ResetForTest()
{
    s_rgb32FrameBuffer.frameWidth.store(0);
    s_rgb32FrameBuffer.frameHeight.store(0);
    s_rgb32FrameBuffer.frameByteCount.store(0);
    s_rgb32FrameBuffer.scaledSize.store(0);
    s_rgb32FrameBuffer.Reset();
    s_videoRatioW2H.store(1.0f);
    s_imgSize = ImVec2(0.0f, 0.0f);
    s_imgPosition = ImVec2(0.0f, 0.0f);
    s_width0 = 0;
    s_height0 = 0;
    s_wakePending.store(false);
}
