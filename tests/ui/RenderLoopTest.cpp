// The main loop's decisions around drawing the picture: how long it may wait
// for events, and which renderer it keeps when OpenGL is really software.
#include "MocApplication.h"

#include <gtest/gtest.h>

namespace {

TEST(RenderLoopWait, AWaitingFrameEndsTheWaitOtherwiseTheNextPacedFrameDoes)
{
    struct Case {
        const char* what;
        uint64_t now;
        bool frameWaiting;
        uint64_t nextRefresh;
        int expectMs;
    };
    const Case cases[] = {
        {"frame waiting: no wait at all", 1000, true, 1050, 0},
        {"frame waiting, refresh overdue", 1000, true, 900, 0},
        {"paced frame due now", 1000, false, 1000, 0},
        {"paced frame overdue", 1000, false, 990, 0},
        {"paced frame in 3 ms", 1000, false, 1003, 3},
        {"paced frame far away: the loop's 5 ms", 1000, false, 1033, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MocApplication::Pacing::EventWaitMs(c.now, c.frameWaiting, c.nextRefresh), c.expectMs) << c.what;
}

// A frame that arrives during the wait is drawn at once: a second pass with a
// waiting frame is due immediately and does not wait either.
TEST(RenderLoopWait, AFrameArrivingAfterADrawIsDueWithoutWaiting)
{
    uint64_t next = 0;
    ASSERT_TRUE(MocApplication::Pacing::IsFrameDue(100, true, true, 60, next));
    EXPECT_GT(MocApplication::Pacing::EventWaitMs(101, false, next), 0) << "nothing waits: sleep";
    EXPECT_EQ(MocApplication::Pacing::EventWaitMs(101, true, next), 0);
    EXPECT_TRUE(MocApplication::Pacing::IsFrameDue(101, true, true, 60, next));
}

TEST(RendererChoice, OnlySoftwareOpenGlCountsAsSoftware)
{
    struct Case {
        const char* name;
        uint32_t flags;
        const char* gl;
        bool software;
    };
    const Case cases[] = {
        {"opengl", SDL_RENDERER_ACCELERATED, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"opengl", SDL_RENDERER_ACCELERATED, "softpipe", true},
        {"opengles2", SDL_RENDERER_ACCELERATED, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"opengl", SDL_RENDERER_ACCELERATED, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"opengl", SDL_RENDERER_ACCELERATED, "NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        {"opengl", SDL_RENDERER_ACCELERATED, "", false},
        {"opengl", SDL_RENDERER_ACCELERATED, nullptr, false},
        {"software", SDL_RENDERER_SOFTWARE, "", true},
        {"direct3d", SDL_RENDERER_ACCELERATED, "llvmpipe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MocApplication::IsSoftwareGl(c.name, c.flags, c.gl), c.software)
            << c.name << " / " << (c.gl ? c.gl : "(null)");
}

} // namespace
