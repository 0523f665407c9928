// Keyboard and mouse through the real program: xdotool types and moves the
// pointer on a private X server, MorvalenLumo turns that into reports, and
// the simulated Lumo's target computer says what arrived. Screenshots of the
// steps are kept in <build>/tests/window/shots.

#include "LiveClient.h"
#include "LumoSim.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using window_test::Bars;
using window_test::LiveClient;
using window_test::Pause;
using window_test::SettingsJson;
using window_test::Shot;

// Every printable US-ASCII character: letters in both cases, digits, every
// shifted symbol and the space.
const std::string kSentence =
    "The quick brown fox jumps over the lazy dog. PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS! 0123456789 "
    "`~!@#$%^&*()-_=+[{]}\\|;:'\",<.>/?";

class InputEndToEnd : public window_test::WindowFixture {
protected:
    lumosim::Simulator& Sim() { return *mClient.Sim(); }

    // Connects with the given capture settings and waits for the picture.
    void Connect(const std::string& hidCapture)
    {
        StartSimulator();
        Start(SettingsJson("", 2, "", "", hidCapture));
        ASSERT_TRUE(LiveClient::WaitFor([&] { return StatusTextWidth(mClient.Grab()) > 200; }, 10000));
        ClickConnect();
        ASSERT_GE(WaitForBars("connected").row, 0) << mClient.Log();
        ASSERT_TRUE(StableGeometry(mX, mY, mWidth, mHeight));
    }

    // The video panel below the toolbar (the window keeps the picture's shape).
    int PanelTop() const { return kBarThickness; }
    int PanelHeight() const { return mHeight - kBarThickness; }

    bool NoKeyHeld()
    {
        return Sim().WaitForTarget([](const lumosim::TargetState& s) { return s.keysDown.empty() && s.modifiers == 0; },
                                   5000);
    }

    void TypeSentenceAndExpectIt()
    {
        Sim().ClearTarget();
        ASSERT_TRUE(mClient.Type(kSentence));
        const bool arrived = Sim().WaitForTarget(
            [](const lumosim::TargetState& s) { return s.text.size() >= kSentence.size(); }, 30000);
        EXPECT_TRUE(arrived);
        EXPECT_EQ(Sim().Target().text, kSentence);
        EXPECT_TRUE(NoKeyHeld()) << "a key was left pressed";
    }

    bool WaitForLog(const std::string& text, size_t count = 1)
    {
        return LiveClient::WaitFor([&] { return mClient.CountInLog(text) >= count; }, 10000);
    }

    int mX = 0, mY = 0, mWidth = 0, mHeight = 0;
};

// The side menu's background colour, sampled inside its padding.
struct Colour {
    int r = 0, g = 0, b = 0;
};

bool Same(const Shot& shot, int x, int y, const Colour& c, int tolerance = 6)
{
    if (x < 0 || y < 0 || x >= shot.width || y >= shot.height)
        return false;
    int r, g, b;
    shot.At(x, y, r, g, b);
    return std::abs(r - c.r) <= tolerance && std::abs(g - c.g) <= tolerance && std::abs(b - c.b) <= tolerance;
}

bool HasText(const Shot& shot, int y, int x0, int x1, const Colour& bg)
{
    for (int x = x0; x < x1; ++x) {
        int r, g, b;
        shot.At(x, y, r, g, b);
        if (std::max({std::abs(r - bg.r), std::abs(g - bg.g), std::abs(b - bg.b)}) > 120)
            return true;
    }
    return false;
}

// Rows y0..y1 that hold text between columns x0 and x1, as bands: the
// menu's items in order (separators are dim single lines and do not count).
std::vector<std::pair<int, int>> TextBands(const Shot& shot, int y0, int y1, int x0, int x1, const Colour& bg)
{
    std::vector<std::pair<int, int>> bands;
    int start = -1;
    for (int y = y0; y <= y1; ++y) {
        const bool text = y < y1 && HasText(shot, y, x0, x1, bg);
        if (text && start < 0)
            start = y;
        if (!text && start >= 0) {
            if (y - start >= 4)
                bands.emplace_back(start, y);
            start = -1;
        }
    }
    return bands;
}

} // namespace

TEST_F(InputEndToEnd, TypedTextArrivesExactlyWithDesktopIntegration)
{
    Connect("");
    ASSERT_TRUE(mClient.MoveTo(mWidth / 2, PanelTop() + PanelHeight() / 2));
    ASSERT_TRUE(mClient.FocusClient());
    Pause(200);
    TypeSentenceAndExpectIt();
    Keep("typed");
}

TEST_F(InputEndToEnd, CaptureTypesExactlyAndTheReleaseHotkeyEndsIt)
{
    Connect(R"("desktopIntergration": 0)");
    ASSERT_TRUE(mClient.FocusClient());
    mClient.MoveTo(mWidth / 2, PanelTop() + PanelHeight() / 2);
    Pause(200);
    // Nothing goes to the target before the click into the window.
    Sim().ClearTarget();
    ASSERT_TRUE(mClient.Type("abc"));
    Pause(500);
    EXPECT_EQ(Sim().Target().keyboardReportCount, 0u);

    ASSERT_TRUE(mClient.Xdotool("click 1"));
    ASSERT_TRUE(WaitForLog("HID capture started")) << mClient.Log();
    TypeSentenceAndExpectIt();

    // A fast movement arrives as reports of at most 127 that add up.
    Sim().ClearTarget();
    ASSERT_TRUE(mClient.Xdotool("mousemove_relative -- 500 0"));
    const bool moved = Sim().WaitForTarget(
        [](const lumosim::TargetState& s) {
            int sum = 0;
            for (const auto& m : s.mouseReports)
                sum += m.deltaX;
            return sum >= 500;
        },
        10000);
    const lumosim::TargetState motion = Sim().Target();
    int sumX = 0;
    for (const auto& m : motion.mouseReports) {
        EXPECT_LE(std::abs(m.deltaX), 127);
        sumX += m.deltaX;
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(sumX, 500);
    EXPECT_GE(motion.mouseReports.size(), 4u);

    // Ctrl+Alt: the client takes it back; nothing stays pressed on the target.
    ASSERT_TRUE(mClient.Xdotool("key ctrl+alt"));
    ASSERT_TRUE(WaitForLog("HID capture stopped")) << mClient.Log();
    EXPECT_TRUE(NoKeyHeld());
    Sim().ClearTarget();
    ASSERT_TRUE(mClient.Type("xyz"));
    Pause(500);
    EXPECT_EQ(Sim().Target().keyboardReportCount, 0u) << "keys went on after the release";
}

TEST_F(InputEndToEnd, HotkeysActOnTheClientNotTheTarget)
{
    Connect("");
    ASSERT_TRUE(mClient.MoveTo(mWidth / 2, PanelTop() + PanelHeight() / 2));
    ASSERT_TRUE(mClient.FocusClient());
    Pause(200);
    Sim().ClearTarget();

    // Ctrl+Shift+T: the toolbar goes and the picture takes its place.
    int menuX = 0, menuY = 0;
    Button("menu", menuX, menuY);
    auto toolbarShown = [&] {
        int r, g, b;
        mClient.Grab().At(3, menuY, r, g, b);
        return !(r > 200 && g > 200 && b > 200); // the white bar shows there once it is gone
    };
    ASSERT_TRUE(toolbarShown());
    ASSERT_TRUE(mClient.Xdotool("key ctrl+shift+t"));
    EXPECT_TRUE(LiveClient::WaitFor([&] { return !toolbarShown(); }, 5000));
    Keep("toolbar-hidden");
    ASSERT_TRUE(mClient.Xdotool("key ctrl+shift+t"));
    EXPECT_TRUE(LiveClient::WaitFor(toolbarShown, 5000));

    // Ctrl+Shift+F: full screen, and back.
    ASSERT_TRUE(mClient.Xdotool("key ctrl+shift+f"));
    EXPECT_TRUE(WaitForLog("Full screen mode on")) << mClient.Log();
    Keep("full-screen");
    ASSERT_TRUE(mClient.Xdotool("key ctrl+shift+f"));
    EXPECT_TRUE(WaitForLog("Full screen mode off")) << mClient.Log();

    const lumosim::TargetState state = Sim().Target();
    for (const auto& event : state.keyEvents) {
        EXPECT_NE(event.usage, 0x17) << "T reached the target";
        EXPECT_NE(event.usage, 0x09) << "F reached the target";
    }
    EXPECT_TRUE(NoKeyHeld());
}

TEST_F(InputEndToEnd, AbsolutePointerFollowsThePanelAndClicksCarryTheirButtons)
{
    Connect("");
    ASSERT_TRUE(mClient.FocusClient());
    const double step = 32767.0 / std::min(mWidth, PanelHeight());
    struct Case {
        const char* name;
        int x, y, ex, ey;
    } cases[] = {
        {"top-left", 0, PanelTop(), 0, 0},
        {"centre", mWidth / 2 - 1, PanelTop() + PanelHeight() / 2 - 1, 16383, 16383},
        {"bottom-right", mWidth - 1, mHeight - 1, 32767, 32767},
        {"top-right", mWidth - 1, PanelTop(), 32767, 0},
        {"bottom-left", 0, mHeight - 1, 0, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().ClearTarget();
        ASSERT_TRUE(mClient.MoveTo(c.x, c.y));
        const bool arrived = Sim().WaitForTarget(
            [&](const lumosim::TargetState& s) {
                return !s.absReports.empty() && std::abs(s.absReports.back().x - c.ex) <= step + 1 &&
                       std::abs(s.absReports.back().y - c.ey) <= step + 1;
            },
            5000);
        const lumosim::TargetState s = Sim().Target();
        ASSERT_FALSE(s.absReports.empty());
        EXPECT_TRUE(arrived) << s.absReports.back().x << "," << s.absReports.back().y;
    }

    for (const auto& [button, bit] : {std::pair{1, 0x01}, std::pair{3, 0x02}, std::pair{2, 0x04}}) {
        Sim().ClearTarget();
        ASSERT_TRUE(mClient.Xdotool("click " + std::to_string(button)));
        ASSERT_TRUE(
            Sim().WaitForTarget([](const lumosim::TargetState& s) { return s.mouseReports.size() >= 2; }, 5000));
        const lumosim::TargetState s = Sim().Target();
        EXPECT_EQ(s.mouseReports[0].buttons, bit) << "button " << button;
        EXPECT_EQ(s.mouseReports[1].buttons, 0) << "button " << button;
    }
}

TEST_F(InputEndToEnd, MediaKeysSendNothingAndLosingFocusLeavesNoKeyStuck)
{
    Connect("");
    ASSERT_TRUE(mClient.MoveTo(mWidth / 2, PanelTop() + PanelHeight() / 2));
    ASSERT_TRUE(mClient.FocusClient());
    Pause(200);
    Sim().ClearTarget();
    ASSERT_TRUE(mClient.Xdotool("key XF86AudioNext XF86AudioPlay XF86Mail XF86Calculator"));
    Pause(700);
    // Cut to a byte they would press unrelated keys (AudioNext would be 0x02).
    EXPECT_EQ(Sim().Target().keyboardReportCount, 0u);

    Sim().ClearTarget();
    ASSERT_TRUE(mClient.Xdotool("keydown shift keydown a"));
    ASSERT_TRUE(Sim().WaitForTarget([](const lumosim::TargetState& s) { return s.keysDown.size() == 2; }, 5000));
    ASSERT_TRUE(mClient.FocusOtherWindow());
    Pause(300);
    ASSERT_TRUE(mClient.Xdotool("keyup a keyup shift"));
    EXPECT_TRUE(NoKeyHeld()) << "keys stayed down on the target after the window lost the keyboard";
}

TEST_F(InputEndToEnd, TheSideMenuSendsCtrlAltDel)
{
    Connect("");
    Sim().ClearTarget();
    int menuX = 0, menuY = 0;
    Button("menu", menuX, menuY);
    ASSERT_TRUE(mClient.Click(menuX, menuY));
    mClient.MoveTo(menuX, menuY);
    Pause(500);
    // The menu opens one toolbar item (46 pixels) right of and below the
    // toolbar's corner; (49, 49) lies in its padding. It ends where the
    // picture shows again under its left padding column.
    Shot shot = Keep("menu");
    Colour bg;
    shot.At(49, 49, bg.r, bg.g, bg.b);
    int bottom = 49;
    while (Same(shot, 49, bottom, bg))
        ++bottom;
    const auto items = TextBands(shot, 47, bottom, 52, 100, bg);
    // Settings, Connect to Lumo, Tools, Advanced (connected), Send Keys to Target, About..., Exit
    ASSERT_EQ(items.size(), 7u) << "menu down to " << bottom;

    const int sendKeysY = (items[4].first + items[4].second) / 2;
    ASSERT_TRUE(mClient.MoveTo(60, sendKeysY));
    Pause(600);
    shot = Keep("send-keys");
    // The hovered item is highlighted across the menu; its submenu opens
    // beside it with its first item level with it, items one pitch apart.
    int highlightEnd = 52;
    while (highlightEnd < shot.width && !Same(shot, highlightEnd, sendKeysY, bg))
        ++highlightEnd;
    const int pitch = items[3].first - items[2].first;
    const int ctrlAltDelY = sendKeysY + pitch;
    ASSERT_TRUE(HasText(shot, sendKeysY, highlightEnd + 4, highlightEnd + 60, bg)) << "no submenu beside the menu";
    ASSERT_TRUE(HasText(shot, ctrlAltDelY, highlightEnd + 4, highlightEnd + 60, bg));
    ASSERT_TRUE(mClient.MoveTo(highlightEnd + 40, ctrlAltDelY));
    Pause(300);
    ASSERT_TRUE(mClient.Xdotool("click 1"));

    ASSERT_TRUE(Sim().WaitForTarget(
        [](const lumosim::TargetState& s) {
            for (const auto& e : s.keyEvents)
                if (e.usage == 0x4C && e.down)
                    return s.keysDown.empty();
            return false;
        },
        5000))
        << mClient.Log();
    const lumosim::TargetState s = Sim().Target();
    bool deleteWithCtrlAlt = false;
    for (const auto& e : s.keyEvents)
        if (e.usage == 0x4C && e.down)
            deleteWithCtrlAlt = (e.modifiers & 0x05) == 0x05;
    EXPECT_TRUE(deleteWithCtrlAlt);
    EXPECT_EQ(s.modifiers, 0);
}

// Whenever input stops going to the target while something is held there,
// the client releases it: the key-ups and button-ups that follow are taken
// by the client and would never reach the target.
TEST_F(InputEndToEnd, AButtonReleasedOverTheToolbarIsReleasedOnTheTarget)
{
    Connect("");
    ASSERT_TRUE(mClient.FocusClient());
    int menuX = 0, menuY = 0;
    Button("menu", menuX, menuY);
    ASSERT_TRUE(mClient.MoveTo(mWidth / 2, PanelTop() + PanelHeight() / 2));
    Pause(200);
    Sim().ClearTarget();
    ASSERT_TRUE(mClient.Press());
    ASSERT_TRUE(Sim().WaitForTarget([](const lumosim::TargetState& s) { return s.buttons == 0x01; }, 5000));
    // The spacing left of the menu button: on the toolbar, but no button.
    ASSERT_TRUE(mClient.MoveTo(menuX - 38, menuY));
    Pause(300);
    ASSERT_TRUE(mClient.Release());
    EXPECT_TRUE(Sim().WaitForTarget([](const lumosim::TargetState& s) { return s.buttons == 0; }, 5000))
        << "the button stayed down on the target";
    // A position held back by the sampling interval must not press it again.
    Pause(500);
    EXPECT_EQ(Sim().Target().buttons, 0);
    Keep("released-over-toolbar");
}

TEST_F(InputEndToEnd, AKeyHeldWhileTheSideMenuOpensIsReleasedOnTheTarget)
{
    Connect("");
    int menuX = 0, menuY = 0;
    Button("menu", menuX, menuY);
    ASSERT_TRUE(mClient.MoveTo(mWidth / 2, PanelTop() + PanelHeight() / 2));
    ASSERT_TRUE(mClient.FocusClient());
    Pause(200);
    Sim().ClearTarget();
    ASSERT_TRUE(mClient.Xdotool("keydown shift keydown a"));
    ASSERT_TRUE(Sim().WaitForTarget([](const lumosim::TargetState& s) { return s.keysDown.size() == 2; }, 5000));
    ASSERT_TRUE(mClient.Click(menuX, menuY));
    Pause(500);
    Keep("menu-open");
    // The key-ups go to the menu.
    ASSERT_TRUE(mClient.Xdotool("keyup a keyup shift"));
    EXPECT_TRUE(NoKeyHeld()) << "keys stayed down on the target after the side menu opened";
    EXPECT_EQ(mClient.CountInLog("Releasing what the target holds (side menu open)"), 1u) << mClient.Log();
}

// Full screen on a display whose shape differs from the picture's: the
// picture is drawn letterboxed, and the host pointer on the picture's
// corners puts the target's pointer on its corners, not a bar's width off.
TEST_F(InputEndToEnd, TheAbsolutePointerFollowsTheLetterboxedPicture)
{
    Connect("");
    ASSERT_TRUE(mClient.FocusClient());
    ASSERT_TRUE(mClient.MoveTo(mWidth / 2, PanelTop() + PanelHeight() / 2));
    ASSERT_TRUE(mClient.Xdotool("key ctrl+shift+f"));
    ASSERT_TRUE(WaitForLog("Full screen mode on")) << mClient.Log();
    // A shape much wider than the picture's: bars left and right.
    char size[64];
    std::snprintf(size, sizeof(size), "%lu", mClient.ClientWindow());
    ASSERT_TRUE(mClient.XdotoolArgs({"windowsize", size, "1600", "700"}));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(StableGeometry(x, y, w, h));
    ASSERT_EQ(w, 1600);
    // The picture: the eight bars span its width; it fills the panel's height.
    Bars bars;
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] {
            const Shot shot = mClient.Grab();
            bars = FindBars(shot, PanelTop(), shot.height - 1);
            return bars.row >= 0 && bars.left[0] > 100;
        },
        10000))
        << "no letterboxed picture";
    Keep("letterboxed");
    const int left = bars.left[0], right = bars.right[7] - 1;
    const int top = PanelTop(), bottom = h - 1;
    const double step = 32767.0 / std::min(right - left + 1, bottom - top + 1);
    struct Case {
        const char* name;
        int x, y, ex, ey;
    } cases[] = {
        {"top-left", left, top, 0, 0},
        {"top-right", right, top, 32767, 0},
        {"bottom-right", right, bottom, 32767, 32767},
        {"bottom-left", left, bottom, 0, 32767},
        {"left bar", left / 2, (top + bottom) / 2, 0, 16383},
        {"right bar", (right + w) / 2, (top + bottom) / 2, 32767, 16383},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim().ClearTarget();
        ASSERT_TRUE(mClient.MoveTo(c.x, c.y));
        const bool arrived = Sim().WaitForTarget(
            [&](const lumosim::TargetState& s) {
                return !s.absReports.empty() && std::abs(s.absReports.back().x - c.ex) <= 2 * step + 1 &&
                       std::abs(s.absReports.back().y - c.ey) <= 2 * step + 1;
            },
            5000);
        const lumosim::TargetState s = Sim().Target();
        ASSERT_FALSE(s.absReports.empty());
        EXPECT_TRUE(arrived) << s.absReports.back().x << "," << s.absReports.back().y << " for " << c.x << "," << c.y
                             << " (picture " << left << ".." << right << ")";
    }
}
