// The main frame: the information page, the panel rectangle around the
// toolbar, the status line, and the small helpers (key-stroke texts, display
// fitting, window title) on SDL's dummy driver.

#include "MocAction.h"
#include "MocClock.h"
#include "MocMainFrame.h"
#include "MocResizeFlickerMitigator.h"
#include "MocUiHelpers.h"
#include "MocUiWindow.h"
#include "WindowFixture.h"

#include "imgui_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Appearance = MocSettings::Appearance;

class MainFrameTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // The order matters: the fixture's window comes first, then the actions and the toolbar,
        // and MocMainFrame::Initialize runs last so it finds both in place.
        MocAction::Initialize();
        InstallToolbar();
        MocMainFrame::Initialize();
    }
    // MocMainFrame::Destroy is the counterpart of the Initialize call in SetUp.
    void ExtraTearDown() override { MocMainFrame::Destroy(); }

    // One frame of the program's own frame routine.
    void MainFrame()
    {
        // Runs the full per-frame routine, so the toolbar, the panel and the status line are all
        // updated, as they are in the program.
        Frame([] { MocMainFrame::Refresh(); });
    }

    // The text of the information page, drawn in a window of the panel's
    // size (Dear ImGui logs one top-level window at a time).
    std::string InformationPageText()
    {
        // Only the page is drawn into a window sized like the panel, so the text can be checked
        // without the rest of the frame.
        std::string text;
        Frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1280, 754));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::LogToBuffer();
            MocMainFrame::RefreshInformationWindow();
            // The buffer is copied before LogFinish, because Dear ImGui clears the log buffer when
            // logging finishes.
            text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
        });
        return text;
    }
};

TEST_F(MainFrameTest, InformationPageWhileNoLumoIsConnected)
{
    const std::string text = InformationPageText();
    for (const char* line :
         {"Quick Start", "Connect cables", "Target's primary video output to Lumo's video input port",
          "Click the 'Connect' button on toolbar", "Target Access", "Hotkeys (customizable in Settings)",
          "OS Shortcuts:  Menu->'Send Keys to Target'", "Troubleshooting",
          "Find support and diagnostic information in Menu->About", "FAQ Page", "for more troubleshooting tips",
          "No Lumo detected."})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The status text and colour are read after the page frame, which sets them for the
    // not-connected state.
    EXPECT_EQ(MocMainFrame::GetStatusText(), "\xef\x81\x9a No Lumo detected.");
    const ImVec4 grey = MocMainFrame::GetStatusColor();
    // 0.5 in the red channel and full alpha match the expected grey.
    EXPECT_FLOAT_EQ(grey.x, 0.5f);
    EXPECT_FLOAT_EQ(grey.w, 1.0f);
}

TEST_F(MainFrameTest, HotkeyListRightAlignsTheKeyStrokesAndSkipsEmptyOnes)
{
    auto& hotkeys = MocSettings::Get().hotkeys;
    for (auto& hotkey : hotkeys) {
        if (hotkey.id == MocSettings::Hotkey::ToggleToolbar) {
            // With Shift removed the stroke is "Ctrl-T". It is shorter than "Ctrl-Shift-F", so it
            // gets padding on the left and the colons line up (see the expected lines below).
            hotkey.shift = 0; // Ctrl-T: shorter than the others
        } else if (hotkey.id == MocSettings::Hotkey::PasteText) {
            hotkey.shift = 0;
            // With Ctrl only and no scan code, GetHotkeyKeyStrokes returns "" (the KeyStrokeTest
            // table has the same case), so the line is left out of the list.
            hotkey.scanCode = 0; // Ctrl alone: no key-stroke text
        } else if (hotkey.id == MocSettings::Hotkey::SendAltTab) {
            // Clearing listed hides this hotkey from the page even though its key stroke is valid.
            hotkey.listed = 0;
        }
    }
    const std::string text = InformationPageText();
    EXPECT_NE(text.find("   -       Ctrl-T:  Toggle Toolbar's visibility"), std::string::npos) << text;
    EXPECT_NE(text.find("   - Ctrl-Shift-F:  Toggle full screen mode"), std::string::npos) << text;
    EXPECT_EQ(text.find("Paste up to 1000 characters"), std::string::npos);
    EXPECT_EQ(text.find("Send Alt+Tab to Target"), std::string::npos);
    EXPECT_EQ(text.find("Release keyboard/mouse capture"), std::string::npos) << "not listed by default";
}

struct DockCase {
    int dock;
    bool horizontal;
    // Expected panel: which side loses the bar's thickness.
    bool top, left, bottom, right;
};

class PanelRectTest : public MainFrameTest, public ::testing::WithParamInterface<DockCase> {};

TEST_P(PanelRectTest, ThePanelGivesWayToTheDockedToolbar)
{
    const DockCase c = GetParam();
    auto& appearance = MocSettings::Get().appearance;
    appearance.toolbarDock = c.dock;
    appearance.toolbarHorizontal = c.horizontal;
    // Three frames are needed: the toolbar measures its items in one frame and the panel uses that
    // size in the next.
    for (int i = 0; i < 3; ++i)
        MainFrame(); // the toolbar fits itself, then the panel follows a frame later
    const float barW = g_globals.toolbar->GetWidth();
    const float barH = g_globals.toolbar->GetHeight();
    ASSERT_GT(barW, 0.0f);
    ASSERT_GT(barH, 0.0f);
    const auto& rect = g_globals.videoPanelRect;
    // The panel moves only on the side the bar is docked to. Its size shrinks along the bar's
    // thickness: barW for left and right docks, barH for top and bottom docks.
    EXPECT_EQ(rect.x, c.left ? barW : 0.0f);
    EXPECT_EQ(rect.y, c.top ? barH : 0.0f);
    EXPECT_EQ(rect.width, kWindowWidth - ((c.left || c.right) ? barW : 0.0f));
    EXPECT_EQ(rect.height, kWindowHeight - ((c.top || c.bottom) ? barH : 0.0f));

    // The ImGui window has to match the stored rectangle exactly, not just roughly.
    ImGuiWindow* panel = ImGui::FindWindowByName("##MainPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Pos.x, rect.x);
    EXPECT_EQ(panel->Pos.y, rect.y);
    EXPECT_EQ(panel->Size.x, rect.width);
    EXPECT_EQ(panel->Size.y, rect.height);

    // A hidden toolbar takes nothing.
    g_globals.toolbarHidden = true;
    // One frame is enough here, because the bar's size is already known.
    MainFrame();
    EXPECT_EQ(rect.x, 0.0f);
    EXPECT_EQ(rect.y, 0.0f);
    EXPECT_EQ(rect.width, static_cast<float>(kWindowWidth));
    EXPECT_EQ(rect.height, static_cast<float>(kWindowHeight));
}

INSTANTIATE_TEST_SUITE_P(Docks, PanelRectTest,
                         ::testing::Values(DockCase{Appearance::Top, true, true, false, false, false},
                                           DockCase{Appearance::Bottom, true, false, false, true, false},
                                           DockCase{Appearance::Left, false, false, true, false, false},
                                           DockCase{Appearance::Right, false, false, false, false, true},
                                           DockCase{Appearance::Floating, true, false, false, false, false}));

TEST_F(MainFrameTest, ToolbarSpaceChangesLeaveTheWindowAloneWhileNotConnected)
{
    MainFrame();
    MocEvent::ToolbarSpace event{};
    event.newSpace.leadingHeight = 50.0f;
    // A leading height of 50 would change the window if connected; while not connected the window
    // size must stay the same.
    MocMainFrame::OnToolbarSpaceChanged(event);
    int w = 0, h = 0;
    WindowSize(w, h);
    EXPECT_EQ(w, kWindowWidth);
    EXPECT_EQ(h, kWindowHeight);
}

TEST_F(MainFrameTest, AnOccupiedSpaceEventReachesTheMainFrameThroughTheQueue)
{
    // The toolbar announces its room once it has been fitted to its items
    // (old: nothing), in one event.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    for (int i = 0; i < 3; ++i)
        MainFrame();
    // Pumping moves pending events into the queue so that SDL_PeepEvents can see them.
    SDL_PumpEvents();
    SDL_Event event;
    // Exactly one event of the toolbar-space type must be queued; the second peek below must
    // return 0.
    ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, g_globals.toolbarSpaceEventType, g_globals.toolbarSpaceEventType),
              1);
    MocEvent::ToolbarSpace record;
    ASSERT_TRUE(MocEvent::ReadToolbarSpace(event, record));
    // A default OccupiedSpace as the old value shows this is the toolbar's first announcement.
    EXPECT_EQ(record.oldSpace, OccupiedSpace{});
    // The new leading height equals the bar's height; with the default settings the bar takes
    // space from the top.
    EXPECT_EQ(record.newSpace.leadingHeight, g_globals.toolbar->GetHeight());
    EXPECT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, g_globals.toolbarSpaceEventType, g_globals.toolbarSpaceEventType),
              0);
}

// --- helpers -----------------------------------------------------------------

struct StrokeCase {
    uint8_t ctrl, shift, alt, gui;
    int32_t scanCode;
    const char* text;
};

class KeyStrokeTest : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(KeyStrokeTest, Text)
{
    const StrokeCase c = GetParam();
    MocSettings::Hotkey hotkey{};
    hotkey.ctrl = c.ctrl;
    hotkey.shift = c.shift;
    hotkey.alt = c.alt;
    hotkey.gui = c.gui;
    hotkey.scanCode = c.scanCode;
    // This test needs no window: GetHotkeyKeyStrokes depends only on the hotkey's fields.
    EXPECT_EQ(MocUi::Keys::GetHotkeyKeyStrokes(hotkey), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyStrokeTest,
    ::testing::Values(StrokeCase{1, 0, 1, 0, 0, "Ctrl-Alt"}, StrokeCase{1, 1, 0, 0, 0x17, "Ctrl-Shift-T"},
                      StrokeCase{1, 0, 0, 0, 0, ""}, StrokeCase{0, 0, 0, 0, 0x04, ""},
                      StrokeCase{0, 0, 0, 1, 0x1D, "Win-Z"}, StrokeCase{1, 1, 1, 1, 0x1E, "Ctrl-Shift-Alt-Win-1"},
                      StrokeCase{0, 1, 0, 0, 0x26, "Shift-9"}, StrokeCase{0, 1, 0, 0, 0x27, "Shift-0"},
                      StrokeCase{0, 0, 1, 0, 0x3A, "Alt-F1"}, StrokeCase{0, 0, 1, 0, 0x42, "Alt-F9"},
                      StrokeCase{0, 0, 1, 0, 0x43, "Alt-F10"}, StrokeCase{0, 0, 1, 0, 0x45, "Alt-F12"},
                      StrokeCase{1, 0, 0, 0, 0x4C, "Ctrl-?"}));

TEST(HotkeyTexts, NamesAndDescriptionsByIdWithAQuestionMarkForOthers)
{
    EXPECT_STREQ(MocUi::Keys::GetHotkeyName(5), "Toggle Toolbar");
    EXPECT_STREQ(MocUi::Keys::GetHotkeyDescription(7), "Enable/disable mouse during boot time");
    // Ids outside the known set give "?" for both the name and the description.
    EXPECT_STREQ(MocUi::Keys::GetHotkeyName(0), "?");
    EXPECT_STREQ(MocUi::Keys::GetHotkeyDescription(8), "?");
}

TEST(WindowTitle, NameOrIdAfterTheProgramName)
{
    // Settings are global, so they are reset before and after to keep the other tests unaffected.
    MocSettings::ResetToDefaults();
    MocSettings::Get().lumo.lumoNames["1234ABCD10"] = "Rack 3";
    MocSettings::Get().lumo.lumoNames["FFFF000010"] = "";
    // An empty id still leaves the space after the program name.
    EXPECT_EQ(MocUi::WindowTitleFor(""), "Morvalen Lumo ");
    // A stored name is added as " - name" after the program name and its trailing space, which is
    // why there are two spaces before the dash.
    EXPECT_EQ(MocUi::WindowTitleFor("1234ABCD10"), "Morvalen Lumo  - Rack 3");
    // An empty stored name is treated as missing, so the id itself is shown.
    EXPECT_EQ(MocUi::WindowTitleFor("FFFF000010"), "Morvalen Lumo FFFF000010");
    EXPECT_EQ(MocUi::WindowTitleFor("0000000099"), "Morvalen Lumo 0000000099");
    MocSettings::ResetToDefaults();
}

// The dummy driver has one 1024 x 768 display at the origin.
class DisplayFitTest : public WindowFixture {};

TEST_F(DisplayFitTest, FindDisplayByPoint)
{
    EXPECT_EQ(MocUi::FindDisplay(10, 10), 0);
    EXPECT_EQ(MocUi::FindDisplay(1023, 767), 0);
    // 1024 lies just past the display's last column (1023), so the point belongs to no display and
    // -1 is returned.
    EXPECT_EQ(MocUi::FindDisplay(1024, 10), -1);
    EXPECT_EQ(MocUi::FindDisplay(-5000, -5000), -1);
}

TEST_F(DisplayFitTest, APositionOnNoDisplayIsCentred)
{
    MocSettings::Appearance::Rect rect{5000, 5000, 640, 480};
    // The rectangle is passed by reference and rewritten to what was actually applied, which is
    // why the tests check it after the call.
    MocUi::SetWindowPositionAndSizeSafe(mWindow, rect);
    EXPECT_TRUE(SDL_WINDOWPOS_ISCENTERED(rect.x));
    EXPECT_TRUE(SDL_WINDOWPOS_ISCENTERED(rect.y));
    EXPECT_EQ(rect.width, 640);
    EXPECT_EQ(rect.height, 480);
}

TEST_F(DisplayFitTest, ATallWindowIsCutToTheUsableHeightLess50)
{
    SDL_Rect usable;
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
    MocSettings::Appearance::Rect rect{10, 10, 800, 2000};
    MocUi::SetWindowPositionAndSizeSafe(mWindow, rect);
    EXPECT_EQ(rect.x, 10);
    // Only the height keeps a 50-pixel margin; x and width pass through unchanged.
    EXPECT_EQ(rect.height, usable.h - 50);
    EXPECT_EQ(rect.width, 800);
    int w = 0, h = 0;
    WindowSize(w, h);
    EXPECT_EQ(h, usable.h - 50);

    MocSettings::Appearance::Rect wide{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 5000, 600};
    MocUi::SetWindowPositionAndSizeSafe(mWindow, wide);
    // A width that is too large is cut to exactly the usable width, with no margin; the centred
    // position is left as it is.
    EXPECT_EQ(wide.width, usable.w);
    EXPECT_EQ(wide.height, 600);

    MocSettings::Appearance::Rect fits{20, 30, 640, 480};
    MocUi::SetWindowPositionAndSizeSafe(mWindow, fits);
    EXPECT_EQ(fits.x, 20);
    EXPECT_EQ(fits.width, 640);
    EXPECT_EQ(fits.height, 480);
}

// --- resize-flicker mitigation -------------------------------------------

class FlickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MocLog::Initialize("", "", "");
        MocSettings::ResetToDefaults();
        MocUi::ResizeFlickerMitigator::ResetForTest();
        // A manual clock starting at 1000 ms makes the 500 ms settle time exact and repeatable.
        MocClock::UseManual(1000);
        // The left-button hook reads mHeld, so each test can simulate a mouse drag without any
        // input device.
        MocUi::ResizeFlickerMitigator::SetLeftButtonForTest([this] { return mHeld; });
        g_globals.fullscreenOrMaximized = false;
        g_globals.videoResizeRequested = false;
    }
    void TearDown() override
    {
        // Restores SDL's clock and removes the hook, so later tests see real time and real button
        // state.
        MocClock::UseSdl();
        MocUi::ResizeFlickerMitigator::SetLeftButtonForTest({});
        MocUi::ResizeFlickerMitigator::ResetForTest();
        g_globals.videoResizeRequested = false;
        MocSettings::ResetToDefaults();
    }
    bool mHeld = false;
};

TEST_F(FlickerTest, AUserResizeIsHandledOnceTheDragHasSettled)
{
    using M = MocUi::ResizeFlickerMitigator;
    MocSettings::Get().appearance.mainWindowFitToVideoSize = false;
    // Returning false means the resize is deferred: it is recorded as pending and not handled yet.
    EXPECT_FALSE(M::OnWindowResized(900, 600));
    EXPECT_TRUE(M::IsResizePending());
    MocClock::Advance(400);
    // At 1400 ms a second step restarts the wait, so it is now measured from 1400.
    EXPECT_FALSE(M::OnWindowResized(910, 600)); // the drag goes on
    MocClock::Advance(500);
    M::OnRefresh();
    // At 1900 ms exactly 500 ms have passed since the last step; the wait needs more than that.
    EXPECT_FALSE(g_globals.videoResizeRequested) << "500 ms since the last step have not passed";
    MocClock::Advance(1);
    MocSettings::Get().appearance.mainWindowFitToVideoSize = true;
    // At 1901 ms the pending resize is handled. Setting fit-to-video-size just before shows that
    // handling it also clears that setting.
    M::OnRefresh();
    EXPECT_TRUE(g_globals.videoResizeRequested);
    EXPECT_FALSE(M::IsResizePending());
    EXPECT_FALSE(MocSettings::Get().appearance.mainWindowFitToVideoSize);
}

TEST_F(FlickerTest, TheProgramsOwnResizeIsSkipped)
{
    using M = MocUi::ResizeFlickerMitigator;
    M::OnDoApiResize(1340, 800);
    // A size that matches the program's own announced resize is consumed and ignored.
    EXPECT_FALSE(M::OnWindowResized(1340, 800));
    EXPECT_FALSE(M::IsResizePending());
    // A different size is the user's (or the window manager's) and is deferred.
    M::OnDoApiResize(1340, 800);
    // Each OnDoApiResize covers only the next matching size; a different size is deferred as a
    // user resize.
    EXPECT_FALSE(M::OnWindowResized(1200, 700));
    EXPECT_TRUE(M::IsResizePending());
}

TEST_F(FlickerTest, ImmediateCasesAndTheDragThatSwitchesMitigationOff)
{
    using M = MocUi::ResizeFlickerMitigator;
    MocSettings::Get().appearance.mainWindowFitToVideoSize = true;
    // With fit-to-video-size on, a resize is handled at once and not deferred.
    EXPECT_TRUE(M::OnWindowResized(1, 1));
    MocSettings::Get().appearance.mainWindowFitToVideoSize = false;
    g_globals.fullscreenOrMaximized = true;
    // The same happens in fullscreen or maximized mode.
    EXPECT_TRUE(M::OnWindowResized(1, 1));
    g_globals.fullscreenOrMaximized = false;

    mHeld = true;
    // A resize while the left button is down switches mitigation off for the rest of the run.
    EXPECT_TRUE(M::OnWindowResized(800, 600));
    EXPECT_FALSE(M::IsMitigationOn());
    // While mitigation is off, ShouldResizeVideo follows the button: false while it is held, true
    // once it is released.
    EXPECT_FALSE(M::ShouldResizeVideo());
    mHeld = false;
    EXPECT_TRUE(M::ShouldResizeVideo());
    EXPECT_TRUE(M::OnWindowResized(820, 600)) << "off for the rest of the run";
}

} // namespace
