// The toolbar driven through whole frames on SDL's dummy driver: its layout,
// the room it takes per dock, docking by dragging the grip with the mouse,
// the space announcements, buttons reaching their actions, and the icons in
// both theme variants.

#include "MocAction.h"
#include "MocResources.h"
#include "WindowFixture.h"

#include "imgui_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace {

using Appearance = MocSettings::Appearance;
namespace Item = MocToolbarItem;

class ToolbarTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // Actions are set up before the toolbar is installed; ItemsInLayoutOrder expects the
        // buttons to hold these same action objects.
        MocAction::Initialize();
        InstallToolbar();
        // Drops events queued during setup, so TakeSpaceEvents sees only what the test itself
        // causes.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        g_globals.menuOpen = false;
    }
    // Several tests hide the bar; resetting the flag keeps the hidden state from reaching the next
    // test.
    void ExtraTearDown() override { g_globals.toolbarHidden = false; }

    MocToolbar& Bar() { return *g_globals.toolbar; }

    void Frames(int n)
    {
        // Each frame draws the bar once through Show, which is where layout and announcements
        // happen.
        for (int i = 0; i < n; ++i)
            Frame([this] { Bar().Show(); });
    }

    // Mouse input as both SDL (for HandleEvent) and Dear ImGui see it.
    bool Mouse(Uint32 type, int x, int y)
    {
        // Zero-initialised, so fields of the union that are not set below read as 0.
        SDL_Event event{};
        event.type = type;
        // Motion and button events keep their coordinates in different members of the SDL_Event
        // union.
        if (type == SDL_MOUSEMOTION) {
            event.motion.x = x;
            event.motion.y = y;
        } else {
            event.button.x = x;
            event.button.y = y;
            event.button.button = SDL_BUTTON_LEFT;
        }
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
        // MouseDown changes only on press and release, so motion between them keeps the button
        // held and a drag continues.
        if (type == SDL_MOUSEBUTTONDOWN)
            io.MouseDown[0] = true;
        if (type == SDL_MOUSEBUTTONUP)
            io.MouseDown[0] = false;
        // The result tells whether the bar consumed the event.
        return Bar().HandleEvent(event);
    }

    std::vector<MocEvent::ToolbarSpace> TakeSpaceEvents()
    {
        std::vector<MocEvent::ToolbarSpace> records;
        // Pumping first makes events pushed since the last call visible to SDL_PeepEvents.
        SDL_PumpEvents();
        SDL_Event event;
        // Only the toolbar-space event type is taken from the queue, so other events stay queued;
        // an event that ReadToolbarSpace rejects is dropped.
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, g_globals.toolbarSpaceEventType,
                              g_globals.toolbarSpaceEventType) == 1) {
            MocEvent::ToolbarSpace record;
            if (MocEvent::ReadToolbarSpace(event, record))
                records.push_back(record);
        }
        return records;
    }

    // Where the bar drew item `index` (the toolbar's own layout).
    MocToolbar::ItemRect Rect(size_t index) { return Bar().GetItemRects().at(index); }
};

TEST_F(ToolbarTest, ItemsInLayoutOrder)
{
    Frames(1);
    // Each row gives the exact item type, its size factor, its icon name, and where the expected
    // action lives.
    struct Row {
        const std::type_info& type;
        float factor;
        const char* icon; // image items only
        // A pointer to the static shared_ptr, read only when the comparison runs, after the
        // actions were initialised.
        const std::shared_ptr<MocAction>* action;
    };
    const std::vector<Row> rows = {
        {typeid(Item::Dragger), 0.5f, nullptr, nullptr},
        {typeid(Item::Spacing), 0.65f, nullptr, nullptr},
        {typeid(Item::ImageButton), 1, "menu", &MocAction::smOnSideMenu},
        {typeid(Item::Spacing), 0.1f, nullptr, nullptr},
        {typeid(Item::ImageButton), 1, "connect", &MocAction::smOnLumoConnect},
        {typeid(Item::ImageButton), 1, "fullscreen", &MocAction::smOnFullScreen},
        {typeid(Item::ImageButton), 1, "fit_1_1", &MocAction::smOnFitToVideoSize},
        {typeid(Item::ConfigurableImageButton), 1, "paste", &MocAction::smOnClipboardPaste},
        {typeid(Item::ConfigurableImageButton), 1, "ctrlaltdel", &MocAction::smOnSendHotkeyToLumo_CtrlAltDel},
        {typeid(Item::ImageButton), 1, "camera", &MocAction::smOnScreenshot},
        {typeid(Item::ImageButton), 1, "camcorder", &MocAction::smOnAvRecord},
        {typeid(Item::Spacing), 0.25f, nullptr, nullptr},
        {typeid(Item::ConfigurableImageButton), 1, "gpio", &MocAction::smOnLumoSidePorts},
        {typeid(Item::ImageLedButton), 1, "atx_power", &MocAction::smOnAtxPower},
        {typeid(Item::Spacing), 0.2f, nullptr, nullptr},
        {typeid(Item::ImageButton), 1, "mouse", &MocAction::smOnBootMouse},
        {typeid(Item::Spacing), 0.2f, nullptr, nullptr},
        {typeid(Item::MacroButton), 1, nullptr, &MocAction::smOnKeyboardMacroList[0]},
        {typeid(Item::MacroButton), 1, nullptr, &MocAction::smOnKeyboardMacroList[1]},
        {typeid(Item::MacroButton), 1, nullptr, &MocAction::smOnKeyboardMacroList[2]},
        {typeid(Item::MacroButton), 1, nullptr, &MocAction::smOnKeyboardMacroList[3]},
        {typeid(Item::MacroButton), 1, nullptr, &MocAction::smOnKeyboardMacroList[4]},
        {typeid(Item::Stretcher), 1, nullptr, nullptr},
        {typeid(Item::DynamicDeviceSpacer), 1, nullptr, nullptr},
        {typeid(Item::DeviceButton), 1, "no_1", &MocAction::smOnLumoDevice1},
        {typeid(Item::DeviceButton), 1, "no_2", &MocAction::smOnLumoDevice2},
        {typeid(Item::DeviceButton), 1, "no_3", &MocAction::smOnLumoDevice3},
        {typeid(Item::ImageButton), 1, "settings", &MocAction::smOnSettingsDialog},
    };
    const auto& items = Bar().GetItems();
    ASSERT_EQ(items.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Item::Item& item = *items[i];
        // typeid on a polymorphic reference yields the dynamic type and matches it exactly, so a
        // derived item type does not pass for its base.
        EXPECT_EQ(typeid(item), rows[i].type);
        EXPECT_FLOAT_EQ(item.GetFactor(), rows[i].factor);
        if (rows[i].icon) {
            // A dynamic_cast to a reference throws std::bad_cast if the item is not an Image, so a
            // wrong type fails the test instead of crashing it.
            EXPECT_EQ(dynamic_cast<const Item::Image&>(item).GetIconName(), rows[i].icon);
        }
        if (rows[i].action) {
            EXPECT_EQ(dynamic_cast<const Item::ButtonBase&>(item).GetAction(), *rows[i].action);
        }
    }
    // A button's outer size is the 40-pixel icon plus the frame padding above and below.
    EXPECT_FLOAT_EQ(Bar().GetOuterItemSize(), 40.0f + 2 * ImGui::GetStyle().FramePadding.y);
}

TEST_F(ToolbarTest, EveryIconIsA40By40PictureAndUnknownNamesHaveNone)
{
    for (const char* name : {"atx_power", "camcorder", "camera", "connect", "ctrlaltdel", "fit_1_1", "fullscreen",
                             "gpio", "menu", "mouse", "paste", "settings", "stop", "no_1", "no_2", "no_3"}) {
        const MocResources::ImageData* image = MocResources::ImageData::Get(name);
        ASSERT_NE(image, nullptr) << name;
        EXPECT_EQ(image->width, 40);
        EXPECT_EQ(image->height, 40);
        int ink = 0;
        // A pixel counts as ink when its alpha is above 128.
        for (int i = 0; i < 40 * 40; ++i)
            ink += image->rgba[i * 4 + 3] > 128;
        EXPECT_GT(ink, 40) << name << " has a visible glyph";
        // rgba[3] is the alpha of the top-left pixel.
        EXPECT_EQ(image->rgba[3], 0) << name << " leaves its corner clear";
    }
    // The count equals the 16 names listed above, so there are no other images.
    EXPECT_EQ(MocResources::ImageData::s_imageCount, 16u);
    EXPECT_EQ(MocResources::ImageData::Get("no_4"), nullptr);
}

struct SpaceCase {
    int dock;
    bool horizontal;
};

class ToolbarSpaceTest : public ToolbarTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(ToolbarSpaceTest, OccupiedSpaceFollowsTheDock)
{
    auto& appearance = MocSettings::Get().appearance;
    // Each case sets the dock and the orientation it uses.
    appearance.toolbarDock = GetParam().dock;
    appearance.toolbarHorizontal = GetParam().horizontal;
    Frames(3);
    const float w = Bar().GetWidth(), h = Bar().GetHeight();
    // Starts all zero; only the edge the bar is docked to gets the bar's extent, and Floating
    // keeps it all zero.
    OccupiedSpace want;
    switch (GetParam().dock) {
    case Appearance::Top: want.leadingHeight = h; break;
    case Appearance::Left: want.leadingWidth = w; break;
    case Appearance::Bottom: want.trailingHeight = h; break;
    case Appearance::Right: want.trailingWidth = w; break;
    default: break;
    }
    EXPECT_EQ(Bar().GetOccupiedSpace(), want);
    // Docked bars stretch along their edge; they stay inside the window.
    ImGuiWindow* window = ImGui::FindWindowByName("##FloatingToolbar");
    ASSERT_NE(window, nullptr);
    EXPECT_GE(window->Pos.x, 0.0f);
    EXPECT_GE(window->Pos.y, 0.0f);
    EXPECT_LE(window->Pos.x + w, static_cast<float>(kWindowWidth));
    EXPECT_LE(window->Pos.y + h, static_cast<float>(kWindowHeight));
    if (GetParam().dock == Appearance::Top || GetParam().dock == Appearance::Bottom) {
        EXPECT_FLOAT_EQ(w, kWindowWidth - 12.0f) << "to the far end, less the 14-pixel reserve and the padding";
    }
    if (GetParam().dock == Appearance::Right) {
        EXPECT_FLOAT_EQ(window->Pos.x + w, static_cast<float>(kWindowWidth));
    }
    if (GetParam().dock == Appearance::Bottom) {
        EXPECT_FLOAT_EQ(window->Pos.y + h, static_cast<float>(kWindowHeight));
    }

    g_globals.toolbarHidden = true;
    EXPECT_EQ(Bar().GetOccupiedSpace(), OccupiedSpace{});
    // With true, the room is reported as if the bar were shown, even while it is hidden.
    EXPECT_EQ(Bar().GetOccupiedSpace(true), want);
}

// Top and Bottom run horizontal, Left and Right vertical, and Floating horizontal.
INSTANTIATE_TEST_SUITE_P(Docks, ToolbarSpaceTest,
                         ::testing::Values(SpaceCase{Appearance::Top, true}, SpaceCase{Appearance::Bottom, true},
                                           SpaceCase{Appearance::Left, false}, SpaceCase{Appearance::Right, false},
                                           SpaceCase{Appearance::Floating, true}));

TEST_F(ToolbarTest, HidingAndShowingAnnounceTheRoom)
{
    Frames(3);
    const OccupiedSpace shown = Bar().GetOccupiedSpace();
    // The default dock is Top, so the shown bar takes room at the top.
    ASSERT_GT(shown.leadingHeight, 0.0f);
    // Discards the announcements made while the bar first appeared.
    TakeSpaceEvents();

    g_globals.toolbarHidden = true;
    Frames(2);
    auto events = TakeSpaceEvents();
    // Exactly one announcement per change: hiding is announced once, not once per frame.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].oldSpace, shown);
    EXPECT_EQ(events[0].newSpace, OccupiedSpace{});
    EXPECT_EQ(ImGui::FindWindowByName("##FloatingToolbar")->Active, false) << "nothing drawn while hidden";

    g_globals.toolbarHidden = false;
    Frames(2);
    events = TakeSpaceEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].oldSpace, OccupiedSpace{});
    EXPECT_EQ(events[0].newSpace, shown);
}

// The orientation before the move, where the bar is put, and the orientation and dock expected
// afterwards.
struct DockRuleCase {
    bool horizontal;
    float x, y;
    bool wantHorizontal;
    int wantDock;
};

class DockRuleTest : public ToolbarTest, public ::testing::WithParamInterface<DockRuleCase> {};

TEST_P(DockRuleTest, PositionWhileDraggingDecidesDockAndOrientation)
{
    auto& appearance = MocSettings::Get().appearance;
    appearance.toolbarDock = Appearance::Floating;
    appearance.toolbarHorizontal = GetParam().horizontal;
    Frames(3);
    appearance.toolbarX = GetParam().x;
    appearance.toolbarY = GetParam().y;
    // The rules are applied at once, without drawing a frame, to the position set just above.
    Bar().UpdateState();
    EXPECT_EQ(appearance.toolbarHorizontal, GetParam().wantHorizontal);
    EXPECT_EQ(appearance.toolbarDock, GetParam().wantDock);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DockRuleTest,
    ::testing::Values(DockRuleCase{true, 100, 1.5f, true, Appearance::Top},      // less than 2 below the top
                      DockRuleCase{true, 100, 2.0f, true, Appearance::Floating}, // exactly 2: not yet
                      DockRuleCase{true, 100, 760, true, Appearance::Bottom},    // its foot past the bottom
                      DockRuleCase{true, -50, 100, false, Appearance::Left},     // out sideways: turns, docks left
                      DockRuleCase{false, 600, -10, true, Appearance::Top},      // vertical out the top: turns
                      DockRuleCase{false, 1250, 200, false, Appearance::Right},
                      DockRuleCase{false, 1.0f, 200, false, Appearance::Left},
                      DockRuleCase{true, 300, 300, true, Appearance::Floating}));

TEST_F(ToolbarTest, AFloatingBarIsPulledBackInsideTheWindow)
{
    auto& appearance = MocSettings::Get().appearance;
    appearance.toolbarDock = Appearance::Floating;
    Frames(3);
    appearance.toolbarX = -500.0f;
    appearance.toolbarY = 5000.0f;
    Frames(1);
    // A bar pushed off to the left is clamped to x = 0, and one pushed far below ends with its
    // bottom edge on the window's bottom edge.
    EXPECT_EQ(appearance.toolbarX, 0.0f);
    EXPECT_EQ(appearance.toolbarY, kWindowHeight - Bar().GetHeight());
}

// The grip dragged with the mouse: the bar leaves the top edge, floats, and
// the room it gave back is announced when the button comes up.
TEST_F(ToolbarTest, DraggingTheGripUndocksTheBar)
{
    Frames(3);
    const OccupiedSpace docked = Bar().GetOccupiedSpace();
    TakeSpaceEvents();
    // 2 is the window padding, and 6 more pixels land inside the grip.
    const int gripX = 2 + 6, gripY = 25;
    Mouse(SDL_MOUSEMOTION, gripX, gripY);
    // A frame after the hover lets Dear ImGui see the mouse over the bar before the press.
    Frames(1);
    EXPECT_TRUE(Mouse(SDL_MOUSEBUTTONDOWN, gripX, gripY)) << "a press on the bar is the bar's";
    EXPECT_TRUE(Bar().IsDragging());
    Frames(1);
    // The mouse moves 200 pixels right and down to y = 400 in 25-pixel steps, with a frame after
    // each step, as a real drag would.
    for (int y = gripY; y <= 400; y += 25) {
        Mouse(SDL_MOUSEMOTION, gripX + 200, y);
        Frames(1);
    }
    // This last motion gets no frame, so the dock is checked while the button is still down.
    Mouse(SDL_MOUSEMOTION, gripX + 200, 400);
    EXPECT_EQ(MocSettings::Get().appearance.toolbarDock, Appearance::Floating);
    EXPECT_TRUE(Mouse(SDL_MOUSEBUTTONUP, gripX + 200, 400));
    EXPECT_FALSE(Bar().IsDragging());
    Frames(2);
    const auto events = TakeSpaceEvents();
    // The drag may announce more than once; only the first old room and the last new room are
    // checked.
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events.front().oldSpace, docked);
    EXPECT_EQ(events.back().newSpace, OccupiedSpace{});
    // The floating bar has followed the mouse most of the way down to y = 400.
    EXPECT_GT(MocSettings::Get().appearance.toolbarY, 300.0f);

    // Pressing elsewhere on the bar is consumed but drags nothing.
    const float x = MocSettings::Get().appearance.toolbarX + Bar().GetWidth() - 10;
    const float y = MocSettings::Get().appearance.toolbarY + 10;
    Mouse(SDL_MOUSEMOTION, static_cast<int>(x), static_cast<int>(y));
    Frames(1);
    EXPECT_TRUE(Mouse(SDL_MOUSEBUTTONDOWN, static_cast<int>(x), static_cast<int>(y)));
    EXPECT_FALSE(Bar().IsDragging());
    Mouse(SDL_MOUSEBUTTONUP, static_cast<int>(x), static_cast<int>(y));
    // Events outside the bar are not consumed, and none are consumed while the bar is hidden, even
    // over it.
    EXPECT_FALSE(Mouse(SDL_MOUSEMOTION, 5, 5)) << "outside the bar";
    g_globals.toolbarHidden = true;
    EXPECT_FALSE(Mouse(SDL_MOUSEMOTION, static_cast<int>(x), static_cast<int>(y))) << "hidden";
}

TEST_F(ToolbarTest, AClickOnAnEnabledButtonMarksItsAction)
{
    Frames(3);
    const auto& items = Bar().GetItems();
    // Found by icon name; an index left at 0 would point at the grip.
    size_t fullscreen = 0, connect = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (auto* image = dynamic_cast<const Item::Image*>(items[i].get())) {
            if (image->GetIconName() == "fullscreen")
                fullscreen = i;
            if (image->GetIconName() == "connect")
                connect = i;
        }
    }
    // All items share one row, so the fullscreen button's vertical middle serves for both clicks.
    const int y = static_cast<int>((Rect(fullscreen).min.y + Rect(fullscreen).max.y) / 2);
    const int fx = static_cast<int>((Rect(fullscreen).min.x + Rect(fullscreen).max.x) / 2);
    Mouse(SDL_MOUSEMOTION, fx, y);
    // A frame after each of hover, press and release lets Dear ImGui see a complete click.
    Frames(1);
    Mouse(SDL_MOUSEBUTTONDOWN, fx, y);
    Frames(1);
    Mouse(SDL_MOUSEBUTTONUP, fx, y);
    Frames(1);
    EXPECT_TRUE(MocAction::smOnFullScreen->IsPending());

    // Connect is disabled with no Lumo detected: a click does nothing.
    const int cx = static_cast<int>((Rect(connect).min.x + Rect(connect).max.x) / 2);
    Mouse(SDL_MOUSEMOTION, cx, y);
    Frames(1);
    Mouse(SDL_MOUSEBUTTONDOWN, cx, y);
    Frames(1);
    Mouse(SDL_MOUSEBUTTONUP, cx, y);
    Frames(1);
    EXPECT_FALSE(MocAction::smOnLumoConnect->IsPending());
}

// The rectangles the bar reports are where it draws: a horizontal bar docked
// at the top lays its items out one after another from the window padding,
// each as long as its factor says, all one item high; items that are not
// shown take no room.
TEST_F(ToolbarTest, ItemRectanglesFollowTheItemsFactors)
{
    Frames(3);
    const auto& items = Bar().GetItems();
    ASSERT_EQ(Bar().GetItemRects().size(), items.size());
    size_t drawn = 0;
    // The first item starts at the window padding; each item drawn after it must start where the
    // previous one ended.
    float left = 2.0f; // window padding
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const MocToolbar::ItemRect r = Rect(i);
        // An empty rectangle is skipped without moving left, so the item after it still starts
        // where the last drawn item ended.
        if (r.max.x <= r.min.x)
            continue; // took no room (the grip, hidden buttons)
        ++drawn;
        EXPECT_FLOAT_EQ(r.min.x, left);
        left = r.max.x;
        EXPECT_FLOAT_EQ(r.min.y, 2.0f);
        // Every drawn item is one outer item size tall, whatever its factor.
        EXPECT_FLOAT_EQ(r.max.y - r.min.y, Bar().GetOuterItemSize());
        // The Stretcher takes whatever room is left, so only the other items are checked against
        // their factor.
        if (!dynamic_cast<const Item::Stretcher*>(items[i].get())) {
            EXPECT_NEAR(r.max.x - r.min.x, Bar().GetItemOuterSize(items[i]->GetFactor()).x, 0.01f);
        }
    }
    EXPECT_GE(drawn, 10u);
    float menuX = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (auto* image = dynamic_cast<const Item::Image*>(items[i].get()); image && image->GetIconName() == "menu")
            menuX = (Rect(i).min.x + Rect(i).max.x) / 2;
    }
    // 46 is the outer size of one factor-1 item, so 2 + 0.65 × 46 + 23 = 54.9: the padding, then
    // the spacing of factor 0.65, then half a button.
    EXPECT_NEAR(menuX, 2.0f + 0.65f * 46.0f + 23.0f, 0.5f) << "the first button, right of the grip's spacing";
}

// The settings icon at the bar's far end, drawn white on the dark themes and
// black on the Light theme.
TEST_F(ToolbarTest, IconsFollowTheColourTheme)
{
    // Counts bright or dark pixels in the 44 × 40 block before the bar's far right edge, less 2
    // pixels of padding, after three frames in the current theme.
    auto inkAtSettings = [this](bool bright) {
        Frames(3);
        const Pixels pixels = ReadPixels();
        const int right = static_cast<int>(Bar().GetWidth()) - 2;
        int count = 0;
        for (int y = 5; y < 45; ++y) {
            for (int x = right - 44; x < right; ++x) {
                int r, g, b;
                pixels.At(x, y, r, g, b);
                // Bright means all three channels above 180, dark all three below 70.
                count += bright ? (r > 180 && g > 180 && b > 180) : (r < 70 && g < 70 && b < 70);
            }
        }
        return count;
    };
    MocSettings::Appearance::SetColorThemeByIndex(Appearance::Dark);
    EXPECT_GT(inkAtSettings(true), 100);
    MocSettings::Appearance::SetColorThemeByIndex(Appearance::Light);
    EXPECT_GT(inkAtSettings(false), 100);
}

TEST_F(ToolbarTest, TheAtxLedLightsGreenWhileThePowerLedIsOn)
{
    MocSettings::Get().atxControl.enabled = true;
    g_globals.atxPowerLedOn = true;
    Frames(3);
    const auto& items = Bar().GetItems();
    size_t led = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // Keeps the last LED button that the second cast does not identify as a DeviceButton.
        if (dynamic_cast<const Item::ImageLedButton*>(items[i].get()) &&
            !dynamic_cast<const Item::DeviceButton*>(items[i].get()))
            led = i;
    }
    const Pixels pixels = ReadPixels();
    const int left = static_cast<int>(Rect(led).min.x);
    const int top = static_cast<int>(Rect(led).min.y);
    int green = 0;
    // The 40 × 40 block 3 pixels inside the button's rectangle, where the icon is drawn.
    for (int y = top + 3; y < top + 43; ++y) {
        for (int x = left + 3; x < left + 43; ++x) {
            int r, g, b;
            pixels.At(x, y, r, g, b);
            // Green means g above 150 with r and b below 60.
            green += g > 150 && r < 60 && b < 60;
        }
    }
    // Cleared before the check, so a failure does not leave the LED on for later tests.
    g_globals.atxPowerLedOn = false;
    EXPECT_GT(green, 100);
}

TEST_F(ToolbarTest, TheSettingsButtonKeepsItsPlaceWithTheDeviceSwitcher)
{
    Frames(3);
    const float withoutSwitcher = Bar().GetWidth();
    MocSettings::Get().toolbar.showDeviceSwitcher = true;
    // Turning the switcher on only takes effect after more frames are drawn.
    Frames(3);
    // Reserve 4 x outer + 20 instead of outer + 14; placeholders fill the
    // room of the device buttons that are not shown.
    EXPECT_FLOAT_EQ(Bar().GetWidth(), withoutSwitcher - 6.0f);
}

TEST_F(ToolbarTest, ACollapsedBarIsAStripUntilClicked)
{
    MocSettings::Get().appearance.toolbarCollapsed = true;
    Frames(3);
    // Collapsed, the bar takes only a 3-pixel strip at the top.
    EXPECT_EQ(Bar().GetOccupiedSpace().leadingHeight, 3.0f);
    TakeSpaceEvents();
    // y = 1 lies inside the 3-pixel strip, and x = 600 lies away from its left end.
    Mouse(SDL_MOUSEMOTION, 600, 1);
    Frames(1);
    Mouse(SDL_MOUSEBUTTONDOWN, 600, 1);
    Frames(1);
    Mouse(SDL_MOUSEBUTTONUP, 600, 1);
    Frames(3);
    EXPECT_FALSE(MocSettings::Get().appearance.toolbarCollapsed);
    // Expanded again, the bar takes more than one 40-pixel icon's height.
    EXPECT_GT(Bar().GetOccupiedSpace().leadingHeight, 40.0f);
    const auto events = TakeSpaceEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().oldSpace.leadingHeight, 3.0f);
    // The last announcement gives the room the expanded bar takes now.
    EXPECT_EQ(events.back().newSpace, Bar().GetOccupiedSpace());
}

TEST_F(ToolbarTest, AClickWhileTheSideMenuIsOpenClosesItAMomentLater)
{
    // The menu is closed after a delay, which needs SDL's timer subsystem.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
    Frames(2);
    g_globals.menuOpen = true;
    // (600, 600) is far below the top-docked bar.
    Mouse(SDL_MOUSEBUTTONDOWN, 600, 600);
    Mouse(SDL_MOUSEBUTTONUP, 600, 600);
    EXPECT_TRUE(g_globals.menuOpen) << "not at once";
    // Waits at most 100 × 10 ms = 1 s for the menu to close.
    for (int i = 0; i < 100 && g_globals.menuOpen; ++i)
        SDL_Delay(10);
    EXPECT_FALSE(g_globals.menuOpen);
    // Shuts down the timer subsystem this test started.
    SDL_QuitSubSystem(SDL_INIT_TIMER);
}

} // namespace
