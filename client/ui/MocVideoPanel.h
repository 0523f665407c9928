#pragma once
// The target's screen in the main window.
//
// Data flow: the connection's video capture calls OnVideoFrame on the capture
// thread for every frame (MolVideoFrame, usually YUY2). The frame is
// converted to XRGB8888 with full-range colour into the write slot of a
// two-slot latest-wins ring (s_rgb32FrameBuffer) and, while the drawn picture
// is small, scaled down to the drawn size there too. A commit into an empty
// ring wakes the main loop (the frame-ready hook). The main thread, once per
// rendered frame (Refresh), takes the newest waiting frame of the current
// capture session, copies its bytes into a streaming texture row by row
// (honouring the texture's pitch), lays the picture out when asked
// (videoResizeRequested) and draws it with Dear ImGui. When the capture
// session changes (disconnect, reconnect, device switch) the waiting frames
// and the texture of the old session are dropped.
//
// Threads: OnVideoFrame on the capture thread (with the capture's lock
// held); everything else on the main thread. The ring's lock guards indices
// and busy flags; each side works on its own slot outside the lock, and a
// frame-size change rebuilds the ring only once the reader has let go of its
// slot. Sizes crossing threads are atomics.

#include "video/MolVideoFrame.h"
#include "MocRefreshRateCounter.h"

#include "imgui.h"

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// One converted frame: the full picture and, while the picture is drawn
// small, its scaled copy. Each buffer records the size it holds, so the main
// thread never copies bytes of another size into the texture.
struct MocRgb32FrameData {
    std::vector<uint8_t> frame;  // XRGB8888, rows of width x 4 bytes
    std::vector<uint8_t> scaled; // XRGB8888, rows of scaledWidth x 4 bytes; empty until sized by the main thread
    int width = 0;
    int height = 0;
    int scaledWidth = 0; // 0 while scaled holds no picture
    int scaledHeight = 0;
    uint64_t timestampNs = 0;
};

// The panel's own hand-over of converted frames from the capture thread (one
// writer) to the main thread (one reader), latest wins: a remote console must
// show the target's screen as it is now, not as it was two frames ago.
//
// Each slot is free, being written, ready (committed, numbered in commit
// order) or being read. The writer takes a free slot, else reuses the oldest
// ready slot the reader does not hold (that frame is dropped unread). The
// reader takes the newest ready slot and frees the older ready ones unread.
// With two slots at most two frames are buffered and the writer never waits.
// Both sides copy pixels outside the lock; the lock guards the slot states.
//
// Every frame carries the capture session it came from (MocLumoDevice::
// CaptureSession at conversion time); the reader takes only frames of the
// session it asks for, so a picture of a previous connection is never drawn.
class MocRgb32FrameBuffer {
public:
    static constexpr uint32_t kSlots = 2;

    MocRgb32FrameBuffer();

    // Size of the last converted frame (0 until the first one).
    std::atomic<int> frameWidth{0};
    std::atomic<int> frameHeight{0};
    std::atomic<size_t> frameByteCount{0};
    // The texture size chosen by the main thread, packed (width << 32 | height).
    std::atomic<uint64_t> scaledSize{0};

    void SetScaledSize(int width, int height);
    void GetScaledSize(int& width, int& height) const;

    // Recreates every slot (frame size change, tests). Waits until neither
    // side holds a slot.
    void Reset();
    // Drops every ready frame unread (disconnect, device switch). Slots held
    // by either side stay theirs. Any thread.
    void DropReady();

    // Writer (capture thread): a slot to fill, null while the writer already
    // holds one. `session` tags the frame.
    MocRgb32FrameData* AcquireWriteSlot(uint64_t session = 0);
    // Makes the written slot the newest ready frame. Returns whether the ring
    // went from empty to holding a frame (the main loop is woken then).
    bool CommitWrite();
    void AbortWrite();

    // Reader (main thread): the newest ready frame of `session` (older ready
    // frames, and ready frames of other sessions, are freed unread), or null.
    MocRgb32FrameData* AcquireReadSlot(uint64_t session = 0);
    void ReleaseRead();
    bool HasFilledSlot();
    // Frames dropped unread since the last Reset (tests, benchmarks).
    uint64_t DroppedFrames();

    // Main thread: copies the newest waiting frame into texture. Returns true
    // when a frame was shown; timestampNs then holds its capture time.
    bool UpdateTexture(SDL_Texture* texture, uint64_t& timestampNs, uint64_t session = 0);
    // The same into locked texture memory of tw x th pixels at pitch bytes
    // per row. Only a picture of exactly that size is copied, row by row.
    bool UpdateTexturePixels(void* pixels, int pitch, int tw, int th, uint64_t& timestampNs, uint64_t session = 0);

private:
    enum class State : uint8_t { Free, Writing, Ready, Reading };
    struct Slot {
        MocRgb32FrameData data;
        State state = State::Free;
        uint64_t sequence = 0; // commit order of a ready frame
        uint64_t session = 0;
    };
    void FreeOlderReady(uint64_t newerThan); // under mMutex

    std::mutex mMutex;
    std::condition_variable mIdle;
    std::vector<Slot> mSlots;
    int mWriting = -1; // index of the writer's slot, -1 none
    int mReading = -1;
    uint64_t mNextSequence = 1;
    uint64_t mDropped = 0;
};

class MocVideoCaptureI;

class MocVideoPanel {
public:
    MocVideoPanel() = default;
    ~MocVideoPanel();
    MocVideoPanel(const MocVideoPanel&) = delete;
    MocVideoPanel& operator=(const MocVideoPanel&) = delete;

    // Registers the frame consumer with the connection's current video
    // capture (at start and after every video reconnection).
    void Initialize();
    // Destroys the textures.
    void Finalize();
    // Whether at least one converted frame waits to be drawn.
    bool IsFrameAvailable();
    // Draws the picture; with update, first takes a new frame and lays out.
    void Refresh(bool update);

    // The frame consumer (capture thread); user is the panel.
    static void OnVideoFrame(void* user, const MolVideoFrame& frame);

    // Window sizing for the layout (main thread).
    static void ResizeWindowToFitSize(const ImVec2& size);
    static ImVec2 ResizeWindowToFitVideoRatio(float ratio, const ImVec2& minSize);

    // What the layout decided (tests and the main frame).
    static ImVec2 GetImageSize() { return s_imgSize; }
    static ImVec2 GetImagePosition() { return s_imgPosition; }
    SDL_Texture* GetTexture() const { return mTexture; }
    static MocRgb32FrameBuffer& FrameBuffer() { return s_rgb32FrameBuffer; }
    // Back to the state before the first frame (tests).
    static void ResetForTest();
    // Frames drawn into the panel's texture since start (any thread).
    static uint64_t FramesShown() { return s_framesShown.load(); }

    // Main thread, right after SDL_RenderPresent: logs (Video, Trace) how old
    // the frame drawn in this pass was when it reached the screen.
    static void OnPresented();

    // Main-loop wake-up: with a type set (an SDL_RegisterEvents value; 0, the
    // default, wakes nothing), a committed frame pushes one SDL_USEREVENT of
    // that type, at most one until the main loop has taken it.
    static void SetWakeEventType(uint32_t type) { s_wakeEventType.store(type); }
    // Main thread, for every polled event: true for the wake-up (which is
    // then consumed and allows the next one).
    static bool TakeWakeEvent(const SDL_Event& event);

    // Main thread: when the capture session changed since the last look
    // (disconnect, reconnect, device switch), the waiting frames and the
    // texture of the old session are dropped, so the old picture is never
    // drawn again. Refresh does this itself; the main frame calls it while
    // the panel is not drawn.
    void FollowCaptureSession();

private:
    void Layout();
    void CreateTexture(int width, int height);

    SDL_Texture* mTexture = nullptr;
    // Made by a layout; replaces mTexture once a frame has been copied into
    // it, so a new layout never shows an empty texture.
    SDL_Texture* mNextTexture = nullptr;
    MocVideoCaptureI* mCapture = nullptr; // the capture registered with
    int mConsumerId = 0;
    uint64_t mSession = 0;                // the capture session mTexture belongs to
    uint64_t mLoggedSession = UINT64_MAX; // the session whose first picture was logged

    static inline MocRgb32FrameBuffer s_rgb32FrameBuffer;
    static inline std::atomic<float> s_videoRatioW2H{1.0f};
    static inline ImVec2 s_imgSize{0.0f, 0.0f};
    static inline ImVec2 s_imgPosition{0.0f, 0.0f};
    static inline int s_width0 = 0;
    static inline int s_height0 = 0;
    static inline std::atomic<uint64_t> s_framesShown{0};
    static inline uint64_t s_unpresentedTimestampNs = 0; // main thread
    static inline std::atomic<uint32_t> s_wakeEventType{0};
    static inline std::atomic<bool> s_wakePending{false};
};
