/*
 * Runs the client program under a private X server so that window tests can see it and drive it.
 * StartServer must come first: it opens the Xlib connection and sets the display name that every
 * later spawn, grab and xdotool call uses. StartClient or StartDemo spawns the program and polls
 * until its top-level window appears. FindWindow keeps that window's id in mWindow for geometry,
 * grabs, focus and pointer moves, and WaitExit or StopClient clear it. Input goes through
 * short-lived xdotool processes, the screen is read back with XGetImage, and state the client
 * reports is parsed from its log file.
 */
#include "LiveClient.h"

#include <X11/Xlib.h>

#include "ChildProcess.h"
#include "LumoSim.h"

#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace window_test {

using test_support::Spawn;
using test_support::WaitChild;

namespace {

// The client's windows come and go on their own (start-up recreates the
// window, a closing client destroys it): a window listed a moment ago may be
// gone when it is asked about. Xlib's default handler would end the test
// process for that; such errors only make the look-up fail here. Other errors
// are still reported.
int TolerateVanishedWindows(Display* display, XErrorEvent* event)
{
    // Returning 0 lets Xlib carry on after every error; only the two window-gone codes are kept
    // quiet.
    if (event->error_code == BadWindow || event->error_code == BadDrawable)
        return 0;
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof(text));
    std::fprintf(stderr, "X error %d (%s), request %d\n", event->error_code, text, event->request_code);
    return 0;
}

struct Rgb {
    int r, g, b;
};
// Indexed in the order FindBars expects, white 0 to black 7; Classify compares against the first
// seven and tests black on its own.
const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

int Classify(int r, int g, int b)
{
    // The ±40 loop below stops before black, so a dark grey such as (15,15,15) matches neither
    // test and gives -1.
    if (r <= 8 && g <= 8 && b <= 8)
        return 7; // black: the panel's own background (about 15) is not black
    for (int i = 0; i < 7; ++i) {
        // A pixel matches a bar when all three channels are within 40 of it: (230,240,20) gives 1,
        // yellow.
        if (std::abs(r - kBars[i].r) <= 40 && std::abs(g - kBars[i].g) <= 40 && std::abs(b - kBars[i].b) <= 40)
            return i;
    }
    return -1;
}

std::string Env(const char* name, const char* fallback = "")
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

} // namespace

bool Shot::Save(const std::string& path) const
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

int Bars::MinWidth() const
{
    int w = Width(0);
    for (int i = 1; i < 8; ++i)
        w = std::min(w, Width(i));
    return w;
}

int Bars::MaxWidth() const
{
    int w = Width(0);
    for (int i = 1; i < 8; ++i)
        w = std::max(w, Width(i));
    return w;
}

// Scans rows from firstRow downwards and returns on the first row that matches, so the match
// nearest firstRow wins.
Bars FindBars(const Shot& shot, int firstRow, int lastRow, int minWidth)
{
    Bars found;
    // lastRow is clipped to the shot and firstRow to 0; a firstRow past lastRow scans nothing.
    lastRow = std::min(lastRow, shot.height - 1);
    for (int y = std::max(0, firstRow); y <= lastRow; ++y) {
        struct Run {
            int colour, start, end;
        };
        std::vector<Run> runs;
        for (int x = 0; x < shot.width; ++x) {
            int r, g, b;
            shot.At(x, y, r, g, b);
            const int c = Classify(r, g, b);
            // A pixel extends the last run when its class is the same, so each row becomes runs of
            // one class, with unclassified (-1) runs included.
            if (!runs.empty() && runs.back().colour == c && runs.back().end == x)
                runs.back().end = x + 1;
            else
                runs.push_back({c, x, x + 1});
        }
        // Drop the blended pixels where two bars meet (at most 3 wide).
        std::vector<Run> solid;
        // With minWidth 16, unclassified runs of any width are dropped, as are bar-coloured runs
        // under 16 pixels, such as a 2-pixel blend that happens to match a bar.
        for (const Run& run : runs) {
            if (run.colour >= 0 && run.end - run.start >= minWidth)
                solid.push_back(run);
        }
        // Every window of eight consecutive kept runs is tried. The colours must read 0 to 7 in
        // order, and each run may start at most 3 pixels after the previous one ends: white ending
        // at 120 passes with yellow from 123 but fails with yellow from 124.
        for (size_t i = 0; i + 8 <= solid.size(); ++i) {
            bool ok = true;
            for (int k = 0; k < 8 && ok; ++k) {
                ok = solid[i + k].colour == k;
                if (ok && k > 0)
                    ok = solid[i + k].start - solid[i + k - 1].end <= 3;
            }
            if (!ok)
                continue;
            found.row = y;
            for (int k = 0; k < 8; ++k) {
                found.left[k] = solid[i + k].start;
                found.right[k] = solid[i + k].end;
            }
            return found;
        }
    }
    // row stays -1 here when no scanned row held all eight bars.
    return found;
}

LiveClient::LiveClient()
{
    // The subfolders are made only when the temporary folder exists: home is the client's HOME and
    // tmp the demo's TMPDIR.
    if (!mDir.Path().empty()) {
        mDir.Folder("home");
        mDir.Folder("tmp");
    }
}

LiveClient::~LiveClient()
{
    // The client, the clipboard and the display connection all use the X server, so they are shut
    // before the server is killed.
    StopClient();
    StopSimulator();
    mClipboard.reset();
    if (mDisplay)
        XCloseDisplay(mDisplay);
    mServer.Stop();
}

bool LiveClient::StartServer(std::string* error)
{
    // Xvfb picks a free display number itself, so parallel tests never race
    // for one.
    if (!mServer.Start(error, "1920x1200x24"))
        return false;
    mDisplayName = mServer.DisplayName();
    // XSetErrorHandler is process-wide, so this handler covers every Xlib connection the process
    // opens.
    XSetErrorHandler(&TolerateVanishedWindows);
    // Up to 100 tries 50 ms apart, about 5 s, before giving up on the connection.
    for (int i = 0; i < 100 && !mDisplay; ++i) {
        mDisplay = XOpenDisplay(mDisplayName.c_str());
        if (!mDisplay)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!mDisplay)
        *error = "cannot open display " + mDisplayName;
    return mDisplay != nullptr;
}

bool LiveClient::StartSimulator(std::string* error)
{
    lumosim::Options options;
    return StartSimulator(options, error);
}

bool LiveClient::StartSimulator(const lumosim::Options& options, std::string* error)
{
    return mSims.Start(options, error) != nullptr;
}

void LiveClient::StopSimulator()
{
    mSims.StopAll();
}

std::string LiveClient::PreferenceDir() const
{
    const std::string underData = "/morvalen/MorvalenLumo";
    // Outside the demo this is the XDG data folder under the private HOME that the client is
    // started with.
    if (!mDemo)
        return mDir.File("home/.local/share") + underData;
    // scripts/demo --fresh-settings: XDG_DATA_HOME=$TMPDIR/lumo-demo.XXXXXX/data.
    std::error_code ec;
    // The demo's folder has a random suffix, so the first lumo-demo.* entry under TempDir is
    // taken; ec keeps a missing or unreadable folder from throwing.
    for (const auto& entry : std::filesystem::directory_iterator(TempDir(), ec)) {
        if (entry.path().filename().string().rfind("lumo-demo.", 0) == 0)
            return entry.path().string() + "/data" + underData;
    }
    return TempDir() + "/lumo-demo.*/data" + underData; // not made yet, or removed
}

bool LiveClient::StartClient(std::string* error)
{
    // Cleared before PreferenceDir is called, so the settings file goes under the private HOME
    // even after an earlier StartDemo.
    mDemo = false;
    const std::string pref = PreferenceDir();
    // Made up front so that the settings file can be written into it.
    std::filesystem::create_directories(pref);
    if (!mSettings.empty() && !test_support::WriteFile(pref + "/MorvalenLumo.cfg", mSettings)) {
        *error = "cannot write the settings file";
        return false;
    }
    // With LUMO_BINARY_DIR unset, this becomes /client/MorvalenLumo.
    const std::string app = Env("LUMO_BINARY_DIR") + "/client/MorvalenLumo";
    // Spawn takes a non-empty list as the whole environment, so the client sees only these entries
    // and the ones appended below.
    std::vector<std::string> env = {
        "DISPLAY=" + mDisplayName,
        "HOME=" + mDir.File("home"),
        "LUMO_DEVICE_ROOT=" + DeviceRoot(),
        "SDL_AUDIODRIVER=dummy",
        "PATH=" + Env("PATH", "/usr/bin:/bin"),
    };
    // Sanitizer settings of the test run reach the program too. Leak checks
    // are off for the program here: the GL driver and D-Bus (set up by SDL)
    // leave memory to process exit from modules already unloaded then, which
    // no suppression can name. Memory errors still end the program; leaks of
    // our own code are the unit tests' business.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (std::getenv(name))
            env.push_back(std::string(name) + "=" + Env(name));
    }
    std::string lsan = Env("LSAN_OPTIONS");
    // Options already set are kept ahead of detect_leaks=0: 'verbosity=1' becomes
    // 'verbosity=1:detect_leaks=0', and an empty value gives just 'detect_leaks=0'.
    env.push_back("LSAN_OPTIONS=" + lsan + (lsan.empty() ? "" : ":") + "detect_leaks=0");
    env.insert(env.end(), mExtraEnvironment.begin(), mExtraEnvironment.end());
    std::vector<std::string> argv = {app};
    argv.insert(argv.end(), mExtraArguments.begin(), mExtraArguments.end());
    mClientPid = Spawn(argv, env);
    if (mClientPid < 0) {
        *error = "cannot start " + app;
        return false;
    }
    // Waits up to 30 s and stops early when the client exits; the trailing ClientAlive turns such
    // an exit into a failure even though the wait succeeded.
    if (!WaitFor([this] { return FindWindow() || !ClientAlive(); }, 30000) || !ClientAlive()) {
        *error = "no window titled 'Morvalen Lumo' appeared";
        return false;
    }
    // A window can be mapped before anything is drawn, so this log line marks the first frame; it
    // is read through PreferenceDir.
    if (!WaitFor([this] { return CountInLog("First frame presented") > 0; }, 30000)) {
        *error = "no frame was presented";
        return false;
    }
    return true;
}

bool LiveClient::StartDemo(std::string* error)
{
    const std::string demo = Env("LUMO_SOURCE_DIR") + "/scripts/demo";
    mDemo = true;
    const std::vector<std::string> env = {
        "DISPLAY=" + mDisplayName,
        "HOME=" + mDir.File("home"),
        "TMPDIR=" + TempDir(),
        "SDL_AUDIODRIVER=dummy",
        "PATH=" + Env("PATH", "/usr/bin:/bin"),
        "LSAN_OPTIONS=detect_leaks=0",
    };
    // bash runs the script; mSettings is not used here, and only the window is waited for, not a
    // first frame.
    mClientPid = Spawn({"bash", demo, "--build-dir", Env("LUMO_BINARY_DIR"), "--fresh-settings"}, env);
    if (mClientPid < 0) {
        *error = "cannot start " + demo;
        return false;
    }
    if (!WaitFor([this] { return FindWindow() || !ClientAlive(); }, 30000) || !ClientAlive()) {
        *error = "the demo showed no window";
        return false;
    }
    return true;
}

bool LiveClient::CloseWindow()
{
    if (!mWindow)
        return false;
    // Built as the WM_PROTOCOLS client message a window manager sends when the close box is
    // clicked, and sent straight to the client window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = mWindow;
    event.xclient.message_type = XInternAtom(mDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(mDisplay, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(mDisplay, mWindow, False, NoEventMask, &event) != 0;
    // XFlush sends the message at once; otherwise, with no further request, it could wait in
    // Xlib's output buffer.
    XFlush(mDisplay);
    return sent;
}

int LiveClient::WaitExit(int timeoutMs)
{
    if (mClientPid <= 0)
        return -1;
    const int code = WaitChild(mClientPid, timeoutMs);
    // Cleared whatever the result: FindWindow keeps any id it has found, so a later start must
    // begin from 0 to search again.
    mClientPid = -1;
    mWindow = 0;
    return code;
}

int LiveClient::StopClient()
{
    if (mClientPid <= 0)
        return -1;
    // The client may shut down in its own way; WaitChild kills it if it is still running after 20
    // s.
    kill(mClientPid, SIGTERM);
    const int code = WaitChild(mClientPid, 20000);
    mClientPid = -1;
    mWindow = 0;
    return code;
}

bool LiveClient::ClientAlive()
{
    if (mClientPid <= 0)
        return false;
    int status = 0;
    // 0 means the client is still running; once it has ended, this call reaps it, and later calls
    // get -1 and still report false.
    return waitpid(mClientPid, &status, WNOHANG) == 0;
}

std::string LiveClient::Log() const
{
    return test_support::LogFileText(PreferenceDir() + "/MorvalenLumo.log");
}

size_t LiveClient::CountInLog(const std::string& needle) const
{
    return test_support::CountOf(Log(), needle);
}

bool LiveClient::ToolbarButton(const std::string& icon, int& x, int& y) const
{
    // The latest line: " <icon> left,top,width,height" per button.
    const std::string text = Log();
    const std::string marker = "Toolbar buttons:";
    const size_t line = text.rfind(marker);
    if (line == std::string::npos)
        return false;
    // The text runs from after the marker to the end of that line; when no newline follows, find
    // gives npos and the rest of the log is taken.
    std::istringstream buttons(text.substr(line + marker.size(), text.find('\n', line) - line - marker.size()));
    for (std::string name, rect; buttons >> name >> rect;) {
        int left = 0, top = 0, width = 0, height = 0;
        // ' connect 10,4,32,24' gives the centre (26,16) for the icon connect.
        if (name == icon && std::sscanf(rect.c_str(), "%d,%d,%d,%d", &left, &top, &width, &height) == 4) {
            x = left + width / 2;
            y = top + height / 2;
            return true;
        }
    }
    return false;
}

bool LiveClient::FindWindow()
{
    if (!mDisplay)
        return false;
    Window root = DefaultRootWindow(mDisplay), parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(mDisplay, root, &root, &parent, &children, &count))
        return false;
    // The loop stops at the first match, and an id already found skips it, so that id stays until
    // it is cleared.
    for (unsigned i = 0; i < count && !mWindow; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(mDisplay, children[i], &name) && name) {
            // A title that only starts with 'Morvalen Lumo' also matches, and the window must be
            // viewable, not merely exist.
            if (std::strncmp(name, "Morvalen Lumo", 13) == 0 &&
                XGetWindowAttributes(mDisplay, children[i], &attributes) && attributes.map_state == IsViewable)
                mWindow = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return mWindow != 0;
}

bool LiveClient::WindowGeometry(int& x, int& y, int& width, int& height)
{
    XWindowAttributes attributes;
    Window child;
    // XTranslateCoordinates gives the window's top-left corner in root coordinates.
    if (!mWindow || !XGetWindowAttributes(mDisplay, mWindow, &attributes) ||
        !XTranslateCoordinates(mDisplay, mWindow, DefaultRootWindow(mDisplay), 0, 0, &x, &y, &child))
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

Shot LiveClient::Grab()
{
    Shot shot;
    int x = 0, y = 0, w = 0, h = 0;
    if (!WindowGeometry(x, y, w, h))
        return shot;
    const int screenW = DisplayWidth(mDisplay, DefaultScreen(mDisplay));
    const int screenH = DisplayHeight(mDisplay, DefaultScreen(mDisplay));
    // The area is clipped to the screen, since XGetImage on the root fails for parts outside it: a
    // window at x=-10 and 100 wide gives columns 0 to 89.
    const int x1 = std::min(x + w, screenW), y1 = std::min(y + h, screenH);
    x = std::max(0, x);
    y = std::max(0, y);
    if (x1 <= x || y1 <= y)
        return shot;
    XImage* image = XGetImage(mDisplay, DefaultRootWindow(mDisplay), x, y, static_cast<unsigned>(x1 - x),
                              static_cast<unsigned>(y1 - y), AllPlanes, ZPixmap);
    if (!image)
        return shot;
    shot.width = x1 - x;
    shot.height = y1 - y;
    shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
    // Each shift is the position of the mask's lowest set bit: a 0xff0000 red mask gives 16, and
    // the channel is then cut to 8 bits.
    const int rs = __builtin_ctzl(image->red_mask), gs = __builtin_ctzl(image->green_mask),
              bs = __builtin_ctzl(image->blue_mask);
    for (int row = 0; row < shot.height; ++row) {
        for (int col = 0; col < shot.width; ++col) {
            const unsigned long pixel = XGetPixel(image, col, row);
            uint8_t* out = &shot.rgb[(static_cast<size_t>(row) * shot.width + col) * 3];
            out[0] = static_cast<uint8_t>((pixel & image->red_mask) >> rs);
            out[1] = static_cast<uint8_t>((pixel & image->green_mask) >> gs);
            out[2] = static_cast<uint8_t>((pixel & image->blue_mask) >> bs);
        }
    }
    XDestroyImage(image);
    return shot;
}

bool LiveClient::Xdotool(const std::string& arguments)
{
    std::vector<std::string> argv = {"xdotool"};
    std::istringstream words(arguments);
    // The string is split at white space, so no argument can hold a space; XdotoolArgs passes
    // words as they stand.
    for (std::string word; words >> word;)
        argv.push_back(word);
    // Only DISPLAY and PATH reach xdotool; true only when it started and exited with 0 within 10
    // s.
    const pid_t pid = Spawn(argv, {"DISPLAY=" + mDisplayName, "PATH=" + Env("PATH", "/usr/bin:/bin")});
    return pid > 0 && WaitChild(pid, 10000) == 0;
}

bool LiveClient::XdotoolArgs(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = Spawn(argv, {"DISPLAY=" + mDisplayName, "PATH=" + Env("PATH", "/usr/bin:/bin")});
    // Same as Xdotool but with a 60 s limit, which leaves room for typing long texts at Type's key
    // delay.
    return pid > 0 && WaitChild(pid, 60000) == 0;
}

bool LiveClient::Type(const std::string& text, int delayMs)
{
    // '--' ends xdotool's options, so text that starts with '-' is typed as given.
    return XdotoolArgs({"type", "--delay", std::to_string(delayMs), "--", text});
}

bool LiveClient::FocusClient()
{
    if (!mWindow)
        return false;
    XSetInputFocus(mDisplay, mWindow, RevertToParent, CurrentTime);
    XSync(mDisplay, False);
    return true;
}

bool LiveClient::FocusOtherWindow()
{
    if (!mDisplay)
        return false;
    if (!mOtherWindow) {
        const Window root = DefaultRootWindow(mDisplay);
        // A 40 by 40 window at the screen's corner is made once and reused; the pause gives the
        // mapping time to take effect before the window gets the focus.
        mOtherWindow = XCreateSimpleWindow(mDisplay, root, 0, 0, 40, 40, 0, 0, 0);
        XMapWindow(mDisplay, mOtherWindow);
        XSync(mDisplay, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XSetInputFocus(mDisplay, mOtherWindow, RevertToParent, CurrentTime);
    XSync(mDisplay, False);
    return true;
}

bool LiveClient::MoveTo(int x, int y)
{
    int wx = 0, wy = 0, w = 0, h = 0;
    if (!WindowGeometry(wx, wy, w, h))
        return false;
    return Xdotool("mousemove " + std::to_string(wx + x) + " " + std::to_string(wy + y));
}

bool LiveClient::Press()
{
    return Xdotool("mousedown 1");
}

bool LiveClient::Release()
{
    return Xdotool("mouseup 1");
}

bool LiveClient::Click(int x, int y)
{
    if (!MoveTo(x, y))
        return false;
    // Let the program draw a frame with the pointer over the item before the
    // press, as a hand does (a loaded machine may draw only a few a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return Xdotool("click 1");
}

test_support::XClipboard& LiveClient::Clipboard()
{
    if (!mClipboard)
        mClipboard = std::make_unique<test_support::XClipboard>(mDisplayName);
    return *mClipboard;
}

long LiveClient::ClientCpuTicks() const
{
    const std::string text = test_support::ReadFile("/proc/" + std::to_string(mClientPid) + "/stat");
    // Fields are counted from after the last ')', since the command name before it may contain
    // spaces or ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Field 3 is the first one after ') ', so fields 14 and 15 are utime and stime.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

std::string LiveClient::ShotPath(const std::string& name)
{
    // With LUMO_BINARY_DIR unset, shots go under /tmp/tests/window/shots; the folder is made on
    // each call.
    const std::string dir = Env("LUMO_BINARY_DIR", "/tmp") + "/tests/window/shots";
    std::filesystem::create_directories(dir);
    return dir + "/" + name + ".png";
}

} // namespace window_test
