// MorvalenLumo under its own X server against the simulated Lumo, driven with
// the real pointer and checked on the screen: the status line, the Connect
// button, the eight colour bars of the simulated picture inside the video
// panel, the toolbar at every edge, a picture-size change while connected
// and a hidden window that renders nothing. Screenshots of every check are
// kept in <build>/tests/window/shots.

#include "LiveClient.h"
#include "SimRoot.h"
#include "LumoSim.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using window_test::Bars;
using window_test::LiveClient;
using window_test::Pause;
using window_test::SettingsJson;
using window_test::Shot;
using WindowEndToEnd = window_test::WindowFixture;

} // namespace

TEST_F(WindowEndToEnd, StatusLineFollowsDiscoveryWithoutRestart)
{
    Start();
    Pause(1500); // a few scans with nothing there
    const Shot before = Keep("no-lumo");
    const int noLumo = StatusTextWidth(before);
    const double disabled = ConnectBrightness(before);
    ASSERT_GT(noLumo, 100) << "no status line";

    StartSimulator();
    int plugged = 0;
    Shot after;
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] {
            after = mClient.Grab();
            plugged = StatusTextWidth(after);
            return plugged > noLumo + 20;
        },
        15000))
        << "the status line never changed\n"
        << mClient.Log();
    Pause(300);
    after = Keep("plugged-in");
    // "No Lumo detected." and "A Lumo is plugged in." in a monospaced font
    // after the same icon: four characters more.
    const int perCharacter = (StatusTextWidth(after) - noLumo) / 4;
    EXPECT_GE(perCharacter, 9);
    EXPECT_LE(perCharacter, 12);
    EXPECT_GT(ConnectBrightness(after), disabled * 1.2) << "the Connect button is enabled";
    EXPECT_GE(mClient.CountInLog("Lumo device was changed"), 1u);
}

TEST_F(WindowEndToEnd, ConnectShowsTheColourBarsAndASecondClickDisconnects)
{
    StartSimulator(); // the default 1920 x 1080 picture at 60 frames per second
    Start();          // the default 1280 x 800 window
    ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 200; }, 10000));
    ClickConnect();
    const Bars bars = WaitForBars("connected");
    ExpectEvenBars(bars, "1920 x 1080 in a 1280 x 800 window");
    EXPECT_GE(bars.row, kBarThickness) << "below the toolbar";
    EXPECT_EQ(bars.left[0], 0) << "the panel starts at the window's left edge";
    int x, y, w, h;
    ASSERT_TRUE(StableGeometry(x, y, w, h));
    // The window keeps the picture's 16:9 under the toolbar.
    EXPECT_NEAR(static_cast<double>(w) / (h - kBarThickness), 16.0 / 9.0, 0.01);
    EXPECT_NEAR(bars.right[7], w, 4) << "the bars span the panel";

    ClickConnect();
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] {
            const Shot shot = mClient.Grab();
            return window_test::FindBars(shot, 0, shot.height - 1).row < 0 && StatusTextWidth(shot) > 200;
        },
        10000))
        << mClient.Log();
    Keep("disconnected");
    EXPECT_GE(mClient.CountInLog("To disconnect Lumo"), 1u);
}

TEST_F(WindowEndToEnd, A1280By720PictureIsShownAtItsOwnSize)
{
    StartSimulator("1280x720");
    Start(SettingsJson(R"("mainWindow.fitToVideoSize": true)"));
    ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 200; }, 10000));
    ClickConnect();
    Bars bars;
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] {
            const Shot shot = mClient.Grab();
            bars = window_test::FindBars(shot, 0, shot.height * 3 / 4);
            return bars.row >= 0 && bars.right[7] - bars.left[0] == 1280;
        },
        10000));
    Keep("own-size");
    ExpectEvenBars(bars, "1280 x 720 at its own size");
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(bars.Width(i), 160, 1) << "bar " << i << " unscaled";
    int x, y, w, h;
    ASSERT_TRUE(StableGeometry(x, y, w, h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720 + kBarThickness);
}

TEST_F(WindowEndToEnd, TheToolbarAtEveryEdgeAndFloatingLeavesAllBarsVisible)
{
    StartSimulator();
    Start();
    ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 200; }, 10000));
    ClickConnect();
    const Bars top = WaitForBars("top");
    ExpectEvenBars(top, "docked at the top");
    const int videoWidth = top.right[7] - top.left[0];
    int x, y, w, h;

    // Out past the left edge, high enough to turn vertical: docks left.
    Drag(13, 25, -80, 100);
    Bars bars = WaitForBars("left");
    ExpectEvenBars(bars, "docked left");
    EXPECT_GE(bars.left[0], kBarThickness - 2) << "the panel starts right of the bar";
    EXPECT_NEAR(bars.right[7] - bars.left[0], videoWidth, 4) << "the window grew by the bar, the video kept its size";
    ASSERT_TRUE(StableGeometry(x, y, w, h));

    // The vertical bar's grip, across to the right edge.
    Drag(25, 13, w + 40, 100);
    bars = WaitForBars("right");
    ExpectEvenBars(bars, "docked right");
    EXPECT_LE(bars.left[0], 2);
    ASSERT_TRUE(StableGeometry(x, y, w, h));
    EXPECT_LE(bars.right[7], w - kBarThickness + 2) << "the panel ends left of the bar";

    // Down and out the bottom: turns horizontal, docks at the bottom.
    Drag(w - kBarThickness + 25, 13, w / 2, h + 60);
    bars = WaitForBars("bottom");
    ExpectEvenBars(bars, "docked at the bottom");
    EXPECT_LT(bars.row, kBarThickness) << "nothing above the picture any more";
    ASSERT_TRUE(StableGeometry(x, y, w, h));

    // Up into the lower part of the picture: floats over it, below the bars.
    Drag(13, h - 25, 200, h * 7 / 10);
    bars = WaitForBars("floating");
    ExpectEvenBars(bars, "floating");
    EXPECT_NEAR(bars.right[7] - bars.left[0], videoWidth, 4);

    // And back to the top.
    Drag(200, h * 7 / 10, 200, -20);
    bars = WaitForBars("top-again");
    ExpectEvenBars(bars, "docked at the top again");
    EXPECT_GE(bars.row, kBarThickness);
    EXPECT_NEAR(bars.right[7] - bars.left[0], videoWidth, 4);
    EXPECT_TRUE(mClient.ClientAlive());
}

TEST_F(WindowEndToEnd, ACollapsedToolbarExpandsAndThePanelFollows)
{
    StartSimulator();
    Start(SettingsJson(R"("toolbar.collapsed": true)"));
    Pause(500);
    Keep("collapsed");
    ASSERT_TRUE(mClient.Click(300, 1)) << "the 3-pixel strip at the top";
    mClient.MoveTo(-50, -50);
    Pause(500);
    ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 200; }, 10000));
    Keep("expanded");
    ClickConnect();
    const Bars bars = WaitForBars("connected");
    ExpectEvenBars(bars, "after expanding");
    EXPECT_GE(bars.row, kBarThickness) << "the expanded bar does not cover the picture";
}

// The simulated camera switches its picture size while frames flow: the
// panel lays itself out again for each size, every shot shows whole bars
// (no torn frame), and the client keeps running (the sanitizer build runs
// this too).
TEST_F(WindowEndToEnd, ChangingThePictureSizeWhileConnectedReLaysOutThePanel)
{
    StartSimulator();
    Start();
    ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 200; }, 10000));
    ClickConnect();
    ExpectEvenBars(WaitForBars("1920x1080"), "1920 x 1080");

    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1280, 720}, Size{1024, 768}, Size{640, 480}, Size{1920, 1080}}) {
        lumosim::Camera* camera = mClient.Sim()->Av().GetCamera();
        ASSERT_NE(camera, nullptr);
        camera->SetFormat(size.width, size.height, 60);
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        // Settle: the window takes the new ratio.
        const double ratio = static_cast<double>(size.width) / size.height;
        int x, y, w, h;
        EXPECT_TRUE(LiveClient::WaitFor(
            [&] {
                return mClient.WindowGeometry(x, y, w, h) &&
                       std::abs(static_cast<double>(w) / (h - kBarThickness) - ratio) < 0.01;
            },
            10000))
            << name << ": the window did not take the picture's ratio";
        WaitForBars(name);
        for (int i = 0; i < 4; ++i) {
            const Shot shot = Keep(name + "-" + std::to_string(i));
            const Bars bars = window_test::FindBars(shot, 0, shot.height * 3 / 4);
            ExpectEvenBars(bars, name.c_str());
            // The bars' edges are the same on a row further down of the same
            // shot: one picture, not parts of two.
            const Bars lower = window_test::FindBars(shot, bars.row + 40, shot.height * 3 / 4);
            if (lower.row >= 0) {
                for (int k = 0; k < 8; ++k)
                    EXPECT_NEAR(lower.left[k], bars.left[k], 3) << name << " bar " << k;
            }
            Pause(120);
        }
        ASSERT_TRUE(mClient.ClientAlive()) << name << "\n" << mClient.Log();
    }
    EXPECT_EQ(mClient.StopClient(), 0) << "a clean exit";
}

// Hidden (unmapped), the window renders nothing: no frame reaches the
// texture and the client's CPU use falls; shown again, frames flow again.
TEST_F(WindowEndToEnd, HiddenTheClientRendersNothing)
{
    StartSimulator();
    Start(SettingsJson("", 0)); // Video channel at Trace: one line per frame shown
    ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 200; }, 10000));
    ClickConnect();
    ExpectEvenBars(WaitForBars("visible"), "visible");

    const char* kShown = "Frame shown, capture to texture";
    constexpr int kWindowMs = 3000;
    size_t before = mClient.CountInLog(kShown);
    long cpu = mClient.ClientCpuTicks();
    Pause(kWindowMs);
    const size_t shownVisible = mClient.CountInLog(kShown) - before;
    const long cpuVisible = mClient.ClientCpuTicks() - cpu;

    const std::string id = std::to_string(mClient.ClientWindow());
    ASSERT_TRUE(mClient.Xdotool("windowunmap " + id));
    Pause(500); // the hide reaches the program
    before = mClient.CountInLog(kShown);
    cpu = mClient.ClientCpuTicks();
    Pause(kWindowMs);
    const size_t shownHidden = mClient.CountInLog(kShown) - before;
    const long cpuHidden = mClient.ClientCpuTicks() - cpu;

    ASSERT_TRUE(mClient.Xdotool("windowmap " + id));
    Pause(500);
    before = mClient.CountInLog(kShown);
    Pause(1000);
    const size_t shownAgain = mClient.CountInLog(kShown) - before;

    const long hz = sysconf(_SC_CLK_TCK);
    std::printf("frames shown: %zu visible, %zu hidden, %zu after showing again; CPU %.0f %% visible, %.0f %% hidden\n",
                shownVisible, shownHidden, shownAgain, 100.0 * cpuVisible / hz / (kWindowMs / 1000.0),
                100.0 * cpuHidden / hz / (kWindowMs / 1000.0));
    // Frames flow while visible and again after showing (a loaded machine
    // draws only a few a second; the rates are for the benchmark to tell).
    EXPECT_GE(shownVisible, 5u);
    EXPECT_EQ(shownHidden, 0u);
    EXPECT_GE(shownAgain, 2u);
    EXPECT_LT(cpuHidden * 2, cpuVisible) << "hidden, the client does far less";
}

// The device reports no signal at its video input: the warning line shows
// in red over the picture's bottom-right corner.
TEST_F(WindowEndToEnd, NoVideoSignalShowsTheWarningOverThePicture)
{
    lumosim::Options options;
    options.identity.avMajor = '1'; // A/V firmware 1.9: the video input is set up and watched
    options.identity.avMinor = '9';
    options.av.hidOptions.status.inputSignal = false;
    StartSimulator("", options);
    Start(SettingsJson("", 2, R"("video.enableStatusCheck": true)"));
    ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 200; }, 10000));
    ClickConnect();
    ExpectEvenBars(WaitForBars("picture"), "picture");
    auto redText = [](const Shot& shot) {
        int red = 0;
        for (int y = std::max(0, shot.height - 30); y < shot.height; ++y) {
            for (int x = shot.width / 2; x < shot.width; ++x) {
                int r, g, b;
                shot.At(x, y, r, g, b);
                red += r > 150 && g < 40 && b < 40;
            }
        }
        return red;
    };
    ASSERT_TRUE(LiveClient::WaitFor([&] { return redText(mClient.Grab()) > 30; }, 10000)) << "no warning line\n"
                                                                                          << mClient.Log();
    Keep("no-signal");
}

// scripts/demo as a newcomer runs it (with this build's programs): the
// simulated Lumo is found, one click shows its picture, and closing the
// window ends the simulator and removes the temporary folder.
TEST_F(WindowEndToEnd, TheDemoShowsTheSimulatedTargetAndCleansUpWhenClosed)
{
    std::string error;
    ASSERT_TRUE(mClient.StartDemo(&error)) << error;
    ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 200; }, 15000))
        << "the status line never said a Lumo is plugged in";
    Keep("plugged-in");
    ClickConnect();
    ExpectEvenBars(WaitForBars("connected"), "the demo's picture");

    ASSERT_TRUE(mClient.CloseWindow());
    EXPECT_EQ(mClient.WaitExit(30000), 0) << "the demo ends with the window";
    EXPECT_TRUE(std::filesystem::is_empty(mClient.TempDir())) << "the temporary folder is removed";
    // No simulator is left running on a root inside it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string cmdline = test_support::ReadFile(entry.path() / "cmdline");
        EXPECT_EQ(cmdline.find(mClient.TempDir()), std::string::npos) << "left running: " << entry.path();
    }
}

// Two Lumos and the device switcher: the toolbar shows a button for each,
// the first is chosen, and a click on the second moves the connection to it.
TEST_F(WindowEndToEnd, TheDeviceSwitcherMovesTheConnectionToTheOtherLumo)
{
    const lumosim::Options first = test_support::TwoLumosOptions(0);
    const lumosim::Options second = test_support::TwoLumosOptions(1);
    StartSimulator("", first);
    StartSimulator("", second);
    Start(SettingsJson("", 2, "", R"("showDeviceSwitcher": true)"));
    // "Multiple Lumos detected" is a little longer than "A Lumo is plugged in.".
    ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 240; }, 15000)) << mClient.Log();

    // With two devices the bar ends: one placeholder, "no_1" (centre at the
    // window width less 135), "no_2" (less 89), settings.
    int x, y, w, h;
    auto litGreen = [](const Shot& shot, int centreX, int centreY) {
        int green = 0;
        for (int py = centreY - 20; py < centreY + 20; ++py) {
            for (int px = centreX - 20; px < centreX + 20; ++px) {
                int r, g, b;
                shot.At(px, py, r, g, b);
                green += g > 150 && r < 60 && b < 60;
            }
        }
        return green;
    };
    Keep("two-lumos");

    ClickConnect();
    ExpectEvenBars(WaitForBars("first"), "the first Lumo");
    const std::string firstId = first.identity.IdText(), secondId = second.identity.IdText();
    EXPECT_GE(mClient.CountInLog("Video capture device was opened, name: " + firstId), 1u) << "the first is chosen";
    ASSERT_TRUE(StableGeometry(x, y, w, h));
    int firstX = 0, firstY = 0, secondX = 0, secondY = 0;
    Button("no_1", firstX, firstY);
    Button("no_2", secondX, secondY);
    EXPECT_NEAR(firstX, w - 135, 1);
    EXPECT_NEAR(secondX, w - 89, 1);
    EXPECT_GT(litGreen(mClient.Grab(), firstX, firstY), 100) << "the connected device's button is lit";
    ASSERT_TRUE(LiveClient::WaitFor([&] { return mClient.CountInLog("Lumo info:") >= 1; }, 5000));

    ASSERT_TRUE(mClient.Click(secondX, secondY));
    mClient.MoveTo(-50, -50);
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] { return mClient.CountInLog("Video capture device was opened, name: " + secondId) >= 1; }, 15000))
        << mClient.Log();
    ExpectEvenBars(WaitForBars("second"), "the second Lumo");
    ASSERT_TRUE(StableGeometry(x, y, w, h));
    Button("no_1", firstX, firstY);
    Button("no_2", secondX, secondY);
    const Shot shot = Keep("switched");
    EXPECT_GT(litGreen(shot, secondX, secondY), 100) << "now the second button is lit";
    EXPECT_LT(litGreen(shot, firstX, firstY), 20);
}

// A device switch runs off the main thread: the window draws its busy state
// while the old device closes and the new one opens, and no picture is drawn
// from the moment the old camera has closed until the new one has opened
// (frames the old camera left waiting are never drawn: the first picture
// after the switch is the new device's).
TEST_F(WindowEndToEnd, TheWindowKeepsDrawingDuringASwitchAndShowsNoStalePicture)
{
    const lumosim::Options first = test_support::TwoLumosOptions(0);
    const lumosim::Options second = test_support::TwoLumosOptions(1);
    StartSimulator("", first);
    StartSimulator("", second);
    Start(SettingsJson("", 0, "", R"("showDeviceSwitcher": true)"));
    ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 240; }, 15000)) << mClient.Log();

    ClickConnect();
    ExpectEvenBars(WaitForBars("first"), "the first Lumo");
    const std::string secondId = second.identity.IdText();
    int x, y, w, h;
    ASSERT_TRUE(StableGeometry(x, y, w, h));
    int secondX = 0, secondY = 0;
    Button("no_2", secondX, secondY);
    const size_t shownBefore = mClient.CountInLog("Frame shown");
    ASSERT_GT(shownBefore, 0u) << "the first picture is drawn (Video log at Trace)";

    ASSERT_TRUE(mClient.Click(secondX, secondY));
    mClient.MoveTo(-50, -50);
    const std::string opened = "Video capture device was opened, name: " + secondId;
    ASSERT_TRUE(LiveClient::WaitFor([&] { return mClient.CountInLog(opened) >= 1; }, 15000)) << mClient.Log();
    ExpectEvenBars(WaitForBars("second"), "the second Lumo");

    const std::string log = mClient.Log();
    const size_t disconnect = log.find("Camera closed", log.find("To disconnect Lumo"));
    const size_t busy = log.find("Busy state shown: Switching to " + secondId + "...");
    const size_t open = log.find(opened);
    ASSERT_NE(disconnect, std::string::npos);
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(busy, std::string::npos) << "the busy state was never drawn";
    EXPECT_LT(busy, open) << "drawn while the switch was still under way";
    const std::string between = log.substr(disconnect, open - disconnect);
    EXPECT_EQ(between.find("Frame shown"), std::string::npos)
        << "a picture was drawn between the old camera's closing and the new one's opening";
    EXPECT_NE(log.find("Frame shown", open), std::string::npos) << "the new device's picture is drawn";

    // The first picture drawn after the switch belongs to a capture session
    // of the second device's camera.
    const std::string firstTag = "First picture of capture session ";
    const size_t firstPicture = log.find(firstTag, disconnect);
    ASSERT_NE(firstPicture, std::string::npos);
    const unsigned long long session = std::stoull(log.substr(firstPicture + firstTag.size(), 20));
    EXPECT_NE(log.find("Capture session " + std::to_string(session) + ": camera of " + secondId), std::string::npos)
        << "session " << session << " is not the second device's camera\n"
        << log.substr(disconnect, 4000);
}
