// The video panel fed with YUY2 frames built here, the way the capture thread
// hands them over: conversion (checked against the JFIF forward matrix),
// the two-slot latest-wins hand-over, texture copies at the texture's pitch, the layout
// rules, and a change of frame size while frames are in flight.

#include "MocResizeFlickerMitigator.h"
#include "MocVideoPanel.h"
#include "MolVideoTool.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

struct Rgb {
    int r, g, b;
};

// The eight 100% bars, left to right.
const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

int Clamp(double v)
{
    return std::max(0, std::min(255, static_cast<int>(std::lround(v))));
}

// Full-range YCbCr of an RGB colour (JFIF / ITU-T T.871 forward matrix).
void ToYCbCr(const Rgb& c, int& y, int& cb, int& cr)
{
    y = Clamp(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
    cb = Clamp(128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b);
    cr = Clamp(128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b);
}

// A YUY2 picture of vertical bars (bar width even), rows `pitch` bytes apart
// with the padding filled with noise.
std::vector<uint8_t> Yuy2Bars(int width, int height, int pitch, const Rgb* bars, int count)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * height, 0xA5);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &bytes[static_cast<size_t>(y) * pitch];
        for (int x = 0; x < width; x += 2) {
            int Y, cb, cr;
            ToYCbCr(bars[std::min(count - 1, x * count / width)], Y, cb, cr);
            row[x * 2 + 0] = static_cast<uint8_t>(Y);
            row[x * 2 + 1] = static_cast<uint8_t>(cb);
            row[x * 2 + 2] = static_cast<uint8_t>(Y);
            row[x * 2 + 3] = static_cast<uint8_t>(cr);
        }
    }
    return bytes;
}

MolVideoFrame FrameOf(const std::vector<uint8_t>& bytes, int width, int height, int pitch, uint64_t ts = 0)
{
    MolVideoFrame frame;
    frame.pixels = bytes.data();
    frame.pitch = pitch;
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = SDL_PIXELFORMAT_YUY2;
    frame.timestampNs = ts;
    return frame;
}

// XRGB8888 in memory: B, G, R, X.
Rgb PixelAt(const std::vector<uint8_t>& xrgb, int width, int x, int y)
{
    const uint8_t* p = &xrgb[(static_cast<size_t>(y) * width + x) * 4];
    return {p[2], p[1], p[0]};
}

void ExpectNear(const Rgb& got, const Rgb& want, int tolerance, const char* what)
{
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

class VideoPanelTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        MocVideoPanel::ResetForTest();
        MocUi::ResizeFlickerMitigator::ResetForTest();
        MocUi::ResizeFlickerMitigator::SetLeftButtonForTest([] { return false; });
        mPanel = std::make_unique<MocVideoPanel>();
    }
    void ExtraTearDown() override
    {
        mPanel.reset();
        MocVideoPanel::ResetForTest();
        MocUi::ResizeFlickerMitigator::SetLeftButtonForTest({});
    }

    void SetPanel(float w, float h) { g_globals.videoPanelRect = {0.0f, 0.0f, w, h}; }

    void Feed(const std::vector<uint8_t>& bytes, int width, int height, int pitch)
    {
        MocVideoPanel::OnVideoFrame(mPanel.get(), FrameOf(bytes, width, height, pitch));
    }

    // One frame of the panel inside a plain window at the origin.
    void PanelFrame(bool update = true)
    {
        Frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(g_globals.videoPanelRect.width, g_globals.videoPanelRect.height));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::PopStyleVar();
            mPanel->Refresh(update);
            ImGui::End();
        });
    }

    std::unique_ptr<MocVideoPanel> mPanel;
};

TEST_F(VideoPanelTest, ColourBarsBecomeFullRangeRgbOnTheCaptureSide)
{
    constexpr int w = 1920, h = 1080;
    const auto bytes = Yuy2Bars(w, h, w * 2 + 64, kBars, 8); // rows padded with noise
    Feed(bytes, w, h, w * 2 + 64);

    auto& ring = MocVideoPanel::FrameBuffer();
    EXPECT_EQ(ring.frameWidth.load(), w);
    EXPECT_EQ(ring.frameHeight.load(), h);
    ASSERT_TRUE(ring.HasFilledSlot());
    MocRgb32FrameData* slot = ring.AcquireReadSlot();
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->frame.size(), static_cast<size_t>(w) * h * 4);
    for (int i = 0; i < 8; ++i) {
        const int x = (2 * i + 1) * w / 16;
        for (int y : {0, h / 2, h - 1})
            ExpectNear(PixelAt(slot->frame, w, x, y), kBars[i], 2, "bar");
    }
    ring.ReleaseRead();
}

TEST_F(VideoPanelTest, FramesAreIgnoredWhileTheWindowCannotBeSeen)
{
    g_globals.canRender = false;
    const auto bytes = Yuy2Bars(640, 480, 1280, kBars, 8);
    Feed(bytes, 640, 480, 1280);
    EXPECT_FALSE(mPanel->IsFrameAvailable());
    EXPECT_EQ(MocVideoPanel::FrameBuffer().frameWidth.load(), 0) << "not even the size is taken";
}

TEST_F(VideoPanelTest, AFullRingKeepsTheNewestFrameAndShowsItFirst)
{
    const Rgb red[1] = {{255, 0, 0}}, green[1] = {{0, 255, 0}}, blue[1] = {{0, 0, 255}};
    Feed(Yuy2Bars(64, 32, 128, red, 1), 64, 32, 128);
    Feed(Yuy2Bars(64, 32, 128, green, 1), 64, 32, 128);
    Feed(Yuy2Bars(64, 32, 128, blue, 1), 64, 32, 128); // takes the oldest (red) slot

    std::vector<uint8_t> texture(64 * 32 * 4);
    uint64_t ts = 0;
    auto& ring = MocVideoPanel::FrameBuffer();
    ASSERT_TRUE(ring.UpdateTexturePixels(texture.data(), 64 * 4, 64, 32, ts));
    ExpectNear(PixelAt(texture, 64, 10, 10), blue[0], 2, "the newest");
    EXPECT_FALSE(ring.UpdateTexturePixels(texture.data(), 64 * 4, 64, 32, ts)) << "green was older: freed unread";
    EXPECT_EQ(ring.DroppedFrames(), 2u) << "red overwritten, green skipped";
}

// Frames numbered by the producer in the first bytes of the picture.
void Produce(MocRgb32FrameBuffer& ring, uint32_t number, uint64_t session = 0)
{
    MocRgb32FrameData* slot = ring.AcquireWriteSlot(session);
    ASSERT_NE(slot, nullptr) << "the writer always finds a slot";
    slot->frame.resize(sizeof number);
    std::memcpy(slot->frame.data(), &number, sizeof number);
    ring.CommitWrite();
}

uint32_t NumberOf(const MocRgb32FrameData* slot)
{
    uint32_t number = 0;
    std::memcpy(&number, slot->frame.data(), sizeof number);
    return number;
}

// Interleavings of one writer and one reader: what the reader takes, and
// that no more than two frames are ever kept.
TEST(LatestFrameRing, TheReaderTakesTheNewestCommittedFrame)
{
    struct Step {
        const char* what;
        int produce;     // frames committed before the read
        bool holdFirst;  // the reader holds a slot while they are committed
        uint32_t expect; // number taken by the next read, 0 none
    };
    const Step steps[] = {
        {"empty", 0, false, 0},
        {"one", 1, false, 1},
        {"two", 2, false, 3},
        {"five while idle", 5, false, 8},
        {"three while held", 3, true, 12},
        {"one while held", 1, true, 14},
        {"nothing new", 0, false, 0},
    };
    MocRgb32FrameBuffer ring;
    uint32_t next = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        MocRgb32FrameData* held = nullptr;
        if (step.holdFirst) {
            Produce(ring, next++);
            held = ring.AcquireReadSlot();
            ASSERT_NE(held, nullptr);
        }
        for (int i = 0; i < step.produce; ++i)
            Produce(ring, next++);
        if (held) {
            EXPECT_EQ(NumberOf(held), next - 1 - static_cast<uint32_t>(step.produce)) << "a held slot is never written";
            ring.ReleaseRead();
        }
        MocRgb32FrameData* slot = ring.AcquireReadSlot();
        if (step.expect == 0) {
            EXPECT_EQ(slot, nullptr);
            continue;
        }
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(NumberOf(slot), step.expect);
        ring.ReleaseRead();
        EXPECT_FALSE(ring.HasFilledSlot()) << "older frames were freed unread";
    }
}

// A reader slower than the producer always gets the newest frame committed
// before it asked, never an older one, and the producer never blocks.
TEST(LatestFrameRing, ASlowReaderAlwaysGetsTheNewestCommittedFrame)
{
    MocRgb32FrameBuffer ring;
    std::atomic<uint32_t> committed{0};
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (uint32_t n = 1; !stop.load(); ++n) {
            MocRgb32FrameData* slot = ring.AcquireWriteSlot();
            if (!slot)
                continue;
            slot->frame.resize(sizeof n);
            std::memcpy(slot->frame.data(), &n, sizeof n);
            ring.CommitWrite();
            committed.store(n);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    uint32_t last = 0;
    int reads = 0;
    while (reads < 40) {
        const uint32_t before = committed.load();
        MocRgb32FrameData* slot = ring.AcquireReadSlot();
        if (!slot)
            continue;
        const uint32_t got = NumberOf(slot);
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a slow copy
        EXPECT_EQ(NumberOf(slot), got) << "the writer never touches the reader's slot";
        ring.ReleaseRead();
        EXPECT_GE(got, before) << "read " << reads;
        EXPECT_GT(got, last) << "read " << reads;
        last = got;
        ++reads;
    }
    stop.store(true);
    producer.join();
}

// A frame of another capture session is never handed to the reader.
TEST(LatestFrameRing, FramesOfAnotherCaptureSessionAreNeverRead)
{
    MocRgb32FrameBuffer ring;
    Produce(ring, 1, 7);
    Produce(ring, 2, 7);
    EXPECT_EQ(ring.AcquireReadSlot(8), nullptr) << "both frames came from session 7";
    EXPECT_FALSE(ring.HasFilledSlot()) << "and are gone";
    Produce(ring, 3, 7);
    Produce(ring, 4, 8);
    MocRgb32FrameData* slot = ring.AcquireReadSlot(8);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(NumberOf(slot), 4u);
    ring.ReleaseRead();
    Produce(ring, 5, 8);
    ring.DropReady();
    EXPECT_EQ(ring.AcquireReadSlot(8), nullptr) << "dropped on a disconnect";
}

// Committed frames wake the main loop with one event until the loop has taken
// it; more frames meanwhile add no more events.
TEST_F(VideoPanelTest, CommittedFramesPushOneWakeEventUntilItIsTaken)
{
    const uint32_t type = SDL_RegisterEvents(1);
    ASSERT_NE(type, static_cast<uint32_t>(-1));
    MocVideoPanel::SetWakeEventType(type);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    const auto pending = [type] {
        SDL_PumpEvents();
        return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type);
    };
    const Rgb grey[1] = {{128, 128, 128}};
    const auto bytes = Yuy2Bars(64, 32, 128, grey, 1);
    EXPECT_EQ(pending(), 0);
    Feed(bytes, 64, 32, 128);
    Feed(bytes, 64, 32, 128);
    Feed(bytes, 64, 32, 128);
    EXPECT_EQ(pending(), 1) << "three frames, one wake-up";

    SDL_Event event{};
    ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, type, type), 1);
    EXPECT_TRUE(MocVideoPanel::TakeWakeEvent(event));
    SDL_Event other{};
    other.type = SDL_USEREVENT;
    EXPECT_FALSE(MocVideoPanel::TakeWakeEvent(other)) << "only the panel's own type";
    Feed(bytes, 64, 32, 128);
    EXPECT_EQ(pending(), 1) << "taken: the next frame wakes the loop again";
    MocVideoPanel::SetWakeEventType(0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// A texture whose rows are longer than the picture's: each row lands at the
// texture's pitch and the bytes past the picture's row stay untouched.
TEST_F(VideoPanelTest, TextureCopiesFollowTheTexturePitch)
{
    constexpr int w = 100, h = 20, pitch = w * 4 + 48;
    Feed(Yuy2Bars(w, h, w * 2, kBars, 8), w, h, w * 2);
    std::vector<uint8_t> texture(static_cast<size_t>(pitch) * h, 0x5A);
    uint64_t ts = 0;
    ASSERT_TRUE(MocVideoPanel::FrameBuffer().UpdateTexturePixels(texture.data(), pitch, w, h, ts));
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = &texture[static_cast<size_t>(y) * pitch];
        const uint8_t* white = row + 2 * 4;
        EXPECT_GE(white[0], 253);
        const uint8_t* blackBar = row + (w - 2) * 4;
        EXPECT_LE(blackBar[2], 2);
        for (int i = w * 4; i < pitch; ++i)
            ASSERT_EQ(row[i], 0x5A) << "row " << y << " byte " << i;
    }
}

TEST_F(VideoPanelTest, NothingIsDrawnBeforeTheFirstFrame)
{
    SetPanel(1280, 754);
    PanelFrame();
    EXPECT_EQ(mPanel->GetTexture(), nullptr);
    EXPECT_FALSE(g_globals.videoResizeRequested);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer)
            EXPECT_EQ(cmd.TextureId, ImGui::GetIO().Fonts->TexID) << "only font-atlas drawing";
    }
}

// With "mainWindow.fitToVideoSize" the panel becomes exactly the frame size
// and the texture holds the full frame; the picture appears unscaled.
TEST_F(VideoPanelTest, FitToVideoSizeMakesThePanelTheFrameSize)
{
    MocSettings::Get().appearance.mainWindowFitToVideoSize = true;
    SetPanel(1280, 754); // window 1280 x 800 with a 46-pixel toolbar above
    constexpr int w = 1920, h = 1080;
    const auto bytes = Yuy2Bars(w, h, w * 2, kBars, 8);
    Feed(bytes, w, h, w * 2);
    PanelFrame();
    EXPECT_EQ(MocVideoPanel::GetImageSize().x, 1920.0f);
    EXPECT_EQ(MocVideoPanel::GetImageSize().y, 1080.0f);
    int ww = 0, wh = 0;
    WindowSize(ww, wh);
    EXPECT_EQ(ww, 1920);
    EXPECT_EQ(wh, 1080 + 46);
    int sw = 0, sh = 0;
    MocVideoPanel::FrameBuffer().GetScaledSize(sw, sh);
    EXPECT_EQ(sw, 1920);
    EXPECT_EQ(sh, 1080);
    EXPECT_TRUE(MocSettings::Get().appearance.mainWindowFitToVideoSize);

    SetPanel(1920, 1080);
    Feed(bytes, w, h, w * 2);
    PanelFrame();
    ASSERT_NE(mPanel->GetTexture(), nullptr);
    int tw = 0, th = 0;
    SDL_QueryTexture(mPanel->GetTexture(), nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, 1920);
    EXPECT_EQ(th, 1080);
    const Pixels pixels = ReadPixels();
    for (int i = 0; i < 8; ++i) {
        Rgb got{};
        pixels.At((2 * i + 1) * w / 16, 100, got.r, got.g, got.b);
        ExpectNear(got, kBars[i], 3, "bar on screen");
    }
}

// Maximised or full screen: the picture keeps its ratio, centred, its width
// rounded down to a multiple of 4; below 1281 pixels the capture side scales.
TEST_F(VideoPanelTest, MaximisedPanelCentresAScaledPicture)
{
    g_globals.fullscreenOrMaximized = true;
    SetPanel(1000, 700);
    constexpr int w = 1920, h = 1080;
    const auto bytes = Yuy2Bars(w, h, w * 2, kBars, 8);
    Feed(bytes, w, h, w * 2);
    PanelFrame();
    EXPECT_EQ(MocVideoPanel::GetImageSize().x, 1000.0f);
    EXPECT_NEAR(MocVideoPanel::GetImageSize().y, 562.5f, 0.01f);
    EXPECT_EQ(MocVideoPanel::GetImagePosition().x, 0.0f);
    EXPECT_NEAR(MocVideoPanel::GetImagePosition().y, 68.75f, 0.01f);
    int sw = 0, sh = 0;
    MocVideoPanel::FrameBuffer().GetScaledSize(sw, sh);
    EXPECT_EQ(sw, 1000);
    EXPECT_EQ(sh, 562);
    int ww = 0, wh = 0;
    WindowSize(ww, wh);
    EXPECT_EQ(ww, kWindowWidth) << "a maximised window is not resized";

    // The next frames: the first sizes the slot's scaled buffer, later ones
    // arrive scaled and reach the texture.
    for (int i = 0; i < 4; ++i) {
        Feed(bytes, w, h, w * 2);
        PanelFrame();
    }
    ASSERT_NE(mPanel->GetTexture(), nullptr);
    int tw = 0, th = 0;
    SDL_QueryTexture(mPanel->GetTexture(), nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, 1000);
    EXPECT_EQ(th, 562);
    const Pixels pixels = ReadPixels();
    for (int i = 0; i < 8; ++i) {
        Rgb got{};
        pixels.At((2 * i + 1) * 1000 / 16, 69 + 100, got.r, got.g, got.b);
        ExpectNear(got, kBars[i], 3, "scaled bar on screen");
    }
    // Above the picture: the panel's own background, not picture.
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    Rgb above{};
    pixels.At(500, 30, above.r, above.g, above.b);
    ExpectNear(above, Rgb{Clamp(bg.x * 255), Clamp(bg.y * 255), Clamp(bg.z * 255)}, 1, "letterbox above the picture");
}

TEST_F(VideoPanelTest, WindowedPanelGrowsToTheVideoRatioWhileTheDisplayHasRoom)
{
    // The dummy display is 1024 x 768; a window of 800 x 500 at its origin
    // with a 46-pixel bar above the panel.
    ResizeWindow(800, 500);
    SetPanel(800, 454);
    const auto bytes = Yuy2Bars(1920, 1080, 3840, kBars, 8);
    Feed(bytes, 1920, 1080, 3840);
    PanelFrame();
    // Too tall for 16:9 with no previous picture: the window widens.
    int ww = 0, wh = 0;
    WindowSize(ww, wh);
    EXPECT_EQ(ww, 800 + static_cast<int>(454 * 16.0f / 9.0f - 800));
    EXPECT_EQ(wh, 500);
    EXPECT_EQ(static_cast<int>(MocVideoPanel::GetImageSize().x) % 4, 0);
    int sw = 0, sh = 0;
    MocVideoPanel::FrameBuffer().GetScaledSize(sw, sh);
    EXPECT_EQ(sw, static_cast<int>(MocVideoPanel::GetImageSize().x)) << "at most 1280 wide: scaled on capture";
}

// Growing would push the window past the display (1024 pixels wide): the
// window gets shorter instead, so the whole picture stays in sight.
TEST_F(VideoPanelTest, AWindowThatCannotGrowShrinksToTheRatio)
{
    SetPanel(1280, 754);
    const auto bytes = Yuy2Bars(1920, 1080, 3840, kBars, 8);
    Feed(bytes, 1920, 1080, 3840);
    PanelFrame();
    int ww = 0, wh = 0;
    WindowSize(ww, wh);
    EXPECT_EQ(ww, kWindowWidth);
    EXPECT_EQ(wh, kWindowHeight - static_cast<int>(754 - 1280 * 9.0f / 16.0f));
    EXPECT_EQ(MocVideoPanel::GetImageSize().x, 1280.0f);
    EXPECT_EQ(MocVideoPanel::GetImageSize().y, 720.0f);
}

TEST_F(VideoPanelTest, AWindowAlreadyAtTheRatioIsNotResized)
{
    SetPanel(1280, 720);
    ResizeWindow(1280, 766);
    const auto bytes = Yuy2Bars(1920, 1080, 3840, kBars, 8);
    Feed(bytes, 1920, 1080, 3840);
    PanelFrame();
    int ww = 0, wh = 0;
    WindowSize(ww, wh);
    EXPECT_EQ(ww, 1280);
    EXPECT_EQ(wh, 766);
    EXPECT_EQ(MocVideoPanel::GetImageSize().x, 1280.0f);
    EXPECT_EQ(MocVideoPanel::GetImageSize().y, 720.0f);
}

TEST_F(VideoPanelTest, ANewSourceSizeRebuildsTheRingAndLaysOutAgain)
{
    g_globals.fullscreenOrMaximized = true;
    SetPanel(1280, 754);
    Feed(Yuy2Bars(1920, 1080, 3840, kBars, 8), 1920, 1080, 3840);
    PanelFrame();
    const float firstHeight = MocVideoPanel::GetImageSize().y;

    Feed(Yuy2Bars(1280, 1024, 2560, kBars, 8), 1280, 1024, 2560); // 5:4
    EXPECT_EQ(MocVideoPanel::FrameBuffer().frameWidth.load(), 1280);
    PanelFrame();
    EXPECT_FALSE(g_globals.videoResizeRequested);
    EXPECT_NE(MocVideoPanel::GetImageSize().y, firstHeight);
    EXPECT_NEAR(MocVideoPanel::GetImageSize().x / MocVideoPanel::GetImageSize().y, 1.25f, 0.01f);
}

TEST_F(VideoPanelTest, LayoutWaitsWhileTheLeftButtonIsHeld)
{
    bool held = true;
    MocUi::ResizeFlickerMitigator::SetLeftButtonForTest([&held] { return held; });
    SetPanel(1280, 754);
    Feed(Yuy2Bars(640, 480, 1280, kBars, 8), 640, 480, 1280);
    PanelFrame();
    EXPECT_TRUE(g_globals.videoResizeRequested);
    EXPECT_EQ(mPanel->GetTexture(), nullptr);
    held = false;
    Feed(Yuy2Bars(640, 480, 1280, kBars, 8), 640, 480, 1280);
    PanelFrame();
    EXPECT_FALSE(g_globals.videoResizeRequested);
}

// The capture thread switches between two sizes as fast as it can while the
// main thread draws: every picture that reaches the texture is whole (one
// colour per size), and nothing is read from a rebuilt slot (ASan, TSan).
TEST_F(VideoPanelTest, FrameSizeChangesWhileFramesAreInFlightAreSafe)
{
    g_globals.fullscreenOrMaximized = true;
    SetPanel(1280, 754);
    const Rgb red[1] = {{255, 0, 0}}, blue[1] = {{0, 0, 255}};
    const auto big = Yuy2Bars(1920, 1080, 3840, red, 1);
    const auto small = Yuy2Bars(1280, 720, 2560, blue, 1);

    constexpr int kFrames = 150;
    std::atomic<int> produced{0};
    std::thread capture([&] {
        for (int i = 0; i < kFrames; ++i) {
            if ((i / 3) % 2 == 0)
                MocVideoPanel::OnVideoFrame(nullptr, FrameOf(big, 1920, 1080, 3840));
            else
                MocVideoPanel::OnVideoFrame(nullptr, FrameOf(small, 1280, 720, 2560));
            produced.fetch_add(1);
            // A camera's pace, give or take: the main thread gets its turns
            // even where conversion is fast and drawing slow (sanitizers).
            for (int wait = 0; wait < 20 && MocVideoPanel::FrameBuffer().HasFilledSlot(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // The main thread takes frames straight into memory it checks and, every
    // fourth pass, runs a whole panel frame (texture update and layout).
    auto& ring = MocVideoPanel::FrameBuffer();
    int shown = 0;
    std::vector<uint8_t> texture;
    for (int pass = 0; produced.load() < kFrames; ++pass) {
        const int w = ring.frameWidth.load();
        const int h = ring.frameHeight.load();
        if (w == 0) {
            std::this_thread::yield();
            continue;
        }
        if (pass % 4 == 3) {
            PanelFrame();
            continue;
        }
        texture.assign(static_cast<size_t>(w) * h * 4, 0);
        uint64_t ts = 0;
        if (ring.UpdateTexturePixels(texture.data(), w * 4, w, h, ts)) {
            ++shown;
            const Rgb want = w == 1920 ? red[0] : blue[0];
            for (int y : {0, h / 2, h - 1})
                for (int x : {0, w / 2, w - 1})
                    ExpectNear(PixelAt(texture, w, x, y), want, 2, "whole picture");
        }
    }
    capture.join();
    EXPECT_GT(shown, 0);
}

// --- ScaleImageLinear ------------------------------------------------------

// A plain floating-point bilinear scaler with pixel-centre sampling and
// clamped edges: the reference the fixed-point one must stay close to.
std::vector<uint8_t> ReferenceScale(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh)
{
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4);
    for (int y = 0; y < dh; ++y) {
        const double fy = std::clamp((y + 0.5) * sh / dh - 0.5, 0.0, sh - 1.0);
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
        const double wy = fy - y0;
        for (int x = 0; x < dw; ++x) {
            const double fx = std::clamp((x + 0.5) * sw / dw - 0.5, 0.0, sw - 1.0);
            const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
            const double wx = fx - x0;
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int xx, int yy) { return src[(static_cast<size_t>(yy) * sw + xx) * 4 + c]; };
                const double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
                const double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
                out[(static_cast<size_t>(y) * dw + x) * 4 + c] = static_cast<uint8_t>(
                    std::lround(top * (1 - wy) + bottom * wy));
            }
        }
    }
    return out;
}

struct ScaleCase {
    int sw, sh, dw, dh;
};

class ScaleImageLinearTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleImageLinearTest, StaysCloseToAFloatingPointBilinearScaler)
{
    const ScaleCase c = GetParam();
    std::vector<uint8_t> src(static_cast<size_t>(c.sw) * c.sh * 4);
    // Smooth ramps only: a bilinear result is then well defined.
    for (int y = 0; y < c.sh; ++y)
        for (int x = 0; x < c.sw; ++x)
            for (int k = 0; k < 4; ++k)
                src[(static_cast<size_t>(y) * c.sw + x) * 4 + k] = static_cast<uint8_t>(
                    (x * 255 / std::max(1, c.sw - 1) * (k + 1) + y * 255 / std::max(1, c.sh - 1)) / (k + 2));
    std::vector<uint8_t> dst(static_cast<size_t>(c.dw) * c.dh * 4, 0);
    ASSERT_EQ(MolVideoTool::ScaleImageLinear(c.sw, c.sh, SDL_PIXELFORMAT_XRGB8888, src.data(), c.sw * 4, c.dw, c.dh,
                                             dst.data(), c.dw * 4),
              0);
    const auto want = ReferenceScale(src, c.sw, c.sh, c.dw, c.dh);
    int worst = 0;
    for (size_t i = 0; i < dst.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<int>(dst[i]) - static_cast<int>(want[i])));
    EXPECT_LE(worst, 3);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScaleImageLinearTest,
                         ::testing::Values(ScaleCase{1920, 1080, 1280, 720}, ScaleCase{1920, 1080, 1000, 562},
                                           ScaleCase{640, 480, 1024, 768}, ScaleCase{64, 64, 64, 64},
                                           ScaleCase{1280, 1024, 997, 797}, ScaleCase{7, 5, 3, 2}));

TEST(ScaleImageLinear, SameSizeIsAnExactCopyAndBadArgumentsAreRefused)
{
    std::vector<uint8_t> src(16 * 8 * 4);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 37);
    std::vector<uint8_t> dst(src.size());
    ASSERT_EQ(MolVideoTool::ScaleImageLinear(16, 8, SDL_PIXELFORMAT_XRGB8888, src.data(), 64, 16, 8, dst.data(), 64),
              0);
    EXPECT_EQ(dst, src);
    EXPECT_EQ(MolVideoTool::ScaleImageLinear(16, 8, SDL_PIXELFORMAT_YUY2, src.data(), 64, 8, 4, dst.data(), 32), -1);
    EXPECT_EQ(MolVideoTool::ScaleImageLinear(0, 8, SDL_PIXELFORMAT_XRGB8888, src.data(), 64, 8, 4, dst.data(), 32), -1);
    EXPECT_EQ(MolVideoTool::ScaleImageLinear(16, 8, SDL_PIXELFORMAT_XRGB8888, src.data(), 64, 8, -1, dst.data(), 32),
              -1);
    EXPECT_EQ(MolVideoTool::ScaleImageLinear(16, 8, SDL_PIXELFORMAT_XRGB8888, src.data(), 60, 8, 4, dst.data(), 32),
              -1);
}

} // namespace
