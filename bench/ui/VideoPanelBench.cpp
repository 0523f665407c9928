// The video panel's per-frame work for a 1920 x 1080 YUY2 frame, timed piece
// by piece: conversion to XRGB8888 (and scaling when drawn small) on the
// capture thread, the copy into the streaming texture on the main thread.
//
//   VideoPanelBench [frames]          (default 300 frames per case)
//
// The renderer is SDL's choice for the environment: by default the dummy
// video driver with the software renderer (texture memory is plain memory);
// with DISPLAY set and SDL_VIDEODRIVER=x11 (SDL_RENDER_DRIVER=opengl) the
// texture update includes the upload to the GL texture.

#include "MocGlobals.h"
#include "MocLog.h"
#include "MocVideoPanel.h"
#include "MolVideoTool.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median = 0.0;
    double p99 = 0.0;
};

Figures Measure(int frames, const std::function<void()>& work)
{
    for (int i = 0; i < 5; ++i)
        work(); // warm caches and allocations
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// A YUY2 picture with colour bars and some texture, so nothing is constant.
std::vector<uint8_t> Yuy2Picture(int width, int height)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 2];
            const int bar = x * 8 / width;
            p[0] = static_cast<uint8_t>(255 - bar * 30 + (y & 7));
            p[1] = static_cast<uint8_t>(bar * 29 + (x & 15));
            p[2] = static_cast<uint8_t>(255 - bar * 30 + (x & 7));
            p[3] = static_cast<uint8_t>(250 - bar * 27 + (y & 15));
        }
    }
    return bytes;
}

void Print(const char* name, const Figures& f, const char* side)
{
    std::printf("%-52s %-8s median %6.2f ms   p99 %6.2f ms\n", name, side, f.median, f.p99);
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    MocLog::Initialize("", "", "");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 1920, 1080, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (!renderer) {
        std::fprintf(stderr, "renderer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    std::printf("video driver %s, renderer %s, %d frames per case, frame 1920 x 1080 YUY2\n\n",
                SDL_GetCurrentVideoDriver(), info.name, frames);

    constexpr int w = 1920, h = 1080;
    const std::vector<uint8_t> yuy2 = Yuy2Picture(w, h);
    std::vector<uint8_t> xrgb(static_cast<size_t>(w) * h * 4);

    const Figures convert = Measure(frames, [&] {
        MolVideoTool::ConvertToXrgb8888(w, h, SDL_PIXELFORMAT_YUY2, yuy2.data(), w * 2, xrgb.data(), w * 4);
    });
    Print("YUY2 -> XRGB8888 full range (SDL_ConvertPixels)", convert, "capture");

    struct Target {
        int w, h;
    };
    std::vector<Figures> scaled;
    for (const Target t : {Target{1280, 720}, Target{1000, 562}}) {
        std::vector<uint8_t> out(static_cast<size_t>(t.w) * t.h * 4);
        const Figures f = Measure(frames, [&] {
            MolVideoTool::ScaleImageLinear(w, h, SDL_PIXELFORMAT_XRGB8888, xrgb.data(), w * 4, t.w, t.h, out.data(),
                                           t.w * 4);
        });
        const std::string name = "bilinear scale to " + std::to_string(t.w) + " x " + std::to_string(t.h);
        Print(name.c_str(), f, "capture");
        scaled.push_back(f);
    }

    // The whole consumer as the capture thread runs it, the ring emptied in
    // between as the main thread would.
    g_globals.canRender = true;
    MolVideoFrame frame;
    frame.pixels = yuy2.data();
    frame.pitch = w * 2;
    frame.width = w;
    frame.height = h;
    frame.pixelFormat = SDL_PIXELFORMAT_YUY2;
    auto& ring = MocVideoPanel::FrameBuffer();
    const Figures consumer = Measure(frames, [&] {
        MocVideoPanel::OnVideoFrame(nullptr, frame);
        if (ring.AcquireReadSlot())
            ring.ReleaseRead();
    });
    Print("consumer callback (convert into a ring slot)", consumer, "capture");

    // Texture updates, full size and at the scaled size.
    std::vector<Figures> texture;
    for (const Target t : {Target{1920, 1080}, Target{1280, 720}}) {
        SDL_Texture* tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, t.w, t.h);
        if (!tex) {
            std::fprintf(stderr, "texture: %s\n", SDL_GetError());
            return 1;
        }
        ring.SetScaledSize(t.w, t.h);
        // Prime the slots' scaled buffers at this size.
        for (int i = 0; i < 4; ++i) {
            MocVideoPanel::OnVideoFrame(nullptr, frame);
            uint64_t ts = 0;
            ring.UpdateTexture(tex, ts);
        }
        // The update alone: frames are produced outside the clock.
        std::vector<double> ms;
        for (int i = 0; i < frames; ++i) {
            MocVideoPanel::OnVideoFrame(nullptr, frame);
            const auto start = Clock::now();
            uint64_t ts = 0;
            ring.UpdateTexture(tex, ts);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(ms.begin(), ms.end());
        const Figures update{ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
        const std::string name = "texture update " + std::to_string(t.w) + " x " + std::to_string(t.h);
        Print(name.c_str(), update, "main");
        texture.push_back(update);
        SDL_DestroyTexture(tex);
    }

    const double period = 1000.0 / 60.0;
    const double full = consumer.median + texture[0].median;
    const double small = consumer.median + scaled[0].median + texture[1].median;
    std::printf("\nper frame, drawn above 1280 px wide (full frame to the GPU): %.2f ms = %.0f %% of %.1f ms\n", full,
                100.0 * full / period, period);
    std::printf("per frame, drawn 1280 x 720 (scaled on the capture thread): %.2f ms = %.0f %% of %.1f ms\n", small,
                100.0 * small / period, period);

    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
