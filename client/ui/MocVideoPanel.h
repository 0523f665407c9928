#pragma once
// The target's screen in the main window.
//
// Data flow: the connection's video capture calls OnVideoFrame on the capture
// thread for every frame (MolVideoFrame, usually YUY2). The frame is
// converted to XRGB8888 with full-range colour into the write slot of a
// two-slot ring (s_rgb32FrameBuffer) and, while the drawn picture is small,
// scaled down to the drawn size there too. The main thread, once per
// rendered frame (Refresh), takes the oldest waiting slot, copies its bytes
// into a streaming texture row by row (honouring the texture's pitch), lays
// the picture out when asked (videoResizeRequested) and draws it with Dear
// ImGui. A full ring drops new frames; nothing is queued beyond two.
//
// Threads: OnVideoFrame on the capture thread (with the capture's lock
// held); everything else on the main thread. The ring's lock guards indices
// and busy flags; each side works on its own slot outside the lock, and a
// frame-size change rebuilds the ring only once the reader has let go of its
// slot. Sizes crossing threads are atomics.

#include "MotInLineRingBuffer.h"
#include "video/MolVideoFrame.h"
#include "MocRefreshRateCounter.h"

#include "imgui.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>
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

class MocRgb32FrameBuffer : public MotInLineRingBuffer<MocRgb32FrameData> {
public:
    static constexpr uint32_t kSlots = 2;

    MocRgb32FrameBuffer();

    // Size of the last converted frame (0 until the first one).
    std::atomic<int> frameWidth {0};
    std::atomic<int> frameHeight {0};
    std::atomic<size_t> frameByteCount {0};
    // The texture size chosen by the main thread, packed (width << 32 | height).
    std::atomic<uint64_t> scaledSize {0};

    void SetScaledSize(int width, int height);
    void GetScaledSize(int& width, int& height) const;

    // Main thread: copies the oldest waiting frame into texture. Returns true
    // when a frame was shown; timestampNs then holds its capture time.
    bool UpdateTexture(SDL_Texture* texture, uint64_t& timestampNs);
    // The same into locked texture memory of tw x th pixels at pitch bytes
    // per row. Only a picture of exactly that size is copied, row by row.
    bool UpdateTexturePixels(void* pixels, int pitch, int tw, int th, uint64_t& timestampNs);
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

private:
    void Layout();
    void CreateTexture(int width, int height);

    SDL_Texture* mTexture = nullptr;
    // Made by a layout; replaces mTexture once a frame has been copied into
    // it, so a new layout never shows an empty texture.
    SDL_Texture* mNextTexture = nullptr;
    MocVideoCaptureI* mCapture = nullptr; // the capture registered with
    int mConsumerId = 0;

    static inline MocRgb32FrameBuffer s_rgb32FrameBuffer;
    static inline std::atomic<float> s_videoRatioW2H {1.0f};
    static inline ImVec2 s_imgSize {0.0f, 0.0f};
    static inline ImVec2 s_imgPosition {0.0f, 0.0f};
    static inline int s_width0 = 0;
    static inline int s_height0 = 0;
    static inline std::atomic<uint64_t> s_framesShown {0};
};
