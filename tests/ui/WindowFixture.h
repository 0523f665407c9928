#pragma once
// A real SDL window and software renderer on SDL's dummy video driver, with a
// Dear ImGui context drawing into it: enough to run the program's own frames
// (main panel, toolbar, video panel) headless and read the pixels back.
// The fixture installs the window and renderer in g_globals and takes them
// out again, so each test starts from an empty process state.

#include "HeadlessImGui.h"
#include "MocGlobals.h"
#include "MocLog.h"
#include "MocSettings.h"
#include "MocToolbar.h"

#include "imgui.h"
#include "imgui_impl_sdlrenderer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

class WindowFixture : public ::testing::Test {
protected:
    static constexpr int kWindowWidth = 1280;
    static constexpr int kWindowHeight = 800;

    void SetUp() override
    {
        MocLog::Initialize("", "", "");
        MocSettings::ResetToDefaults();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        mWindow = SDL_CreateWindow("test", 0, 0, kWindowWidth, kWindowHeight, SDL_WINDOW_RESIZABLE);
        ASSERT_NE(mWindow, nullptr) << SDL_GetError();
        mRenderer = SDL_CreateRenderer(mWindow, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(mRenderer, nullptr) << SDL_GetError();
        mImGui = std::make_unique<test_support::HeadlessImGui>();
        ImGui_ImplSDLRenderer_Init(mRenderer);
        ImGui::StyleColorsDark();
        g_globals.mainWindow = mWindow;
        g_globals.renderer = mRenderer;
        g_globals.canRender = true;
        g_globals.connected = false;
        g_globals.fullscreen = false;
        g_globals.fullscreenOrMaximized = false;
        g_globals.videoResizeRequested = false;
        g_globals.toolbarHidden = false;
        g_globals.captureActive = false;
        g_globals.videoPanelRect = {};
        const uint32_t first = SDL_RegisterEvents(2);
        g_globals.toolbarSpaceEventType = first;
        g_globals.videoOriginEventType = first + 1;
    }

    void TearDown() override
    {
        ExtraTearDown();
        g_globals.toolbar = nullptr;
        mToolbar.reset();
        ImGui_ImplSDLRenderer_Shutdown();
        mImGui.reset();
        g_globals.renderer = nullptr;
        g_globals.mainWindow = nullptr;
        g_globals.toolbarSpaceEventType = 0;
        g_globals.videoOriginEventType = 0;
        if (mRenderer)
            SDL_DestroyRenderer(mRenderer);
        if (mWindow)
            SDL_DestroyWindow(mWindow);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        MocSettings::ResetToDefaults();
    }

    // Runs before the window goes (release textures here).
    virtual void ExtraTearDown() {}

    // A toolbar in the process-wide record, as the start-up code makes it;
    // removed again by TearDown.
    MocToolbar& InstallToolbar()
    {
        mToolbar = std::make_unique<MocToolbar>();
        g_globals.toolbar = mToolbar.get();
        return *mToolbar;
    }
    std::unique_ptr<MocToolbar> mToolbar;

    // One whole frame drawn into the window; body runs between NewFrame and Render.
    void Frame(const std::function<void()>& body)
    {
        ImGuiIO& io = ImGui::GetIO();
        int w = 0, h = 0;
        SDL_GetWindowSize(mWindow, &w, &h);
        io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui::NewFrame();
        body();
        ImGui::Render();
        SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
        SDL_RenderClear(mRenderer);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    }

    // The rendered pixels (after Frame), RGB.
    struct Pixels {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> argb; // 4 bytes per pixel, ARGB8888 in memory order B, G, R, A
        void At(int x, int y, int& r, int& g, int& b) const
        {
            const uint8_t* p = &argb[(static_cast<size_t>(y) * width + x) * 4];
            b = p[0];
            g = p[1];
            r = p[2];
        }
    };
    Pixels ReadPixels()
    {
        Pixels pixels;
        SDL_GetRendererOutputSize(mRenderer, &pixels.width, &pixels.height);
        pixels.argb.resize(static_cast<size_t>(pixels.width) * pixels.height * 4);
        SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.argb.data(), pixels.width * 4);
        return pixels;
    }

    void ResizeWindow(int w, int h) { SDL_SetWindowSize(mWindow, w, h); }
    void WindowSize(int& w, int& h) const { SDL_GetWindowSize(mWindow, &w, &h); }

    SDL_Window* mWindow = nullptr;
    SDL_Renderer* mRenderer = nullptr;
    std::unique_ptr<test_support::HeadlessImGui> mImGui; // drawn through the renderer above
};
