#pragma once
// Process start-up, the single event and render loop, and shutdown. Everything
// here runs on the main thread.

#include <SDL.h>

#include <cstdint>

class MocApplication {
public:
    // Configuration is the settings file; the command line only opts in to
    // the control socket (--control-socket [PATH], MocControl), every other
    // argument is ignored.
    static void ParseCommandLineArguments(int argc, char** argv);
    // 0 after a normal exit, -1 after a start-up failure.
    static int Run();

    // Pacing of the loop, split out so it can be checked without a window.
    struct Pacing {
        // Decides whether a frame is due at `now` and moves `nextRefreshTicks`.
        // refreshRate below 1 is treated as 1.
        static bool IsFrameDue(uint64_t now, bool connected, bool videoFrameWaiting, int refreshRate,
                               uint64_t& nextRefreshTicks);
        // How long the loop may wait for events after a pass, in ms: not at
        // all while a video frame waits to be drawn, else until the next
        // paced frame, at most the loop's 5 ms wait. A committed frame also
        // ends the wait early (the video panel's wake-up event).
        static int EventWaitMs(uint64_t now, bool videoFrameWaiting, uint64_t nextRefreshTicks);
    };

    // The renderer choice: whether the accelerated renderer SDL made is in
    // fact software OpenGL (Mesa llvmpipe or softpipe), where SDL's own
    // software renderer is faster. name is SDL_RendererInfo::name, flags its
    // flags, glRenderer the GL_RENDERER string (empty when unknown).
    static bool IsSoftwareGl(const char* name, uint32_t flags, const char* glRenderer);

    // True when a key event must not reach Dear ImGui while input goes to the
    // target (the keys ImGui would use to move its keyboard focus).
    static bool IsWithheldNavigationKey(const SDL_Event& event);

private:
    static bool InitializeFrameworks();
    static bool InitializeApplication();
    static bool CreateMainWindow();
    static bool CreateFontAtlas();
    static void UpdateStatus();
    static void HandleEvent(const SDL_Event& event);
    static void RefreshWindows();
    static void RouteEvent(const SDL_Event& event);
    static void ServiceRequests();
    static void Teardown();
    static void RecordFrameTime(uint64_t startTicks);
};
