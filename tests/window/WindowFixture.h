#pragma once
// The fixture of the window tests: a private X server, the simulated Lumo
// and the client, with the helpers the checks share (settings, screenshots
// kept per step, the colour bars, toolbar buttons where the client laid
// them out, dragging).

#include "LiveClient.h"
#include "LumoSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace window_test {

// Settings for a run: every log channel at Info except Video, given here;
// the other arguments are the insides of their sections.
inline std::string SettingsJson(const std::string& appearance = "", int videoLevel = 2, const std::string& device = "",
                                const std::string& toolbar = "", const std::string& hidCapture = "")
{
    std::ostringstream out;
    out << R"({"settings": {"appearance": {)" << appearance << R"(}, "device": {)" << device << R"(}, "toolbar": {)"
        << toolbar << R"(}, "hidCapture": {)" << hidCapture << R"(}, "logging": {)";
    const char* channels[] = {"Application",    "System",        "Audio",         "Video",
                              "CommPort",       "Keyboard",      "Mouse",         "VCommPort",
                              "UiNotification", "UiModalDialog", "UiPopupDialog", "LumoDevice"};
    for (size_t i = 0; i < 12; ++i) {
        out << (i ? ", " : "") << "\"category." << channels[i]
            << ".level\": " << (std::string(channels[i]) == "Video" ? videoLevel : 2);
    }
    out << "}}}";
    return out.str();
}

inline void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class WindowFixture : public ::testing::Test {
protected:
    // Thickness of a horizontal bar docked at the top (40-pixel icons,
    // 3-pixel frame padding, 2-pixel window padding).
    static constexpr int kBarThickness = 50;

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mClient.StartServer(&error)) << error;
    }

    void Start(const std::string& settings = SettingsJson())
    {
        mClient.SetSettings(settings);
        std::string error;
        ASSERT_TRUE(mClient.StartClient(&error)) << error << "\n" << mClient.Log();
    }

    void StartSimulator(const std::string& videoSize = "", lumosim::Options options = {})
    {
        if (!videoSize.empty()) {
            std::sscanf(videoSize.c_str(), "%dx%d", &options.av.cameraOptions.width, &options.av.cameraOptions.height);
        }
        std::string error;
        ASSERT_TRUE(mClient.StartSimulator(options, &error)) << error;
    }

    Shot Keep(const std::string& step)
    {
        Shot shot = mClient.Grab();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name() + ("-" + step);
        shot.Save(LiveClient::ShotPath(name));
        return shot;
    }

    // The eight bars in the upper part of the window, once they show.
    Bars WaitForBars(const std::string& step, int timeoutMs = 10000)
    {
        Bars bars;
        // Whole bars only: a passing tooltip or a frame of a layout change
        // does not count as the picture.
        LiveClient::WaitFor(
            [&] {
                const Shot shot = mClient.Grab();
                bars = FindBars(shot, 0, shot.height * 3 / 4);
                return bars.row >= 0 && bars.MaxWidth() - bars.MinWidth() <= 3;
            },
            timeoutMs);
        Keep(step);
        return bars;
    }

    // Width of the status line's text at the bottom-right (grey pixels in
    // the last 30 rows), 0 when there is none.
    static int StatusTextWidth(const Shot& shot)
    {
        int leftmost = shot.width;
        for (int y = std::max(0, shot.height - 30); y < shot.height; ++y) {
            for (int x = shot.width / 2; x < shot.width; ++x) {
                int r, g, b;
                shot.At(x, y, r, g, b);
                if (std::abs(r - g) < 12 && std::abs(g - b) < 12 && r > 70 && r < 190)
                    leftmost = std::min(leftmost, x);
            }
        }
        return leftmost == shot.width ? 0 : shot.width - leftmost;
    }

    // The centre of a toolbar button (icon name) as the client laid it out;
    // fails the test when the client has not logged it.
    void Button(const std::string& icon, int& x, int& y)
    {
        x = y = -1;
        ASSERT_TRUE(LiveClient::WaitFor([&] { return mClient.ToolbarButton(icon, x, y); }, 10000))
            << "no toolbar button " << icon << " in the client's log\n"
            << mClient.Log();
    }

    // Mean brightness of the Connect button's icon area.
    double ConnectBrightness(const Shot& shot)
    {
        int cx = 0, cy = 0;
        Button("connect", cx, cy);
        if (cx < 20 || cy < 20)
            return -1;
        double sum = 0;
        int n = 0;
        for (int y = cy - 20; y < cy + 20; ++y) {
            for (int x = cx - 20; x < cx + 20; ++x) {
                int r, g, b;
                shot.At(x, y, r, g, b);
                sum += std::max(r, std::max(g, b));
                ++n;
            }
        }
        return sum / n;
    }

    // The window's geometry once it has stopped changing: after connecting,
    // the window is fitted to the picture a few frames later, and a loaded
    // machine may show the bars before that.
    bool StableGeometry(int& x, int& y, int& w, int& h, int timeoutMs = 10000)
    {
        int px = -1, py = -1, pw = -1, ph = -1;
        for (int waited = 0; waited <= timeoutMs; waited += 400) {
            if (!mClient.WindowGeometry(x, y, w, h))
                return false;
            if (x == px && y == py && w == pw && h == ph)
                return true;
            px = x, py = y, pw = w, ph = h;
            Pause(400);
        }
        return false;
    }

    void ClickConnect()
    {
        int x = 0, y = 0;
        Button("connect", x, y);
        ASSERT_TRUE(mClient.Click(x, y));
        // Move away so the tooltip does not cover the picture.
        Pause(100);
        mClient.MoveTo(-50, -50);
    }

    // Drags the toolbar's grip from (fromX, fromY) to (toX, toY), window
    // coordinates (the target may lie outside the window), with the real
    // pointer in small steps.
    void Drag(int fromX, int fromY, int toX, int toY)
    {
        ASSERT_TRUE(mClient.MoveTo(fromX, fromY));
        Pause(200);
        ASSERT_TRUE(mClient.Press());
        Pause(150);
        constexpr int kSteps = 12;
        for (int i = 1; i <= kSteps; ++i) {
            mClient.MoveTo(fromX + (toX - fromX) * i / kSteps, fromY + (toY - fromY) * i / kSteps);
            Pause(60);
        }
        // A hand comes to rest with a few small moves: the bar decides its
        // dock on pointer motion, from where it was last drawn.
        for (int i = 0; i < 3; ++i) {
            Pause(120);
            mClient.MoveTo(toX + (i % 2), toY);
        }
        Pause(150);
        ASSERT_TRUE(mClient.Release());
        Pause(600);
        mClient.MoveTo(-50, -50);
        Pause(300);
    }

    void ExpectEvenBars(const Bars& bars, const char* where)
    {
        ASSERT_GE(bars.row, 0) << where << ": the eight bars are not all visible\n" << mClient.Log();
        EXPECT_LE(bars.MaxWidth() - bars.MinWidth(), 3) << where << ": a bar is cut";
    }

    LiveClient mClient;
};

} // namespace window_test
