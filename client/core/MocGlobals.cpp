#include "MocGlobals.h"

#include "MocAvRecorder.h"
#include "MocLumoDevice.h"
#include "MocLumoMsg.h"
#include "MocMainTimer.h"
#include "MocSettings.h"
#include "MocTerminalWindow.h"
#include "MocToolbar.h"
#include "MocUiWindow.h"
#include "MocVirtualCommPortI.h"

MocGlobals g_globals;
MocLumoHidGlobals g_lumoHidGlobals;

void MocGlobals::Initialize()
{
    g_globals.mainThreadId = SDL_ThreadID();
    g_globals.toolbar = std::make_unique<MocToolbar>();
    g_globals.toolbar->Initialize();
    g_globals.vcomm = MocVirtualCommPortI::CreateInstance();

    const uint32_t first = SDL_RegisterEvents(2);
    if (first != static_cast<uint32_t>(-1)) {
        g_globals.toolbarSpaceEventType = first;
        g_globals.videoOriginEventType = first + 1;
    }

    MocAvRecorder::Initialize();
    MocLumoDevice::Initialize();
    MocLumoMsg::Initialize();
    MocMainTimer::Start();
}

void MocGlobals::Finalize()
{
    Monitor::SaveSizePos();
    MocMainTimer::Stop();
    MocAvRecorder::Finalize();
    // The device is disconnected while the link can still carry Disconnect.
    MocLumoDevice::Finalize();
    MocLumoMsg::Shutdown();
    MocLumoMsg::WaitShutdown();
}

void MocGlobals::Destroy()
{
    g_globals.vcomm.reset();
    g_globals.toolbar.reset();
}

void MocGlobals::Monitor::UpdateInfo()
{
    if (!g_globals.mainWindow)
        return;
    int x = 0, y = 0;
    SDL_GetWindowPosition(g_globals.mainWindow, &x, &y);
    const int display = MocUi::FindDisplay(x, y);
    SDL_DisplayMode mode {};
    Monitor& monitor = g_globals.monitor;
    monitor.displayId = static_cast<uint32_t>(display);
    if (SDL_GetCurrentDisplayMode(display, &mode) == 0) {
        monitor.displayWidth = mode.w;
        monitor.displayHeight = mode.h;
    }
    const auto& lumo = MocSettings::Get().lumo;
    monitor.videoDoesNotFit =
        monitor.displayWidth < lumo.videoFrameWidth || lumo.videoFrameHeight >= monitor.displayHeight - 149;
}

void MocGlobals::Monitor::SaveSizePos()
{
    if (g_globals.displayRemoved.exchange(false))
        return;
    if (!g_globals.mainWindow || g_globals.fullscreen)
        return;
    auto& appearance = MocSettings::Get().appearance;
    SDL_GetWindowPosition(g_globals.mainWindow, &appearance.mainWindowX, &appearance.mainWindowY);
    SDL_GetWindowSize(g_globals.mainWindow, &appearance.mainWindowWidth, &appearance.mainWindowHeight);
    MocTerminalWindow::SaveBounds();
}
