#pragma once
// The program as a user runs it, for the window tests: a private X server
// (Xvfb on a display number it picks itself), a private HOME with an optional
// settings file, the simulated Lumo in this process with its device root in
// a temporary folder, and MorvalenLumo started against that root. The real
// pointer is driven with xdotool; the screen is read back with XGetImage.
// Everything is stopped and removed by the destructor.

#include "PrivateXServer.h"
#include "SimRoot.h"
#include "TestSupport.h"
#include "XClipboard.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// Xlib's headers define macros (None, Bool, Status) that clash with
// GoogleTest: only the implementation includes them.
struct _XDisplay;

namespace window_test {

// An RGB picture of part of the screen.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    void At(int x, int y, int& r, int& g, int& b) const
    {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        r = p[0];
        g = p[1];
        b = p[2];
    }
    bool Save(const std::string& path) const;
};

// The eight colour bars found on one row of a shot.
struct Bars {
    int row = -1;
    int left[8] = {};
    int right[8] = {}; // exclusive
    int Width(int i) const { return right[i] - left[i]; }
    int MinWidth() const;
    int MaxWidth() const;
};

// Finds the eight 100% bars, white to black, in order on one row between
// rows firstRow and lastRow; each bar at least minWidth wide. Empty row (-1)
// when no row shows all eight.
Bars FindBars(const Shot& shot, int firstRow, int lastRow, int minWidth = 16);

class LiveClient {
public:
    LiveClient();
    ~LiveClient();
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    // Settings file text (JSON) written before the client starts; empty: none.
    void SetSettings(const std::string& json) { mSettings = json; }
    // Command-line arguments for the client after the program name (for
    // example --control-socket PATH); none by default.
    void SetExtraArguments(std::vector<std::string> arguments) { mExtraArguments = std::move(arguments); }
    // Extra NAME=VALUE environment entries for the client; none by default.
    void SetExtraEnvironment(std::vector<std::string> entries) { mExtraEnvironment = std::move(entries); }

    bool StartServer(std::string* error);
    // Each call adds one more simulated Lumo under the same device root.
    bool StartSimulator(const lumosim::Options& options, std::string* error);
    bool StartSimulator(std::string* error); // default options
    void StopSimulator();                    // all of them
    lumosim::Simulator* Sim(size_t index = 0) { return mSims.Sim(index); }
    std::string DeviceRoot() const { return mSims.DeviceRoot(); }

    // Starts the client and waits until its window shows and a first frame
    // was presented.
    bool StartClient(std::string* error);
    // scripts/demo with the programs of this build, as a newcomer runs it
    // (its temporary folders under TempDir()); waits for the window.
    bool StartDemo(std::string* error);
    std::string TempDir() const { return mDir.File("tmp"); }
    // The client's preference folder, where it keeps MorvalenLumo.cfg and
    // MorvalenLumo.log: under the private HOME, or, for the demo (which runs
    // with fresh settings), under the demo's temporary folder while it runs.
    std::string PreferenceDir() const;
    // Asks the window to close, as its close box does (WM_DELETE_WINDOW).
    bool CloseWindow();
    // Waits up to timeoutMs for the started program to end; its exit code,
    // or -1 (then it is killed).
    int WaitExit(int timeoutMs);

    // SIGTERM and wait; the exit code (or -1).
    int StopClient();
    bool ClientAlive();
    pid_t ClientPid() const { return mClientPid; }

    // The client's log so far (NULs of the memory-mapped file removed).
    std::string Log() const;
    size_t CountInLog(const std::string& text) const;

    // The centre of the toolbar button with this icon name ("connect",
    // "menu", "no_1", ...) in window coordinates, from the latest button
    // layout the client logged ("Toolbar buttons: ..."). False when the
    // button is not in it.
    bool ToolbarButton(const std::string& icon, int& x, int& y) const;

    // The client window's geometry on the screen.
    bool WindowGeometry(int& x, int& y, int& width, int& height);
    unsigned long ClientWindow() const { return mWindow; }
    // What the screen shows where the client window is.
    Shot Grab();

    // Pointer actions in window coordinates (xdotool).
    bool Click(int x, int y);
    bool MoveTo(int x, int y);
    bool Press();
    bool Release();
    bool Xdotool(const std::string& arguments);
    // xdotool with arguments taken as they stand (spaces kept).
    bool XdotoolArgs(const std::vector<std::string>& arguments);
    // Types text into the client window with xdotool (delay between keys).
    bool Type(const std::string& text, int delayMs = 12);
    // Gives the keyboard focus to the client window, or to a plain window of
    // this test (created on first use) so that the client loses it.
    bool FocusClient();
    bool FocusOtherWindow();

    // The CLIPBOARD of this test's X server (made on first use), to put text
    // there for the client to paste or to read what it copied.
    test_support::XClipboard& Clipboard();
    const std::string& DisplayName() const { return mDisplayName; }

    // Polls pred every 100 ms until it holds or timeoutMs passed.
    static bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
    {
        return test_support::WaitUntil(pred, timeoutMs, 100);
    }

    // CPU time (user + system) the client used so far, in clock ticks.
    long ClientCpuTicks() const;

    // Where shots are kept for looking at them: <build>/tests/window/shots.
    static std::string ShotPath(const std::string& name);

private:
    bool FindWindow();

    test_support::TempDir mDir{"window"};
    std::string mDisplayName;
    std::string mSettings;
    std::vector<std::string> mExtraArguments;
    std::vector<std::string> mExtraEnvironment;
    test_support::PrivateXServer mServer;
    pid_t mClientPid = -1;
    _XDisplay* mDisplay = nullptr;
    unsigned long mWindow = 0;      // X window id
    unsigned long mOtherWindow = 0; // FocusOtherWindow's window
    bool mDemo = false;             // started with StartDemo
    std::unique_ptr<test_support::XClipboard> mClipboard;
    test_support::SimRoot mSims{"window-sim"};
};

} // namespace window_test
